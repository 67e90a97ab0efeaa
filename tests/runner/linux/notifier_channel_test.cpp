// The Linux notifier channel on a real X window (Xvfb) and a private session
// bus. No desktop notification daemon exists here, so a recording
// notification server stands in for it on that bus.
#include "runner/linux/notifier_channel.h"

#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Success // Xlib's macro hides the reply kind of the same name

using namespace velmora;
using orvane::MethodCall;
using orvane::MethodReply;
using orvane::Value;

namespace {

// Lives on its own thread: the channel's calls block the main thread until answered.
class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries() const {
        QMutexLocker lock(&_mutex);
        return _summaries;
    }
    QStringList bodies() const {
        QMutexLocker lock(&_mutex);
        return _bodies;
    }
    QList<uint> closed() const {
        QMutexLocker lock(&_mutex);
        return _closed;
    }
    void setMarkup(bool on) {
        QMutexLocker lock(&_mutex);
        _markup = on;
    }
public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() {
        QMutexLocker lock(&_mutex);
        return _markup ? QStringList{"body", "body-markup", "actions"} : QStringList{"body", "actions"};
    }
    Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                             const QStringList&, const QVariantMap&, int) {
        QMutexLocker lock(&_mutex);
        _summaries << summary;
        _bodies << body;
        return ++_next;
    }
    Q_SCRIPTABLE void CloseNotification(uint id) {
        QMutexLocker lock(&_mutex);
        _closed << id;
    }

private:
    mutable QMutex _mutex;
    QStringList _summaries, _bodies;
    QList<uint> _closed;
    uint _next = 0;
    bool _markup = false;
};

class Notifier : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        address = QStringLiteral("unix:path=") + dir->filePath(QStringLiteral("bus"));
        bus = new test::Process(test::startBusDaemon(dir->filePath(QStringLiteral("bus")).toStdString()));
    }
    static void TearDownTestSuite() {
        bus->stop();
        delete bus;
        delete dir;
    }
    void SetUp() override {
        thread.start();
        recorder.moveToThread(&thread);
        server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("server")));
        ASSERT_TRUE(server->isConnected());
        ASSERT_TRUE(server->registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                                           QDBusConnection::ExportScriptableSlots));
        window.resize(200, 100);
        other.resize(50, 50);
        other.setPosition(300, 300);
    }
    void TearDown() override {
        server->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        server->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        thread.quit();
        thread.wait();
        recorder.moveToThread(QThread::currentThread());
    }
    QDBusConnection client() { return QDBusConnection::connectToBus(address, QStringLiteral("client")); }
    void activate(QWindow& w) {
        w.show();
        w.requestActivate();
        ASSERT_TRUE(test::waitUntil([&] { return w.isActive(); })) << "the window did not become active";
    }
    static Value show(LinuxNotifierChannel& n, const char* title, const char* body) {
        MethodReply r = n.handle(MethodCall{"show", Value::List{title, body}});
        EXPECT_EQ(r.kind(), MethodReply::Kind::Success);
        return r.value();
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline QString address;
    static inline test::Process* bus = nullptr;
    std::unique_ptr<QDBusConnection> server;
    QThread thread;
    RecordingNotificationServer recorder;
    orvane::Messenger messenger;
    QWindow window, other;
};

} // namespace

TEST_F(Notifier, ShowWhileTheWindowIsActiveAddsNothing) {
    LinuxNotifierChannel n(messenger, &window, client());
    activate(window);
    EXPECT_EQ(show(n, "Demande", "Alice veut prendre la main."), Value(false));
    EXPECT_FALSE(n.shown());
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder.summaries().isEmpty());
}

