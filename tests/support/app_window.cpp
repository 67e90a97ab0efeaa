#include "tests/support/app_window.h"

#include "core/settings.h"
#include "orvane/messenger.h"
#include "platform/linux/linux_host.h"
#include "runner/linux/main_window.h"
#include "tests/support/task.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velmora::test {

namespace {

// The steady clock is CLOCK_MONOTONIC here, so processes compare their readings.
qint64 monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The properties reported for a named object, when it has them.
constexpr const char* reported[] = {"text",       "checked",        "enabled", "activeFocus", "title",
                                    "viewOnly",   "locked",         "value",   "videoWidth",  "videoHeight",
                                    "showsVideo", "rightClickNext", "count"};

Json valueOf(const QVariant& v) {
    // (Xlib defines Bool as a macro: the types are named by their C++ types.)
    const int type = v.typeId();
    if (type == qMetaTypeId<bool>())
        return v.toBool();
    if (type == qMetaTypeId<int>() || type == qMetaTypeId<qlonglong>())
        return v.toLongLong();
    if (type == qMetaTypeId<double>() || type == qMetaTypeId<float>())
        return v.toDouble();
    if (type == qMetaTypeId<QString>())
        return json::toStd(v.toString());
    return nullptr;
}

// Calls a function on a signal known only by name.
class RowsRelay : public QObject {
    Q_OBJECT
public:
    RowsRelay(QObject* parent, std::function<void()> fire) : QObject(parent), _fire(std::move(fire)) {}
public slots:
    void fire() { _fire(); }

private:
    std::function<void()> _fire;
};

// The window as the driver sees it: named objects that show, frames drawn.
class Probe : public QObject {
public:
    Probe(MainWindow& main, const QString& socketName) : _main(main) {
        connect(&_socket, &QLocalSocket::readyRead, this, [this] { _read(); });
        connect(&_socket, &QLocalSocket::disconnected, this, [this] { _main.quit(); });
        _socket.connectToServer(socketName);
        _tick.callOnTimeout(this, [this] { _report(); });
        _tick.start(50);
    }

    // Counts the frames the window has shown (called on the render thread).
    void watch(QQuickWindow* window) {
        if (!window || window == _watched)
            return;
        _watched = window;
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                const qint64 now = monotonicNs();
                const qint64 last = _lastSwap.exchange(now);
                if (last > 0 && now - last > _longestGap)
                    _longestGap = now - last;
                ++_swaps;
                // The newest frame given to the sink is on the window from now.
                if (const qint64 given = _givenAt.exchange(0); given > 0) {
                    std::lock_guard lock(_delaysMutex);
                    _delays.push_back(double(now - given) / 1e6);
                }
            },
            Qt::DirectConnection);
    }

