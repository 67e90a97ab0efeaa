// The Linux system channel against a real Xvfb display (XRandR monitors,
// XInput2 devices, the X clipboard) and real files; logind is faked where
// named, as it cannot run here.
#include "runner/linux/system_channel.h"

#include "runner/linux/input_blocker.h"
#include "tests/platform/x11_monitors.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Success // Xlib's macro hides the reply kind of the same name

using namespace velmora;
using orvane::MethodCall;
using orvane::MethodReply;
using orvane::Value;
using namespace std::chrono_literals;

namespace {

struct FakeLogind : Logind {
    bool lockAnswer = true;
    bool canAnswer = true;
    bool scheduleAnswer = true;
    std::vector<std::pair<Power, std::chrono::milliseconds>> scheduled;
    int locks = 0;
    std::optional<bool> lockedHint() override { return false; }
    bool lockSession() override {
        ++locks;
        return lockAnswer;
    }
    bool canPower(Power) override { return canAnswer; }
    bool schedulePower(Power action, std::chrono::milliseconds delay) override {
        scheduled.emplace_back(action, delay);
        return scheduleAnswer;
    }
    std::unique_ptr<Inhibition> inhibit(const QString&, const QString&) override { return nullptr; }
};

class SystemChannel : public ::testing::Test {
protected:
    QTemporaryDir dir;
    orvane::Messenger messenger;
    std::shared_ptr<FakeLogind> logind = std::make_shared<FakeLogind>();

    LinuxSystemChannel::Options options(const QString& exe = QStringLiteral("/opt/velmora/velmora")) {
        LinuxSystemChannel::Options o;
        o.executable = exe;
        o.autostartFolder = dir.filePath(QStringLiteral("autostart"));
        o.powerDelay = std::chrono::milliseconds(50);
        o.logind = logind;
        o.inputRecord = dir.filePath(QStringLiteral("entrees-bloquees"));
        return o;
    }
    static Value call(LinuxSystemChannel& ch, const char* method, Value arg = {}) {
        MethodReply r = ch.handle(MethodCall{method, std::move(arg)});
        EXPECT_EQ(r.kind(), MethodReply::Kind::Success) << method;
        return r.value();
    }
};

} // namespace

TEST_F(SystemChannel, AutostartEntryRoundTripAndExactContentRule) {
    LinuxSystemChannel ch(messenger, options());
    EXPECT_EQ(call(ch, "autostart"), Value(false));
    EXPECT_EQ(call(ch, "setAutostart", false), Value(true)); // nothing to delete
    EXPECT_EQ(call(ch, "setAutostart", true), Value(true));
    EXPECT_EQ(call(ch, "autostart"), Value(true));
    QFile entry(dir.filePath(QStringLiteral("autostart/velmora.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("\nExec=\"/opt/velmora/velmora\" --minimized\n"));
    entry.close();

    // Another copy of the program, or other arguments, read as false.
    {
        LinuxSystemChannel moved(messenger, options(QStringLiteral("/home/u/velmora/velmora")));
        EXPECT_EQ(call(moved, "autostart"), Value(false));
        EXPECT_EQ(call(moved, "setAutostart", true), Value(true));
        EXPECT_EQ(call(moved, "autostart"), Value(true));
    }
    EXPECT_EQ(call(ch, "autostart"), Value(false));
    ASSERT_TRUE(entry.open(QIODevice::ReadWrite | QIODevice::Append));
    entry.write("X-Extra=1\n");
    entry.close();
    LinuxSystemChannel again(messenger, options(QStringLiteral("/home/u/velmora/velmora")));
    EXPECT_EQ(call(again, "autostart"), Value(false));

    EXPECT_EQ(call(ch, "setAutostart", false), Value(true));
    EXPECT_FALSE(entry.exists());
    EXPECT_EQ(call(ch, "setAutostart", Value("yes")), Value(false)); // wrong type changes nothing
    EXPECT_FALSE(entry.exists());
}

TEST(AutostartEntry, ExecQuotingOfAwkwardPaths) {
    struct Case {
        QString path;
        QByteArray exec;
    } cases[] = {
        {QStringLiteral("/opt/Velmora Bureau/velmora"), "Exec=\"/opt/Velmora Bureau/velmora\" --minimized"},
        {QStringLiteral("/opt/100%/velmora"), "Exec=\"/opt/100%%/velmora\" --minimized"},
        {QStringLiteral("/opt/a\"b$c`d/velmora"), "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/velmora\" --minimized"},
        {QStringLiteral("/opt/a\\b/velmora"), "Exec=\"/opt/a\\\\\\\\b/velmora\" --minimized"},
        {QStringLiteral("/opt/é/velmora"), "Exec=\"/opt/\xc3\xa9/velmora\" --minimized"},
    };
    for (const Case& c : cases) {
        auto entry = LinuxSystemChannel::autostartEntry(c.path);
        ASSERT_TRUE(entry) << c.path.toStdString();
        EXPECT_TRUE(entry->contains("\n" + c.exec + "\n")) << entry->toStdString();
    }
    EXPECT_FALSE(LinuxSystemChannel::autostartEntry(QStringLiteral("/opt/a\nb")));
}

namespace {
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text + "\n");
}
void makeInterface(const QDir& root, const QString& name, int index, const QByteArray& mac, bool device, bool wifi,
                   const QByteArray& type = "1", const QByteArray& addrLen = "6") {
    ASSERT_TRUE(root.mkpath(name));
    const QString d = root.filePath(name);
    writeFile(d + "/ifindex", QByteArray::number(index));
    writeFile(d + "/address", mac);
    writeFile(d + "/type", type);
    writeFile(d + "/addr_len", addrLen);
    if (device) {
        ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("device")));
    }
    if (wifi) {
        ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("wireless")));
    }
}
} // namespace

