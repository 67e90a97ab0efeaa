// The program `velmora` itself, started as a person starts it: real processes
// on a private Xvfb display and a private session bus, whose tray host,
// notification server and appearance portal are the tests' own recording
// D-Bus services (no desktop runs here). The application library is the real
// one, pointed at a real velmora-serveur on loopback.

#include "core/settings.h"
#include "orvane/messenger.h"
#include "platform/linux/linux_host.h"
#include "tests/runner/linux/desktop_session.h"
#include "tests/support/processes.h"
#include "tests/support/rendezvous_server.h"
#include "tests/support/task.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

std::string binaryDir() {
    return std::getenv("VELMORA_BINARY_DIR");
}

std::string runnerPath() {
    return binaryDir() + "/bin/velmora";
}

// One user's home: their settings, autostart folder and runtime folder.
struct Home {
    QTemporaryDir dir;
    QString path(const char* sub) const { return dir.filePath(QString::fromUtf8(sub)); }
    QString autostartEntry() const { return path("config/autostart/velmora.desktop"); }
};

} // namespace

// Writes the server address into the settings of the home given by the environment.
VELMORA_TEST_CHILD(seed_settings) {
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    orvane::Messenger messenger;
    LinuxHost host(messenger);
    auto task = [&]() -> QCoro::Task<> {
        auto settings = co_await Settings::load(host);
        co_await settings->setServer(QUrl(QString::fromStdString(args.at(0))));
    };
    auto running = task();
    QCoro::waitFor(running);
    return 0;
}

namespace {

class RunnerProgram : public ::testing::Test {
protected:
    void SetUp() override { seed(home); }

    // The exit status, while our own D-Bus services keep answering the program.
    static int exitOf(test::Process& p, std::chrono::milliseconds patience = 30s) {
        test::waitUntil([&] { return !p.running(); }, patience);
        return p.wait(1s);
    }

