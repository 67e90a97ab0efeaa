#pragma once

// What the shell and the home page read from the controller, as properties
// that notify on the controller's finer change signals, and the operations
// their buttons call. It keeps no state of its own.

#include "ui/formatting.h"
#include "ui/list_models.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcoroqmltask.h>

namespace velmora {
class AppController;
}

namespace velmora::ui {

class AppModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(DeviceListModel* devices READ devices NOTIFY controllerChanged)
    Q_PROPERTY(GrantListModel* grants READ grants NOTIFY controllerChanged)
    Q_PROPERTY(QString platform READ platform NOTIFY controllerChanged)

    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)

    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY accountChanged)

    Q_PROPERTY(bool hasCode READ hasCode NOTIFY codeChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString codeExplanation READ codeExplanation NOTIFY codeChanged)

    Q_PROPERTY(QString requestTitle READ requestTitle NOTIFY requestChanged)
    Q_PROPERTY(QString requestExplanation READ requestExplanation NOTIFY requestChanged)

    Q_PROPERTY(QString viewerSessionId READ viewerSessionId NOTIFY sessionChanged)
    Q_PROPERTY(QString hostBannerTitle READ hostBannerTitle NOTIFY sessionChanged)
    Q_PROPERTY(bool sessionHasTransfers READ sessionHasTransfers NOTIFY sessionChanged)

    Q_PROPERTY(QString updateTitle READ updateTitle NOTIFY updateChanged)
    Q_PROPERTY(QString updateNotes READ updateNotes NOTIFY updateChanged)
    Q_PROPERTY(Stage updateStage READ updateStage NOTIFY updateChanged)
    Q_PROPERTY(double updateFraction READ updateFraction NOTIFY updateChanged)
    // The system's software tool installs updates of this copy.
    Q_PROPERTY(bool updateBySystem READ updateBySystem NOTIFY updateChanged)

    // The cards of the home layout.
    Q_PROPERTY(bool showHostBanner READ showHostBanner NOTIFY cardsChanged)
    Q_PROPERTY(bool showRequest READ showRequest NOTIFY cardsChanged)
    Q_PROPERTY(bool showUpdate READ showUpdate NOTIFY cardsChanged)
    Q_PROPERTY(bool showShare READ showShare NOTIFY cardsChanged)
    Q_PROPERTY(bool showGrants READ showGrants NOTIFY cardsChanged)
    Q_PROPERTY(bool showConnect READ showConnect NOTIFY cardsChanged)
    Q_PROPERTY(bool showDevices READ showDevices NOTIFY cardsChanged)

public:
    // ui::UpdateStage for QML.
    enum class Stage { Offer, Downloading, Installing };
    Q_ENUM(Stage)

    explicit AppModel(QObject* parent = nullptr);

    QObject* controllerObject() const;
    // Once, when the shell builds the page.
    void setController(QObject* controller);
    DeviceListModel* devices() const { return _devices; }
    GrantListModel* grants() const { return _grants; }
    QString platform() const;

    bool online() const;
    bool signedIn() const;
    QString email() const;
    QString deviceName() const;
    bool hasCode() const;
    QString code() const;
    QString codeExplanation() const;
    QString requestTitle() const;
    QString requestExplanation() const;
    QString viewerSessionId() const;
    QString hostBannerTitle() const;
    bool sessionHasTransfers() const;
    QString updateTitle() const;
    QString updateNotes() const;
    Stage updateStage() const;
    double updateFraction() const;
    bool updateBySystem() const;
    bool showHostBanner() const { return _cards.hostBanner; }
    bool showRequest() const { return _cards.request; }
    bool showUpdate() const { return _cards.update; }
    bool showShare() const { return _cards.share; }
    bool showGrants() const { return _cards.grants; }
    bool showConnect() const { return _cards.connect; }
    bool showDevices() const { return _cards.devices; }

    // The code field keeps digits and spaces only.
    Q_INVOKABLE QString codeFieldText(const QString& typed) const;
    // Connects with the field's code and answers true (the field is then
    // cleared), or posts the length notice and answers false.
    Q_INVOKABLE bool connectWithCode(const QString& fieldText);

    Q_INVOKABLE QCoro::QmlTask canInjectInput();
    Q_INVOKABLE void openAccessibilitySettings();
    Q_INVOKABLE void createCode(bool permanent);
    Q_INVOKABLE void revokeCode();

    Q_INVOKABLE void acceptIncoming(bool viewOnly);
    Q_INVOKABLE void refuseIncoming();
    Q_INVOKABLE void endSession();
    Q_INVOKABLE void sendFiles();
    Q_INVOKABLE void installUpdate();

    // Renames this PC unless the name is the current one.
    Q_INVOKABLE void renameThisDevice(const QString& name);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void moveToBack();
    // A text for the bottom of the window, as the controller's own notices.
    Q_INVOKABLE void postNotice(const QString& text);

signals:
    void controllerChanged();
    void onlineChanged();
    void accountChanged();
    void codeChanged();
    void requestChanged();
    void sessionChanged();
    void updateChanged();
    void cardsChanged();
    void notice(const QString& text);

private:
    void _followCards();

    QPointer<AppController> _controller;
    DeviceListModel* _devices = nullptr;
    GrantListModel* _grants = nullptr;
    HomeCards _cards;
};

} // namespace velmora::ui