// A sysfs-shaped tree: the kernel's own layout of /sys/class/net.
TEST(Macs, PhysicalEthernetFirstThenWifiInKernelOrder) {
    QTemporaryDir dir;
    QDir root(dir.path());
    makeInterface(root, "wlp2s0", 2, "AA:BB:CC:00:00:02", true, true);
    makeInterface(root, "enp3s0", 3, "aa:bb:cc:00:00:03", true, false);
    makeInterface(root, "enp1s0", 9, "aa:bb:cc:00:00:09", true, false);
    makeInterface(root, "br0", 4, "aa:bb:cc:00:00:04", false, false);              // bridge: virtual
    makeInterface(root, "veth0", 5, "aa:bb:cc:00:00:05", false, false);            // virtual
    makeInterface(root, "ib0", 6, "aa:bb:cc:00:00:06", true, false, "32");         // not Ethernet
    makeInterface(root, "odd0", 7, "aa:bb:cc:00:00:00:07", true, false, "1", "7"); // not 6 bytes
    makeInterface(root, "wlan1", 1, "aa:bb:cc:00:00:01", true, true);
    makeInterface(root, "enp0s1", 8, "aa:bb:cc:00:00:03", true, false); // duplicates stay
    EXPECT_EQ(LinuxSystemChannel::physicalMacs(dir.path()),
              (QStringList{"aa:bb:cc:00:00:03", "aa:bb:cc:00:00:03", "aa:bb:cc:00:00:09", "aa:bb:cc:00:00:01",
                           "aa:bb:cc:00:00:02"}));
    EXPECT_TRUE(LinuxSystemChannel::physicalMacs(dir.filePath("absent")).isEmpty());
}

TEST(Macs, ThisMachineListsNoVirtualInterface) {
    // Loopback and the virtual interfaces here have no device behind them.
    const QStringList macs = LinuxSystemChannel::physicalMacs(QStringLiteral("/sys/class/net"));
    for (const QString& name :
         QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(name)))
            continue;
        QFile address(QStringLiteral("/sys/class/net/%1/address").arg(name));
        if (address.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(macs.contains(QString::fromLatin1(address.readAll().trimmed()))) << name.toStdString();
        }
    }
    for (const QString& mac : macs)
        EXPECT_EQ(mac.size(), 17);
}

TEST_F(SystemChannel, ScreenAreaOfTwoXrandrMonitors) {
    test::X11Monitors monitors({{"B", 640, 0, 640, 720}, {"A", 0, 0, 640, 720}});
    LinuxSystemChannel ch(messenger, options());
    EXPECT_EQ(call(ch, "screenArea", 0), Value(Value::List{640, 0, 640, 720, 0, 0, 1280, 720}));
    EXPECT_EQ(call(ch, "screenArea", 1), Value(Value::List{0, 0, 640, 720, 0, 0, 1280, 720}));
    EXPECT_EQ(call(ch, "screenArea", 2), Value(Value::List{}));
    EXPECT_EQ(call(ch, "screenArea", -1), Value(Value::List{}));
    EXPECT_EQ(call(ch, "screenArea", Value("0")), Value(Value::List{}));
}

