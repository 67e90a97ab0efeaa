#pragma once

// The runner's `velmora/notifier` channel, Linux edition: an incoming request
// becomes a desktop notification (org.freedesktop.Notifications) and an
// urgency alert on the main window, unless the window is already active.
// Clicking the notification brings the window forward.

#include "orvane/messenger.h"
#include "platform/channel_dispatch.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace velmora {

class LinuxNotifierChannel : public QObject {
    Q_OBJECT
public:
    LinuxNotifierChannel(orvane::Messenger& messenger, QWindow* window,
                         QDBusConnection bus = QDBusConnection::sessionBus());
    ~LinuxNotifierChannel() override; // clears

    orvane::MethodReply handle(const orvane::MethodCall& call) const { return _table.handle(call); }
    bool shown() const { return _shown; }
    bool alerting() const { return _alerting; }

private slots:
    void _onActionInvoked(uint id, const QString& action);
    void _onClosed(uint id, uint reason);

private:
    bool show(const QString& title, const QString& body);
    void clear();
    void bringForward();
    bool bodyIsMarkup();

    orvane::Messenger* _messenger;
    QPointer<QWindow> _window;
    QDBusConnection _bus;
    bool _shown = false;
    bool _alerting = false;
    uint _id = 0;
    channels::MethodTable _table;
};

} // namespace velmora
