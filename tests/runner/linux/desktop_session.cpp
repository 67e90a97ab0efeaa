#include "tests/runner/linux/desktop_session.h"

#include "tests/support/task.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QUuid>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::test {

QStringList StatusNotifierWatcher::items() const {
    QMutexLocker lock(&_mutex);
    return _items;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service) {
    // An item names its service, or only its path (then the caller is the service).
    const QString item = service.startsWith(QLatin1Char('/')) ? message().service() + service : service;
    {
        QMutexLocker lock(&_mutex);
        _items << item;
    }
    emit StatusNotifierItemRegistered(item);
}

QStringList NotificationServer::summaries() const {
    QMutexLocker lock(&_mutex);
    return _summaries;
}

QStringList NotificationServer::bodies() const {
    QMutexLocker lock(&_mutex);
    return _bodies;
}

uint NotificationServer::Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                                const QStringList&, const QVariantMap&, int) {
    QMutexLocker lock(&_mutex);
    _summaries << summary;
    _bodies << body;
    return ++_next;
}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("recording notification server");
}

void AppearancePortal::setScheme(uint scheme) {
    {
        QMutexLocker lock(&_mutex);
        _scheme = scheme;
    }
    QMetaObject::invokeMethod(this, [this, scheme] {
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(QVariant::fromValue(scheme)));
    });
}

QDBusVariant AppearancePortal::Read(const QString& nameSpace, const QString& key) {
    QMutexLocker lock(&_mutex);
    if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
        // As the portal answers it: the value inside one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(_scheme))));
    return QDBusVariant(QVariant(QString()));
}

DesktopSession::DesktopSession(bool tray) : _connection(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    qRegisterMetaType<QDBusVariant>(); // the portal's change signal carries one
    const QString socket = _dir.filePath(QStringLiteral("bus"));
    _address = QStringLiteral("unix:path=") + socket;
    // A session bus that starts no services of its own: a desktop's (the
    // keyring, accessibility) would outlive the test and prompt for passwords.
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>" +
                   _address.toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n") < 0)
        throw std::runtime_error("cannot write the bus configuration");
    file.close();
    _daemon = Process::start({"dbus-daemon", "--config-file=" + config.toStdString(), "--nofork", "--nopidfile"});
    if (!waitUntil([&] { return listensAt(socket.toStdString()); }))
        throw std::runtime_error("the private session bus did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(_address, _connection);
    const auto serve = [&](const QString& service, const QString& path, QObject* object) {
        if (!connection.registerService(service) ||
            !connection.registerObject(path, object,
                                       QDBusConnection::ExportScriptableSlots |
                                           QDBusConnection::ExportScriptableSignals |
                                           QDBusConnection::ExportAllProperties))
            throw std::runtime_error("cannot serve " + service.toStdString());
    };
    if (tray)
        serve(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"), &watcher);
    serve(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
          &notifications);
    serve(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"), &portal);
}

DesktopSession::~DesktopSession() {
    QDBusConnection::disconnectFromBus(_connection);
    _daemon.stop();
}

QDBusConnection DesktopSession::bus() const {
    return QDBusConnection(_connection);
}

namespace {

struct DisplayHandle {
    Display* display = XOpenDisplay(nullptr);
    ~DisplayHandle() {
        if (display)
            XCloseDisplay(display);
    }
};

std::optional<long> cardinal(Display* display, Window window, const char* name) {
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<long> out;
    if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            0 &&
        data && count == 1 && format == 32)
        out = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return out;
}

} // namespace

std::optional<unsigned long> findWindow(pid_t pid, const char* title) {
    DisplayHandle x;
    if (!x.display)
        return std::nullopt;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    std::optional<unsigned long> found;
    if (!XQueryTree(x.display, DefaultRootWindow(x.display), &root, &parent, &children, &count))
        return std::nullopt;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(x.display, children[i], &name) && name) {
            if (std::string_view(name) == title && cardinal(x.display, children[i], "_NET_WM_PID") == long(pid)) {
                XWindowAttributes attributes;
                // Qt's top-level windows are the ones of normal size.
                if (XGetWindowAttributes(x.display, children[i], &attributes) && attributes.width > 1)
                    found = children[i];
            }
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool viewable(unsigned long window) {
    DisplayHandle x;
    XWindowAttributes attributes;
    return x.display && XGetWindowAttributes(x.display, window, &attributes) && attributes.map_state == IsViewable;
}

void requestClose(unsigned long window) {
    DisplayHandle x;
    if (!x.display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display, window, False, NoEventMask, &event);
    XFlush(x.display);
}

unsigned long screenPixel(int x, int y) {
    DisplayHandle d;
    if (!d.display)
        return 0;
    XImage* image = XGetImage(d.display, DefaultRootWindow(d.display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

} // namespace velmora::test