    void seed(const Home& h) {
        QDir().mkpath(h.path("run"));
        QFile::setPermissions(h.path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        test::Process::Options options;
        options.env = env(h);
        auto child = test::startChild("seed_settings", {server.baseUrl()}, options);
        ASSERT_EQ(exitOf(child), 0);
    }

    std::map<std::string, std::string> env(const Home& h) const {
        return {{"HOME", h.path("home").toStdString()},
                {"XDG_CONFIG_HOME", h.path("config").toStdString()},
                {"XDG_DATA_HOME", h.path("data").toStdString()},
                {"XDG_CACHE_HOME", h.path("cache").toStdString()},
                {"XDG_RUNTIME_DIR", h.path("run").toStdString()},
                {"DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().toStdString()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"XDG_CURRENT_DESKTOP", ""},
                // Drawn without OpenGL: the display has none worth testing, and
                // a driver unloaded at exit hides its leaks from the sanitizer.
                {"QT_QUICK_BACKEND", "software"},
                // A sanitizer build of the program reads the tests' leak suppressions.
                {"LSAN_OPTIONS", "suppressions=" + std::string(std::getenv("VELMORA_SOURCE_DIR")) +
                                     "/tests/support/lsan.supp:print_suppressions=0"}};
    }

    test::Process start(std::vector<std::string> args = {}, const Home* h = nullptr,
                        const std::string& program = runnerPath()) {
        test::Process::Options options;
        options.env = env(h ? *h : home);
        options.logFile = home.path("runner.log").toStdString();
        args.insert(args.begin(), program);
        return test::Process::start(args, options);
    }

    // The window of a started copy, once it exists.
    unsigned long windowOf(test::Process& p) {
        std::optional<unsigned long> w;
        EXPECT_TRUE(test::waitUntil([&] { return (w = test::findWindow(p.pid())).has_value(); }, 20s))
            << "no window for the runner";
        return w.value_or(0);
    }

    // The D-Bus service of the tray item registered last.
    QString trayItem() {
        EXPECT_TRUE(test::waitUntil([&] { return !desktop->watcher.items().isEmpty(); }, 20s))
            << "no tray item registered";
        const QStringList items = desktop->watcher.items();
        return items.isEmpty() ? QString() : items.last();
    }

    QDBusMessage callItem(const QString& service, const QString& path, const QString& interface, const char* method,
                          const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QString::fromUtf8(method));
        call.setArguments(args);
        // Our own services answer the program meanwhile.
        return desktop->bus().call(call, QDBus::BlockWithGui, 5000);
    }

    // Clicks a menu entry of the tray item through its exported menu.
    void clickMenu(const QString& item, const QString& label) {
        const QDBusMessage menuPath =
            callItem(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                     "Get", {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
        ASSERT_EQ(menuPath.type(), QDBusMessage::ReplyMessage) << menuPath.errorMessage().toStdString();
        const QString path = menuPath.arguments().at(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        const QDBusMessage layout =
            callItem(item, path, QStringLiteral("com.canonical.dbusmenu"), "GetLayout", {0, -1, QStringList()});
        ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
        std::map<QString, int> ids;
        const std::function<void(const QDBusArgument&)> walk = [&](const QDBusArgument& node) {
            int id = 0;
            QVariantMap properties;
            node.beginStructure();
            node >> id >> properties;
            node.beginArray();
            while (!node.atEnd()) {
                QDBusVariant child;
                node >> child;
                walk(child.variant().value<QDBusArgument>());
            }
            node.endArray();
            node.endStructure();
            ids[properties.value(QStringLiteral("label")).toString()] = id;
        };
        walk(layout.arguments().at(1).value<QDBusArgument>());
        ASSERT_TRUE(ids.count(label)) << "no menu entry " << label.toStdString();
        const QDBusMessage clicked =
            callItem(item, path, QStringLiteral("com.canonical.dbusmenu"), "Event",
                     {ids[label], QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    }

    void activateItem(const QString& item) {
        const QDBusMessage r = callItem(item, QStringLiteral("/StatusNotifierItem"),
                                        QStringLiteral("org.kde.StatusNotifierItem"), "Activate", {0, 0});
        ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    }

    QString log() const {
        QFile f(home.path("runner.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static inline test::RendezvousServer* shared = nullptr;
    static void SetUpTestSuite() { shared = new test::RendezvousServer; }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    test::RendezvousServer& server = *shared;
    std::unique_ptr<test::DesktopSession> desktop = std::make_unique<test::DesktopSession>();
    Home home;
};

TEST_F(RunnerProgram, SecondStartShowsTheFirstWindowAndAnotherInstallationShowsNothing) {
    auto first = start();
    const unsigned long window = windowOf(first);
    ASSERT_TRUE(test::waitUntil([&] { return test::viewable(window); }, 20s)) << log().toStdString();
    const QString item = trayItem();

    // The close button hides, and only the first hide explains how to quit.
    test::requestClose(window);
    ASSERT_TRUE(test::waitUntil([&] { return !test::viewable(window); })) << log().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return desktop->notifications.summaries().size() == 1; }));
    EXPECT_EQ(desktop->notifications.summaries().at(0), QStringLiteral("Ce PC reste en ligne"));
    EXPECT_EQ(desktop->notifications.bodies().at(0),
              QStringLiteral("Pour quitter Velmora, faites un clic droit sur cette icône."));

    auto second = start();
    EXPECT_EQ(exitOf(second), 0) << log().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return test::viewable(window); })) << "the second start did not show it";
    EXPECT_TRUE(first.running());

    test::requestClose(window);
    ASSERT_TRUE(test::waitUntil([&] { return !test::viewable(window); }));

    // A copy of the program elsewhere is another installation.
    QTemporaryDir elsewhere;
    const std::string copy = elsewhere.filePath(QStringLiteral("velmora")).toStdString();
    std::filesystem::copy_file(runnerPath(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    auto other = start({}, nullptr, copy);
    EXPECT_EQ(exitOf(other), 0) << log().toStdString();
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_FALSE(test::viewable(window)) << "another installation showed the window";
    EXPECT_EQ(desktop->notifications.summaries().size(), 1);

    // "Quitter" while hidden ends the program without showing it.
    clickMenu(item, QStringLiteral("Quitter"));
    EXPECT_EQ(exitOf(first), 0) << log().toStdString();
}

TEST_F(RunnerProgram, MinimizedStaysInTheTrayUntilActivatedAndTheFirstRunOpensAtStartOnce) {
    auto p = start({"--minimized"});
    const QString item = trayItem();
    // The application is up once it asked for opening at start.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(home.autostartEntry()); }, 20s)) << log().toStdString();
    test::waitUntil([] { return false; }, 1s);
    const auto hidden = test::findWindow(p.pid());
    EXPECT_FALSE(hidden && test::viewable(*hidden)) << "a minimized start showed its window";

    activateItem(item);
    const unsigned long window = windowOf(p);
    EXPECT_TRUE(test::waitUntil([&] { return test::viewable(window); }));
    // Shown from the tray, its close button still only hides it.
    test::requestClose(window);
    EXPECT_TRUE(test::waitUntil([&] { return !test::viewable(window); }));
    EXPECT_TRUE(p.running());

    QFile entry(home.autostartEntry());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains(QByteArray("Exec=\"") + runnerPath().c_str() + "\" --minimized"));
    entry.close();
    clickMenu(item, QStringLiteral("Quitter"));
    EXPECT_EQ(exitOf(p), 0) << log().toStdString();

    // The user turned opening at start off: a later run leaves that alone.
    ASSERT_TRUE(QFile::remove(home.autostartEntry()));
    auto again = start();
    const unsigned long second = windowOf(again);
    ASSERT_TRUE(test::waitUntil([&] { return test::viewable(second); }, 20s));
    test::waitUntil([] { return false; }, 1500ms);
    EXPECT_FALSE(QFile::exists(home.autostartEntry()));
    clickMenu(trayItem(), QStringLiteral("Quitter"));
    EXPECT_EQ(exitOf(again), 0) << log().toStdString();
}

TEST_F(RunnerProgram, AfterAnUpdateItWaitsForTheCopyBeforeAndStartsAtOnceWhenItIsGone) {
    // A living predecessor: the window comes only after it ended.
    auto predecessor = test::Process::start({"sleep", "3"});
    auto p = start({"--apres-mise-a-jour", std::to_string(predecessor.pid())});
    test::waitUntil([] { return false; }, 1500ms);
    EXPECT_FALSE(test::findWindow(p.pid())) << "it did not wait for its predecessor";
    EXPECT_EQ(predecessor.wait(10s), 0);
    const unsigned long window = windowOf(p);
    EXPECT_TRUE(test::waitUntil([&] { return test::viewable(window); }, 20s));
    clickMenu(trayItem(), QStringLiteral("Quitter"));
    EXPECT_EQ(exitOf(p), 0) << log().toStdString();

    // An ended one (its pid is free again) or no number at all: no wait.
    for (const std::string& pid : {std::to_string(predecessor.pid()), std::string("douze")}) {
        SCOPED_TRACE(pid);
        auto q = start({"--apres-mise-a-jour", pid});
        const unsigned long w = windowOf(q);
        EXPECT_TRUE(test::waitUntil([&] { return test::viewable(w); }, 10s));
        clickMenu(trayItem(), QStringLiteral("Quitter"));
        EXPECT_EQ(exitOf(q), 0) << log().toStdString();
    }
}

TEST_F(RunnerProgram, TheWindowFollowsTheDesktopsColourScheme) {
    desktop->portal.setScheme(1);
    auto p = start();
    const unsigned long window = windowOf(p);
    ASSERT_TRUE(test::waitUntil([&] { return test::viewable(window); }, 20s));
    const auto luminance = [] {
        const unsigned long rgb = test::screenPixel(40, 700);
        return (((rgb >> 16) & 0xFF) * 3 + ((rgb >> 8) & 0xFF) * 6 + (rgb & 0xFF)) / 10;
    };
    EXPECT_TRUE(test::waitUntil([&] { return luminance() < 80; })) << "dark scheme, pixel " << luminance();
    desktop->portal.setScheme(2);
    EXPECT_TRUE(test::waitUntil([&] { return luminance() > 180; })) << "light scheme, pixel " << luminance();
    clickMenu(trayItem(), QStringLiteral("Quitter"));
    EXPECT_EQ(exitOf(p), 0) << log().toStdString();
}

TEST_F(RunnerProgram, WithoutANotificationAreaClosingTheWindowEndsTheProgram) {
    desktop = std::make_unique<test::DesktopSession>(false);
    auto p = start();
    const unsigned long window = windowOf(p);
    ASSERT_TRUE(test::waitUntil([&] { return test::viewable(window); }, 20s));
    test::requestClose(window);
    EXPECT_EQ(exitOf(p), 0) << log().toStdString();
    EXPECT_TRUE(desktop->notifications.summaries().isEmpty());
}

} // namespace

namespace {

TEST_F(RunnerProgram, SettingsThatCannotBeWrittenStopTheStartWithAClearMessage) {
    // A fresh home whose settings file cannot be replaced: its temporary
    // file's name is taken by a folder, so the new identity cannot be written.
    Home fresh;
    QDir().mkpath(fresh.path("run"));
    QFile::setPermissions(fresh.path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(fresh.path("data/velmora/reglages.bin.tmp")));
    auto p = start({}, &fresh);
    EXPECT_EQ(exitOf(p), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("Velmora ne peut pas démarrer : "))) << log().toStdString();
}

} // namespace
