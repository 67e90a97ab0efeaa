#pragma once

// The settings dialog's choices, read when it opens and applied together by
// `save` in a fixed order; nothing changes before that.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcoroqmltask.h>

#include <optional>

namespace velmora {
class AppController;
}

namespace velmora::ui {

class SettingsForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setController NOTIFY changed)
    // Initial texts of the two fields.
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString server READ server NOTIFY changed)
    Q_PROPERTY(QString serverError READ serverError NOTIFY changed)
    Q_PROPERTY(bool autoAccept MEMBER _autoAccept NOTIFY changed)
    Q_PROPERTY(bool stayOnline MEMBER _stayOnline NOTIFY changed)
    Q_PROPERTY(bool startupKnown READ startupKnown NOTIFY changed)
    Q_PROPERTY(bool startup MEMBER _startup NOTIFY changed)
    Q_PROPERTY(bool unlockKnown READ unlockKnown NOTIFY changed)
    Q_PROPERTY(bool unlock MEMBER _unlock NOTIFY changed)
    Q_PROPERTY(bool backgroundBlocked READ backgroundBlocked NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool hasSecret READ hasSecret NOTIFY changed)
    Q_PROPERTY(bool secretRefused READ secretRefused NOTIFY changed)
    Q_PROPERTY(bool showsSecretEntry READ showsSecretEntry NOTIFY changed)
    Q_PROPERTY(QString startupSubtitle READ startupSubtitle NOTIFY changed)
    Q_PROPERTY(QString unlockSubtitle READ unlockSubtitle NOTIFY changed)

public:
    explicit SettingsForm(QObject* parent = nullptr);

    QObject* controllerObject() const;
    // Reads the settings and asks the facade its three questions.
    void setController(QObject* controller);

    const QString& name() const { return _name; }
    const QString& server() const { return _server; }
    const QString& serverError() const { return _serverError; }
    bool startupKnown() const { return _startupBefore.has_value(); }
    bool unlockKnown() const { return _unlockBefore.has_value(); }
    bool backgroundBlocked() const { return _backgroundBlocked; }
    bool signedIn() const;
    bool hasSecret() const { return _hasSecret; }
    bool secretRefused() const;
    // Signed in, and the remote-unlock switch on or not known yet.
    bool showsSecretEntry() const;
    QString startupSubtitle() const;
    QString unlockSubtitle() const;

    // Marks the stored unlock code for erasure at saving.
    Q_INVOKABLE void eraseSecret();
    // Answers true when the dialog closes; false with the address refused.
    Q_INVOKABLE QCoro::QmlTask save(const QString& name, const QString& server, const QString& secret);
    // Closes without saving: the update check tells its outcome.
    Q_INVOKABLE void checkUpdate();
    Q_INVOKABLE void openBackgroundSettings();

signals:
    void changed();

private:
    QCoro::Task<> _ask();
    QCoro::Task<bool> _save(QString name, QString server, QString secret);

    QPointer<AppController> _controller;
    QString _name;
    QString _server;
    QString _serverError;
    bool _autoAccept = true;
    bool _stayOnline = true;
    bool _startup = false;
    std::optional<bool> _startupBefore;
    bool _unlock = false;
    std::optional<bool> _unlockBefore;
    bool _backgroundBlocked = false;
    bool _hasSecret = false;
};

} // namespace velmora::ui
