#pragma once

// The history dialog's list: the account's recent connections, asked once
// when the dialog first shows, with the state of that request.

#include "core/api_client.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace velmora {
class AppController;
}

namespace velmora::ui {

class HistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setController NOTIFY stateChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)

public:
    enum class State { Idle, Waiting, Failed, Empty, Rows };
    Q_ENUM(State)
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole };

    explicit HistoryModel(QObject* parent = nullptr);

    QObject* controllerObject() const;
    void setController(QObject* controller);
    State state() const { return _state; }
    const QString& errorText() const { return _error; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Asks the controller once; later calls do nothing.
    Q_INVOKABLE void load();

signals:
    void stateChanged();

private:
    QCoro::Task<> _load();

    AppController* _controller = nullptr;
    State _state = State::Idle;
    QString _error;
    QList<HistoryEntry> _entries;
};

} // namespace velmora::ui
