#pragma once

// The lists of the home page: the account's devices and the accounts with
// permanent access. Each follows its part of the controller and updates the
// rows that changed instead of resetting the whole list.

#include "core/api_client.h"
#include "core/incoming_messages.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace velmora {
class AppController;
}

namespace velmora::ui {

// Rows of T keyed by an identity: `sync` removes, moves, inserts and
// updates rows one by one, as a view wants to be told.
template <typename T> class KeyedRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    const QList<T>& rows() const { return _rows; }

protected:
    const T* rowAt(int row) const { return row >= 0 && row < _rows.size() ? &_rows[row] : nullptr; }

    template <typename Key> void sync(const QList<T>& next, Key key) {
        const auto find = [&](const QList<T>& list, const auto& id, int from) {
            for (int i = from; i < list.size(); ++i)
                if (key(list[i]) == id)
                    return i;
            return -1;
        };
        for (int i = int(_rows.size()) - 1; i >= 0; --i) {
            if (find(next, key(_rows[i]), 0) < 0) {
                beginRemoveRows({}, i, i);
                _rows.removeAt(i);
                endRemoveRows();
            }
        }
        for (int i = 0; i < next.size(); ++i) {
            const int at = find(_rows, key(next[i]), i);
            if (at < 0) {
                beginInsertRows({}, i, i);
                _rows.insert(i, next[i]);
                endInsertRows();
                continue;
            }
            if (at != i) {
                beginMoveRows({}, at, at, {}, i);
                _rows.move(at, i);
                endMoveRows();
            }
            if (!(_rows[i] == next[i])) {
                _rows[i] = next[i];
                emit dataChanged(index(i), index(i));
            }
        }
        if (_rows.size() > next.size()) { // duplicate keys
            beginRemoveRows({}, int(next.size()), int(_rows.size()) - 1);
            _rows.resize(next.size());
            endRemoveRows();
        }
    }

private:
    QList<T> _rows;
};

class DeviceListModel : public KeyedRows<RemoteDevice> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by AppModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, SubtitleRole, PhoneRole, OnlineRole, CanWakeRole, EnabledRole };

    explicit DeviceListModel(AppController& controller, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    // Tapping a row: connect when online, else wake it.
    Q_INVOKABLE void activate(int row);
    Q_INVOKABLE void wake(int row);
    Q_INVOKABLE void remove(int row);
    // Sends the new name unless it is the current one.
    Q_INVOKABLE void rename(int row, const QString& name);
    Q_INVOKABLE QString nameAt(int row) const;
    Q_INVOKABLE bool grantedAt(int row) const;

signals:
    void countChanged();

private:
    void _follow();

    AppController& _controller;
};

class GrantListModel : public KeyedRows<Grant> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by AppModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { AccountIdRole = Qt::UserRole + 1, EmailRole };

    explicit GrantListModel(AppController& controller, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    Q_INVOKABLE void revoke(int row);

signals:
    void countChanged();

private:
    void _follow();

    AppController& _controller;
};

} // namespace velmora::ui