private:
    void _read() {
        _buffer += _socket.readAll();
        for (qsizetype end; (end = _buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = _buffer.left(end);
            _buffer.remove(0, end + 1);
            const Json command = json::parse(line);
            const QString op = json::string(command, "op");
            if (op == QLatin1String("pacing")) {
                // Frames and the longest gap count from here.
                _swaps = 0;
                _given = 0;
                {
                    std::lock_guard lock(_delaysMutex);
                    _delays.clear();
                }
                _longestGap = 0;
                _lastSwap = 0;
                _pacingFrom = monotonicNs();
            } else if (op == QLatin1String("quit")) {
                _main.quit();
            }
        }
        _report();
    }

    void _collect(QObject* object, Json& items, QSet<QObject*>& seen) {
        if (!object || seen.contains(object))
            return;
        seen.insert(object);
        auto* item = qobject_cast<QQuickItem*>(object);
        if (item && !item->isVisible())
            return;
        if (QByteArray(object->metaObject()->className()).endsWith("FileTransferRows"))
            _watchRows(object);
        if (object->metaObject()->indexOfProperty("videoSink") >= 0 && item)
            _watchSink(object);
        const QString name = object->objectName();
        if (!name.isEmpty() && !items.contains(json::toStd(name))) {
            Json entry = Json::object();
            if (item) {
                const QPointF origin = item->mapToGlobal(QPointF(0, 0));
                entry["rect"] = Json::array(
                    {qRound(origin.x()), qRound(origin.y()), qRound(item->width()), qRound(item->height())});
            }
            const QMetaObject* meta = object->metaObject();
            for (const char* key : reported)
                if (meta->indexOfProperty(key) >= 0)
                    entry[key] = valueOf(object->property(key));
            items[json::toStd(name)] = entry;
        }
        for (QObject* child : object->children())
            _collect(child, items, seen);
        if (item)
            for (QQuickItem* child : item->childItems())
                _collect(child, items, seen);
    }

    // Every line the transfer bar is given ("name percent"), in order, so
    // that a step shorter than the driver's look (100 %) is not missed.
    void _watchRows(QObject* rows) {
        if (_rows.contains(rows))
            return;
        _rows.insert(rows);
        const int index = rows->metaObject()->indexOfSignal("changed()");
        if (index < 0)
            return;
        auto* relay = new RowsRelay(rows, [self = QPointer<Probe>(this), rows] {
            if (self)
                self->_takeRows(rows);
        });
        QMetaObject::connect(rows, index, relay, relay->metaObject()->indexOfSlot("fire()"));
    }

    void _takeRows(QObject* rows) {
        {
            for (const QVariant& row : rows->property("rows").toList()) {
                const QVariantMap map = row.toMap();
                const QString line = map.value(QStringLiteral("name")).toString() + QLatin1Char(' ') +
                                     map.value(QStringLiteral("percent")).toString();
                if (_transferLines.isEmpty() || _transferLines.last() != line)
                    _transferLines << line;
            }
        }
    }

    // Counts the frames given to a video sink (on the thread that gives them).
    void _watchSink(QObject* output) {
        auto* sink = output->property("videoSink").value<QVideoSink*>();
        if (!sink || _sinks.contains(sink))
            return;
        _sinks.insert(sink);
        connect(
            sink, &QVideoSink::videoFrameChanged, this,
            [this] {
                ++_given;
                qint64 none = 0;
                _givenAt.compare_exchange_strong(none, monotonicNs());
            },
            Qt::DirectConnection);
    }

    void _report() {
        QQuickWindow* window = _main.window();
        watch(window);
        if (_socket.state() != QLocalSocket::ConnectedState || !window)
            return;
        Json s = Json::object();
        const QRect g = window->geometry();
        s["window"] = Json::array({g.x(), g.y(), g.width(), g.height()});
        s["exposed"] = window->isExposed();
        s["fullScreen"] = bool(window->windowStates() & Qt::WindowFullScreen);
        Json items = Json::object();
        QSet<QObject*> seen;
        _collect(window->contentItem(), items, seen);
        s["items"] = std::move(items);
        Json lines = Json::array();
        for (const QString& line : _transferLines)
            lines.push_back(json::toStd(line));
        s["transferLines"] = std::move(lines);
        Json widgets = Json::array();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && !widget->objectName().isEmpty())
                widgets.push_back(json::toStd(widget->objectName()));
        s["widgets"] = std::move(widgets);
        // The text of the widget line edit that has the keyboard (the picker's file name).
        auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        s["focusText"] = edit && edit->window()->isActiveWindow() ? Json(json::toStd(edit->text())) : Json(nullptr);
        s["frames"] = qint64(_swaps);
        s["framesGiven"] = qint64(_given);
        {
            // From a frame given to the video sink to the swap that shows it: p50, p95.
            std::lock_guard lock(_delaysMutex);
            std::vector<double> sorted = _delays;
            std::sort(sorted.begin(), sorted.end());
            s["givenToShownMs"] =
                sorted.empty()
                    ? Json::array()
                    : Json::array({sorted[sorted.size() / 2],
                                   sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))]});
        }
        s["longestGapMs"] = double(_longestGap) / 1e6;
        s["pacingSinceMs"] = _pacingFrom ? double(monotonicNs() - _pacingFrom) / 1e6 : 0.0;
        const QByteArray line = json::dump(s) + '\n';
        if (line == _last)
            return;
        _last = line;
        _socket.write(line);
        _socket.flush();
    }

    MainWindow& _main;
    QLocalSocket _socket;
    QByteArray _buffer;
    QByteArray _last;
    QTimer _tick;
    QQuickWindow* _watched = nullptr;
    std::atomic<qint64> _swaps{0};
    std::atomic<qint64> _longestGap{0};
    std::atomic<qint64> _lastSwap{0};
    qint64 _pacingFrom = 0;
    QSet<QObject*> _rows;
    QSet<QObject*> _sinks;
    std::atomic<qint64> _given{0};
    std::atomic<qint64> _givenAt{0};
    std::mutex _delaysMutex;
    std::vector<double> _delays;
    QStringList _transferLines;
};

// The server and the device's name go into the settings before the application reads them.
bool seedSettings(const QUrl& server, const QString& name) {
    orvane::Messenger messenger;
    LinuxHost host(messenger);
    auto task = [&]() -> QCoro::Task<> {
        auto settings = co_await Settings::load(host);
        co_await settings->setServer(server);
        co_await settings->setDeviceName(name);
    };
    try {
        runTask(task());
        return true;
    } catch (...) {
        std::cerr << "the settings could not be written\n";
        return false;
    }
}

} // namespace