TEST_F(SystemChannel, ClipboardStampCountsChangesAndHidesMarkedContent) {
    LinuxSystemChannel ch(messenger, options());
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto first = call(ch, "clipboardStamp").toInteger();
    ASSERT_TRUE(first);
    clipboard->setText(QStringLiteral("bonjour"));
    ASSERT_TRUE(test::waitUntil([&] { return call(ch, "clipboardStamp").toInteger() != first; }));
    const auto second = *call(ch, "clipboardStamp").toInteger();
    EXPECT_GE(second, 0);

    for (const char* format : {"x-kde-passwordManagerHint", "CanIncludeInClipboardHistory"}) {
        auto* data = new QMimeData;
        data->setText(QStringLiteral("secret"));
        data->setData(QString::fromLatin1(format), "secret");
        clipboard->setMimeData(data);
        ASSERT_TRUE(test::waitUntil([&] { return call(ch, "clipboardStamp") == Value(-1); })) << format;
    }
    clipboard->setText(QStringLiteral("ordinaire"));
    ASSERT_TRUE(test::waitUntil([&] { return *call(ch, "clipboardStamp").toInteger() > second; }));
}

// Another X client owns the clipboard, as a password manager would.
VELMORA_TEST_CHILD(clipboardOwner) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(args.at(0)));
    if (args.size() > 1)
        data->setData(QString::fromStdString(args[1]), "secret");
    QGuiApplication::clipboard()->setMimeData(data);
    QGuiApplication::exec(); // serves the selection until ended
    return 0;
}

TEST_F(SystemChannel, ClipboardStampSeesOtherClientsAndTheirMarks) {
    LinuxSystemChannel ch(messenger, options());
    QGuiApplication::clipboard()->setText(QStringLiteral("avant"));
    ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("avant"); }));
    const auto before = *call(ch, "clipboardStamp").toInteger();
    {
        test::Process owner = test::startChild("clipboardOwner", {"mot de passe", "x-kde-passwordManagerHint"});
        ASSERT_TRUE(test::waitUntil([&] { return call(ch, "clipboardStamp") == Value(-1); }, std::chrono::seconds(15)));
        owner.stop();
    }
    test::Process owner = test::startChild("clipboardOwner", {"texte ordinaire"});
    ASSERT_TRUE(
        test::waitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("texte ordinaire"); },
                        std::chrono::seconds(15)));
    EXPECT_GT(*call(ch, "clipboardStamp").toInteger(), before);
    owner.stop();
}

TEST_F(SystemChannel, PrivacyCoverIsRefusedOnX11) {
    LinuxSystemChannel ch(messenger, options());
    EXPECT_EQ(call(ch, "setPrivacy", true), Value(false));
    EXPECT_EQ(call(ch, "setPrivacy", false), Value(false));
}

namespace {
std::map<std::string, bool> deviceStates() {
    Display* d = XOpenDisplay(nullptr);
    std::map<std::string, bool> out;
    for (const auto& dev : InputBlocker::devices(d))
        out[dev.name] = dev.enabled && dev.attached;
    XCloseDisplay(d);
    return out;
}
} // namespace