namespace {
// The window manager hint that makes a taskbar entry ask for attention.
bool urgent(QWindow& w) {
    Display* d = XOpenDisplay(nullptr);
    XWMHints* hints = XGetWMHints(d, static_cast<Window>(w.winId()));
    const bool on = hints && (hints->flags & XUrgencyHint);
    if (hints)
        XFree(hints);
    XCloseDisplay(d);
    return on;
}
// What a window manager hears of the windows' _NET_WM_STATE requests: a
// second X connection on the root window, where clients send them, applying
// each one as a window manager would. No window manager runs on this display.
class NetWmStates {
public:
    NetWmStates() : _display(XOpenDisplay(nullptr)) {
        _state = XInternAtom(_display, "_NET_WM_STATE", False);
        _attention = XInternAtom(_display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
        XSelectInput(_display, DefaultRootWindow(_display), StructureNotifyMask | SubstructureNotifyMask);
        XSync(_display, False);
    }
    ~NetWmStates() { XCloseDisplay(_display); }
    bool demandsAttention(QWindow& w) {
        while (XPending(_display)) {
            XEvent e;
            XNextEvent(_display, &e);
            if (e.type != ClientMessage || e.xclient.message_type != _state ||
                e.xclient.window != static_cast<Window>(w.winId()))
                continue;
            for (int i : {1, 2})
                if (static_cast<Atom>(e.xclient.data.l[i]) == _attention)
                    _demanding = e.xclient.data.l[0] == 2 ? !_demanding : e.xclient.data.l[0] == 1;
        }
        return _demanding;
    }

private:
    Display* _display;
    Atom _state = 0, _attention = 0;
    bool _demanding = false;
};
} // namespace

TEST_F(Notifier, ClearTakesBackTheAttentionRequestAsAWindowManagerSeesIt) {
    NetWmStates states;
    LinuxNotifierChannel n(messenger, &window, client());
    window.show();
    activate(other);
    ASSERT_EQ(show(n, "Demande", "Alice"), Value(true));
    EXPECT_TRUE(test::waitUntil([&] { return states.demandsAttention(window); }));
    n.handle(MethodCall{"clear", {}});
    EXPECT_TRUE(test::waitUntil([&] { return !states.demandsAttention(window); }))
        << "the window still asks for attention";
    EXPECT_FALSE(window.isActive());
}

TEST_F(Notifier, ShowReplacesThePreviousNotificationAndClearCloses) {
    LinuxNotifierChannel n(messenger, &window, client());
    window.show();
    activate(other);
    EXPECT_FALSE(urgent(window));
    EXPECT_EQ(show(n, "Demande de contrôle", "Alice veut prendre la main."), Value(true));
    EXPECT_TRUE(test::waitUntil([&] { return urgent(window); }));
    EXPECT_EQ(show(n, "Demande de contrôle", "Bob veut prendre la main."), Value(true));
    EXPECT_EQ(recorder.summaries(), (QStringList{"Demande de contrôle", "Demande de contrôle"}));
    EXPECT_EQ(recorder.bodies(), (QStringList{"Alice veut prendre la main.", "Bob veut prendre la main."}));
    EXPECT_EQ(recorder.closed(), (QList<uint>{1}));
    EXPECT_EQ(n.handle(MethodCall{"clear", {}}).kind(), MethodReply::Kind::Success);
    EXPECT_EQ(recorder.closed(), (QList<uint>{1, 2}));
    EXPECT_FALSE(urgent(window)); // the alert stops with the request
    EXPECT_EQ(n.handle(MethodCall{"clear", {}}).kind(), MethodReply::Kind::Success);
    EXPECT_EQ(recorder.closed().size(), 2); // nothing more to close
}

TEST_F(Notifier, RemoteTextNeverBecomesMarkup) {
    LinuxNotifierChannel n(messenger, &window, client());
    activate(other);
    const char* name = "<a href=\"http://x\">Alice</a> & co";
    show(n, "Demande", name);
    recorder.setMarkup(true);
    show(n, "Demande", name);
    EXPECT_EQ(recorder.bodies(),
              (QStringList{QString::fromUtf8(name), "&lt;a href=&quot;http://x&quot;&gt;Alice&lt;/a&gt; &amp; co"}));
}

TEST_F(Notifier, ClickingTheNotificationBringsTheWindowForward) {
    LinuxNotifierChannel n(messenger, &window, client());
    window.show();
    activate(other);
    ASSERT_EQ(show(n, "Demande", "Alice"), Value(true));
    QDBusMessage click =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    click << uint(1) << QStringLiteral("default");
    ASSERT_TRUE(server->send(click));
    EXPECT_TRUE(test::waitUntil([&] { return window.isActive(); }));
    EXPECT_TRUE(n.shown());                                        // stays until "clear"
    EXPECT_TRUE(test::waitUntil([&] { return !urgent(window); })); // in front: no more alert
}

TEST_F(Notifier, WithoutANotificationServerShowAnswersFalse) {
    server->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    LinuxNotifierChannel n(messenger, &window, client());
    activate(other);
    EXPECT_EQ(show(n, "Demande", "Alice"), Value(false));
    EXPECT_EQ(n.handle(MethodCall{"show", Value("not a list")}).value(), Value(false));
    EXPECT_EQ(n.handle(MethodCall{"ring", {}}).kind(), MethodReply::Kind::NotImplemented);
}

#include "notifier_channel_test.moc"
