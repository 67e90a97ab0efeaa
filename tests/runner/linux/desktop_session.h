#pragma once

// A desktop session of the tests' own: a private session bus with a
// StatusNotifierWatcher (the tray host), a notification server and the
// desktop portal's appearance setting, each a real D-Bus service that records
// what the programs ask of it, served on the test's main thread (the programs
// are other processes); and helpers that read the windows of the private
// Xvfb display.

#include "tests/support/processes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace velmora::test {

class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items() const;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    mutable QMutex _mutex;
    QStringList _items;
};

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries() const;
    QStringList bodies() const;

public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE void CloseNotification(uint) {}
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion);

private:
    mutable QMutex _mutex;
    QStringList _summaries, _bodies;
    uint _next = 0;
};

class AppearancePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // 0 no preference, 1 dark, 2 light; announced to the listeners.
    void setScheme(uint scheme);

public slots:
    Q_SCRIPTABLE QDBusVariant Read(const QString& nameSpace, const QString& key);

signals:
    Q_SCRIPTABLE void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    mutable QMutex _mutex;
    uint _scheme = 0;
};

class DesktopSession {
public:
    // `tray`: whether the notification-area host is on the bus.
    explicit DesktopSession(bool tray = true);
    ~DesktopSession();

    const QString& busAddress() const { return _address; }
    QDBusConnection bus() const;

    StatusNotifierWatcher watcher;
    NotificationServer notifications;
    AppearancePortal portal;

private:
    QTemporaryDir _dir;
    QString _address;
    Process _daemon;
    QString _connection;
};

// The top-level window of the display named `title` that belongs to `pid`.
std::optional<unsigned long> findWindow(pid_t pid, const char* title = "Velmora");
bool viewable(unsigned long window);
// What the window manager's close button sends.
void requestClose(unsigned long window);
// The pixel at (x, y) of the screen, as 0xRRGGBB.
unsigned long screenPixel(int x, int y);

} // namespace velmora::test