TEST_F(SystemChannel, InputBlockingDisablesPhysicalDevicesAndKeepsXTest) {
    const auto before = deviceStates();
    int physical = 0;
    for (const auto& [name, enabled] : before) {
        EXPECT_TRUE(enabled) << name;
        physical += name.find("XTEST") == std::string::npos;
    }
    std::cout << "Xvfb slave devices: " << before.size() << ", physical: " << physical << "\n";
    ASSERT_GT(physical, 0);
    {
        LinuxSystemChannel ch(messenger, options());
        EXPECT_EQ(call(ch, "setInputBlocked", true), Value(true));
        EXPECT_EQ(call(ch, "setInputBlocked", true), Value(true));
        for (const auto& [name, enabled] : deviceStates())
            EXPECT_EQ(enabled, name.find("XTEST") != std::string::npos) << name;

        // Injected input still moves the pointer.
        Display* d = XOpenDisplay(nullptr);
        XTestFakeMotionEvent(d, 0, 123, 45, 0);
        XSync(d, False);
        Window root, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        EXPECT_EQ(rx, 123);
        EXPECT_EQ(ry, 45);
        // Injected keys still reach the core keyboard.
        const KeyCode a = XKeysymToKeycode(d, XK_a);
        char keys[32];
        XTestFakeKeyEvent(d, a, True, 0);
        XSync(d, False);
        XQueryKeymap(d, keys);
        EXPECT_TRUE(keys[a / 8] & (1 << (a % 8)));
        XTestFakeKeyEvent(d, a, False, 0);
        XSync(d, False);
        XCloseDisplay(d);

        EXPECT_EQ(call(ch, "setInputBlocked", false), Value(false));
        EXPECT_EQ(deviceStates(), before);
        EXPECT_EQ(call(ch, "setInputBlocked", true), Value(true));
    }
    // Destruction gives the devices back.
    EXPECT_EQ(deviceStates(), before);
}

VELMORA_TEST_CHILD(blockAndHang) {
    orvane::Messenger messenger;
    LinuxSystemChannel::Options o;
    o.autostartFolder = QString::fromStdString(args.at(0));
    o.inputRecord = QString::fromStdString(args.at(1));
    LinuxSystemChannel ch(messenger, o);
    if (ch.handle(MethodCall{"setInputBlocked", true}).value() != Value(true))
        return 1;
    for (;;)
        pause(); // until killed: no destructor runs
}

TEST_F(SystemChannel, ADeviceEnabledWhileBlockingIsTakenAgain) {
    LinuxSystemChannel ch(messenger, options());
    ASSERT_EQ(call(ch, "setInputBlocked", true), Value(true));
    // Another client enables the mouse again, as a newly plugged device would appear.
    Display* d = XOpenDisplay(nullptr);
    int mouse = -1;
    for (const auto& dev : InputBlocker::devices(d))
        if (!dev.xtest && dev.name.find("mouse") != std::string::npos)
            mouse = dev.id;
    ASSERT_GE(mouse, 0);
    unsigned char on = 1;
    XIChangeProperty(d, mouse, XInternAtom(d, "Device Enabled", False), XA_INTEGER, 8, PropModeReplace, &on, 1);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_TRUE(test::waitUntil([] {
        for (const auto& [name, enabled] : deviceStates())
            if (name.find("XTEST") == std::string::npos && enabled)
                return false;
        return true;
    }));
    EXPECT_EQ(call(ch, "setInputBlocked", false), Value(false));
    for (const auto& [name, enabled] : deviceStates())
        EXPECT_TRUE(enabled) << name;
}

TEST_F(SystemChannel, DevicesLeftDisabledByACrashedRunComeBackAtTheNextStart) {
    const auto before = deviceStates();
    const std::string record = dir.filePath(QStringLiteral("entrees-bloquees")).toStdString();
    {
        test::Process child = test::startChild("blockAndHang", {dir.path().toStdString(), record});
        ASSERT_TRUE(test::waitUntil([&] { return deviceStates() != before; }));
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(QString::fromStdString(record)); }));
        child.signal(SIGKILL);
        child.wait();
    }
    EXPECT_NE(deviceStates(), before); // the server kept them disabled
    LinuxSystemChannel ch(messenger, options());
    EXPECT_EQ(deviceStates(), before);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(record)));
}

TEST_F(SystemChannel, PowerActionsAreScheduledWithFakeLogindAndOutliveTheRunner) {
    using Power = Logind::Power;
    using Scheduled = std::vector<std::pair<Power, std::chrono::milliseconds>>;
    LinuxSystemChannel ch(messenger, options());
    EXPECT_EQ(call(ch, "lock"), Value(true));
    logind->lockAnswer = false;
    EXPECT_EQ(call(ch, "lock"), Value(false));
    EXPECT_EQ(logind->locks, 2);

    // logind holds the delay: the action is in its hands before the answer,
    // so the runner may end at once.
    EXPECT_EQ(call(ch, "restart"), Value(true));
    EXPECT_EQ(call(ch, "shutdown"), Value(true));
    EXPECT_EQ(logind->scheduled, (Scheduled{{Power::reboot, 50ms}, {Power::powerOff, 50ms}}));

    logind->scheduleAnswer = false;
    EXPECT_EQ(call(ch, "restart"), Value(false));
    logind->scheduleAnswer = true;
    logind->canAnswer = false;
    EXPECT_EQ(call(ch, "shutdown"), Value(false));
    EXPECT_EQ(logind->scheduled.size(), 3u); // not asked when it would need someone to agree
    EXPECT_EQ(LinuxSystemChannel::Options{}.powerDelay, 5s);
}

