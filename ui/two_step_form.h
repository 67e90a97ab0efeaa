#pragma once

// The two-step dialog's state: whether two-step sign-in is on (unknown until
// loaded), the set-up record for the authenticator, the recovery codes once
// received, the error text and the busy flag.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcoroqmltask.h>

#include <functional>
#include <optional>

namespace velmora {
class AppController;
}

namespace velmora::ui {

class TwoStepForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setController NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString uri READ uri NOTIFY changed)
    Q_PROPERTY(QString key READ key NOTIFY changed) // in groups of four
    Q_PROPERTY(QStringList recoveryCodes READ recoveryCodes NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    explicit TwoStepForm(QObject* parent = nullptr);

    QObject* controllerObject() const;
    void setController(QObject* controller);
    bool known() const { return _enabled.has_value(); }
    bool enabled() const { return _enabled.value_or(false); }
    const QString& uri() const { return _uri; }
    QString key() const;
    const QStringList& recoveryCodes() const { return _recoveryCodes; }
    const QString& errorText() const { return _error; }
    bool busy() const { return _busy; }

    // Asks whether two-step sign-in is on and, when it is not, for a set-up.
    Q_INVOKABLE void load();
    // Turns it off (answers true: the dialog closes) or on (the recovery codes follow).
    Q_INVOKABLE QCoro::QmlTask submit(const QString& code);
    // The raw key, without the spaces it is shown with.
    Q_INVOKABLE void copyKey() const;

signals:
    void changed();

private:
    // If busy, nothing; else busy while the step runs, its AppException as the error text.
    QCoro::Task<bool> _guarded(std::function<QCoro::Task<bool>()> step);
    QCoro::Task<bool> _load();
    QCoro::Task<bool> _submit(QString code);

    QPointer<AppController> _controller;
    std::optional<bool> _enabled;
    QString _secret;
    QString _uri;
    QStringList _recoveryCodes;
    QString _error;
    bool _busy = false;
};

} // namespace velmora::ui