int runAppWindow(const std::vector<std::string>& args) {
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    if (args.size() < 3 || !seedSettings(QUrl(QString::fromStdString(args.at(1))), QString::fromStdString(args.at(2))))
        return 2;
    MainWindow::Options options;
    options.library = QString::fromLocal8Bit(qgetenv("VELMORA_BINARY_DIR")) + QStringLiteral("/bin/data/libapp.so");
    options.tray = false;
    options.system.executable = QString::fromStdString(selfExecutable());
    MainWindow main(options);
    if (!main.create()) {
        std::cerr << main.error().toStdString() << "\n";
        return 3;
    }
    // Like every peer of the tests, the application gathers its ICE candidates on
    // loopback only (its own copy of the WebRTC layer, in the library, keeps the list).
    using SetAddresses = void (*)(const QStringList&);
    void* library = dlopen(options.library.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    auto setAddresses =
        library
            ? reinterpret_cast<SetAddresses>(dlsym(library, "_ZN7velmora6webrtc17setLocalAddressesERK5QListI7QStringE"))
            : nullptr;
    if (!setAddresses) {
        std::cerr << "the application library has no setLocalAddresses\n";
        return 4;
    }
    setAddresses({QStringLiteral("127.0.0.1")});
    dlclose(library);
    Probe probe(main, QString::fromStdString(args.at(0)));
    return QCoreApplication::exec();
}

AppWindow::AppWindow(const std::string& role, const std::string& deviceName, const std::string& serverUrl,
                     const std::string& display, const std::string& childEntry,
                     std::map<std::string, std::string> extraEnv)
    : _role(role), _link(QStringLiteral("velmora-window-%1-%2").arg(QString::fromStdString(role)).arg(getpid())) {
    Process::Options options;
    const std::string home = _home.path().toStdString();
    options.env = homeEnvironment(home);
    options.env.insert({{"DISPLAY", display},
                        {"QT_QPA_PLATFORM", "xcb"},
                        // OpenGL through Mesa's software rasteriser: what the video item needs.
                        {"LIBGL_ALWAYS_SOFTWARE", "1"},
                        {"QT_QUICK_BACKEND", ""},
                        {"XDG_CURRENT_DESKTOP", ""},
                        // No session bus: notifications, keyrings and portals answer "absent" at once.
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"}});
    for (auto& [key, value] : extraEnv)
        options.env[key] = value;
    options.logFile = home + "/window.log";
    _log = options.logFile;
    _process = startChild(childEntry, {_link.name().toStdString(), serverUrl, deviceName}, options);
}

AppWindow::~AppWindow() {
    if (_process.pid() > 0 && _process.running()) {
        command(QStringLiteral("quit"));
        if (_process.wait(std::chrono::seconds(10)) < 0)
            _process.stop();
    }
    if (::testing::Test::HasFailure())
        printLogTail(_role + " window log", _log);
}

const Json* AppWindow::item(const char* name) const {
    const auto items = state().find("items");
    if (items == state().end() || !items->is_object())
        return nullptr;
    const auto it = items->find(name);
    return it == items->end() ? nullptr : &*it;
}

QRect AppWindow::rect(const char* name) const {
    const Json* i = item(name);
    if (!i || !i->contains("rect"))
        return {};
    const Json& r = (*i)["rect"];
    return QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>());
}

QPoint AppWindow::at(const char* name, double fx, double fy) const {
    const QRect r = rect(name);
    return QPoint(r.x() + int(fx * r.width()), r.y() + int(fy * r.height()));
}

QString AppWindow::text(const char* name) const {
    const Json value = property(name, "text");
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

Json AppWindow::property(const char* name, const char* key) const {
    const Json* i = item(name);
    if (!i || !i->contains(key))
        return nullptr;
    return (*i)[key];
}

XClient::XClient(const std::string& display) : _display(XOpenDisplay(display.c_str())) {
    if (!_display)
        throw std::runtime_error("cannot open X display " + display);
}

XClient::~XClient() {
    XCloseDisplay(_display);
}

void XClient::move(QPoint at) {
    XTestFakeMotionEvent(_display, DefaultScreen(_display), at.x(), at.y(), CurrentTime);
    XSync(_display, False);
}

void XClient::click(QPoint at, unsigned button) {
    move(at);
    press(button);
    release(button);
}

void XClient::press(unsigned button) {
    XTestFakeButtonEvent(_display, button, True, CurrentTime);
    XSync(_display, False);
}

void XClient::release(unsigned button) {
    XTestFakeButtonEvent(_display, button, False, CurrentTime);
    XSync(_display, False);
}

void XClient::key(const char* keysym, bool shift) {
    _keySym(XStringToKeysym(keysym), shift);
}

void XClient::_keySym(unsigned long sym, bool shift) {
    const KeyCode code = XKeysymToKeycode(_display, sym);
    // A symbol on the key's second level needs Shift.
    shift = shift || XkbKeycodeToKeysym(_display, code, 0, 0) != sym;
    const KeyCode shiftCode = XKeysymToKeycode(_display, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(_display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(_display, code, True, CurrentTime);
    XTestFakeKeyEvent(_display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(_display, shiftCode, False, CurrentTime);
    XSync(_display, False);
}

void XClient::type(const std::string& text) {
    // Printable ASCII characters are their own keysyms.
    for (const char c : text)
        _keySym(static_cast<unsigned char>(c), false);
}

bool XClient::hasWindowManager() {
    const Atom check = XInternAtom(_display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(_display, DefaultRootWindow(_display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data)
        XFree(data);
    return found;
}

unsigned long XClient::pixel(QPoint at) {
    XImage* image = XGetImage(_display, DefaultRootWindow(_display), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

bool nearColour(unsigned long a, unsigned long b, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

} // namespace velmora::test

#include "app_window.moc"