// No logind answers on this machine: the real code refuses.
TEST_F(SystemChannel, WithoutLogindLockAndPowerAnswerFalse) {
    // Never lock or power off a machine whose logind would obey.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value())
        GTEST_SKIP() << "logind runs on this machine";
    auto o = options();
    o.logind = nullptr;
    LinuxSystemChannel ch(messenger, o);
    EXPECT_EQ(call(ch, "lock"), Value(false));
    EXPECT_EQ(call(ch, "restart"), Value(false));
    EXPECT_EQ(call(ch, "shutdown"), Value(false));
}

namespace {
// logind on the system bus, reduced to what the power actions ask of it: it
// allows both actions and records what is scheduled. Lives on its own thread:
// the channel's calls block the main thread until answered.
class StandInLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QList<QPair<QString, qulonglong>> scheduled() const {
        QMutexLocker lock(&_mutex);
        return _scheduled;
    }
public slots:
    Q_SCRIPTABLE QString CanReboot() { return QStringLiteral("yes"); }
    Q_SCRIPTABLE QString CanPowerOff() { return QStringLiteral("yes"); }
    Q_SCRIPTABLE void ScheduleShutdown(const QString& type, qulonglong usec) {
        QMutexLocker lock(&_mutex);
        _scheduled.append({type, usec});
    }

private:
    mutable QMutex _mutex;
    QList<QPair<QString, qulonglong>> _scheduled;
};
} // namespace

TEST_F(SystemChannel, PowerActionsReachAStandInLogindOnAPrivateSystemBus) {
    const QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus"));
    test::Process bus = test::startBusDaemon(dir.filePath(QStringLiteral("bus")).toStdString());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8()); // this process's system bus from now on
    StandInLogind standIn;
    QThread thread;
    thread.start();
    standIn.moveToThread(&thread);
    {
        QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/login1"), &standIn,
                                          QDBusConnection::ExportScriptableSlots));
        auto o = options();
        o.logind = nullptr; // the real client of logind
        LinuxSystemChannel ch(messenger, o);
        const qulonglong before = qulonglong(QDateTime::currentMSecsSinceEpoch()) * 1000;
        EXPECT_EQ(call(ch, "restart"), Value(true));
        EXPECT_EQ(call(ch, "shutdown"), Value(true));
        const qulonglong after = qulonglong(QDateTime::currentMSecsSinceEpoch() + 1) * 1000;
        const auto scheduled = standIn.scheduled();
        ASSERT_EQ(scheduled.size(), 2);
        EXPECT_EQ(scheduled[0].first, QStringLiteral("reboot"));
        EXPECT_EQ(scheduled[1].first, QStringLiteral("poweroff"));
        for (const auto& [type, usec] : scheduled) {
            // Microseconds of the realtime clock, the delay ahead of the call.
            EXPECT_GE(usec, before + 50'000) << type.toStdString();
            EXPECT_LE(usec, after + 50'000) << type.toStdString();
        }
        server.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    thread.quit();
    thread.wait();
    standIn.moveToThread(QThread::currentThread());
}

TEST_F(SystemChannel, RegistersOnTheMessengerAndRefusesUnknownMethods) {
    {
        LinuxSystemChannel ch(messenger, options());
        EXPECT_TRUE(messenger.hasHandler("velmora/system"));
        EXPECT_EQ(ch.handle(MethodCall{"reboot", {}}).kind(), MethodReply::Kind::NotImplemented);
        std::optional<MethodReply> reply;
        messenger.send("velmora/system", MethodCall{"setPrivacy", true}, [&](MethodReply r) { reply = r; });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value(), Value(false));
    }
    EXPECT_FALSE(messenger.hasHandler("velmora/system"));
}

#include "system_channel_test.moc"
