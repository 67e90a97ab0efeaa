#include "runner/linux/notifier_channel.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QVariantMap>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kTimeoutMs = 3000;
// The two attention marks a task bar reads: the ICCCM urgency hint and the
// EWMH demands-attention state. Unlike Qt's alert, which only activating the
// window ends, both can be taken back. The hints are read, changed and
// written so the toolkit's other hints stay.
void setAttention(QWindow* window, bool on) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb") || !window->handle())
        return;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const Window id = static_cast<Window>(window->winId());
    XWMHints* hints = XGetWMHints(display, id);
    XWMHints fresh{};
    XWMHints* target = hints ? hints : &fresh;
    if (on)
        target->flags |= XUrgencyHint;
    else
        target->flags &= ~XUrgencyHint;
    XSetWMHints(display, id, target);
    if (hints)
        XFree(hints);
    // The window manager keeps the state; a mapped window asks it through the root.
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = id;
    request.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    request.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False));
    request.xclient.data.l[3] = 1; // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(display, False);
    XCloseDisplay(display);
}

} // namespace

LinuxNotifierChannel::LinuxNotifierChannel(orvane::Messenger& messenger, QWindow* window, QDBusConnection bus)
    : _messenger(&messenger), _window(window), _bus(std::move(bus)) {
    _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(_onActionInvoked(uint, QString)));
    _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(_onClosed(uint, uint)));
    if (_window)
        connect(_window, &QWindow::activeChanged, this, [this] {
            if (_window && _window->isActive() && _alerting) {
                _alerting = false;
                setAttention(_window, false);
            }
        });
    _table
        .on(
            channels::notifier::show,
            [this](const orvane::Value::List& texts) {
                const auto request = channels::notifier::readShow(texts);
                return request && show(QString::fromStdString(request->title), QString::fromStdString(request->body));
            },
            [] { return false; })
        .on(channels::notifier::clear, [this] { clear(); });
    _messenger->setSyncHandler(std::string(channels::notifier::channel),
                               [this](const orvane::MethodCall& call) { return handle(call); });
}

LinuxNotifierChannel::~LinuxNotifierChannel() {
    _messenger->removeHandler(std::string(channels::notifier::channel));
    clear();
}

bool LinuxNotifierChannel::bodyIsMarkup() {
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    QDBusReply<QStringList> reply = _bus.call(ask, QDBus::Block, kTimeoutMs);
    return reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
}

bool LinuxNotifierChannel::show(const QString& title, const QString& rawBody) {
    clear();
    if (_window && _window->isActive())
        return false; // the user already sees the program
    // The body carries a remote device's name: never let it become markup or a link.
    const QString body = _bus.isConnected() && bodyIsMarkup() ? rawBody.left(255).toHtmlEscaped() : rawBody.left(255);
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    notify << QStringLiteral("Velmora") << uint(0) << QStringLiteral("velmora") << title.left(63) << body
           << QStringList{QStringLiteral("default"), QStringLiteral("Afficher")}
           << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
                          {QStringLiteral("desktop-entry"), QStringLiteral("velmora")}}
           << int(-1);
    QDBusReply<uint> reply = _bus.isConnected() ? _bus.call(notify, QDBus::Block, kTimeoutMs) : QDBusReply<uint>();
    _shown = reply.isValid() && reply.value() != 0;
    _id = _shown ? reply.value() : 0;
    // The window asks for attention whether or not the notification was taken.
    if (_window) {
        setAttention(_window, true);
        _alerting = true;
    }
    return _shown;
}

void LinuxNotifierChannel::clear() {
    if (_alerting) {
        _alerting = false;
        setAttention(_window, false);
    }
    if (!_shown)
        return;
    _shown = false;
    QDBusMessage close =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    close << _id;
    _id = 0;
    if (_bus.isConnected())
        _bus.call(close, QDBus::Block, kTimeoutMs);
}

void LinuxNotifierChannel::_onActionInvoked(uint id, const QString& action) {
    if (_shown && id == _id && action == QLatin1String("default"))
        bringForward();
}

void LinuxNotifierChannel::_onClosed(uint id, uint) {
    // The notification server forgot it; "clear" then has nothing to close.
    if (_shown && id == _id) {
        _shown = false;
        _id = 0;
    }
}

void LinuxNotifierChannel::bringForward() {
    if (!_window)
        return;
    if (_window->windowStates() & Qt::WindowMinimized)
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->requestActivate();
}

} // namespace velmora
