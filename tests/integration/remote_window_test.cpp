// The remote page as a person uses it: the viewer is Velmora's own window
// (the runner's main window with the real application library) on a
// private X display drawn with OpenGL, the host a copy of Velmora capturing
// another private display where an X client records the input it gets,
// both against the real velmora-serveur. Everything the viewer is given
// goes through its X server (XTest), and what it shows is read back from
// that server's pixels.
#include "tests/integration/copies.h"
#include "tests/support/app_window.h"

#include "core/app_controller.h"
#include "core/settings.h"
#include "platform/linux/linux_capture.h"
#include "session/media_setup.h"
#include "tests/support/recording_host.h"
#include "webrtc/webrtc.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

VELMORA_TEST_CHILD(velmora_copy) {
    return runCopy(args);
}

VELMORA_TEST_CHILD(velmora_window) {
    return runAppWindow(args);
}

namespace {

constexpr unsigned long red = 0xD02020, blue = 0x2040E0;

class RemoteWindow : public ::testing::Test {
protected:
    static constexpr int width = 640, height = 360;

    RemoteWindow() : hostDisplay(width, height), viewerDisplay(1300, 740), screen(hostDisplay.name()) {}

    void SetUp() override { screen.fill(red); }

    void startCopies(bool autoAccept = false) {
        host = std::make_unique<Copy>("hote", "Bureau", server, hostDisplay.name(), autoAccept);
        if (windowManager)
            startWindowManager();
        viewer = std::make_unique<AppWindow>("client", "Portable", server.baseUrl(), viewerDisplay.name());
        ASSERT_TRUE(eventually([&] { return host->online(); }));
        ASSERT_TRUE(eventually([&] { return viewer->property("connectButton", "enabled") == true; }, 30s))
            << "the viewer's window never came online";
    }

    // The viewer types the host's code into its window; the host accepts.
    void startSession(bool viewOnly = false) {
        startCopies();
        host->command(QStringLiteral("createCode"));
        ASSERT_TRUE(eventually([&] { return !host->text("code").isEmpty(); }));
        const QString code = host->text("code");
        typeInto("codeField", code);
        x.key("Return");
        ASSERT_TRUE(eventually([&] { return host->state()["incoming"].is_object(); }))
            << "typed " << viewer->text("codeField").toStdString();
        EXPECT_EQ(host->state()["incoming"]["from"], "Portable");
        Json fields = Json::object();
        fields["viewOnly"] = viewOnly;
        host->command(QStringLiteral("accept"), fields);
        waitVideo();
    }

    // Both in one account, signed in on the viewer through its dialog; the
    // viewer picks the host in its list and the host accepts by itself.
    void startAccountSession() {
        startCopies(/*autoAccept*/ true);
        const char* email = "dana@example.org";
        const char* password = "motdepasse-solide-42";
        Json fields = Json::object();
        fields["email"] = email;
        fields["password"] = password;
        fields["register"] = true;
        host->command(QStringLiteral("signIn"), fields);
        ASSERT_TRUE(eventually([&] { return host->state().value("signedIn", false) && host->online(); }));
        signInAndPickTheFirstDevice();
        waitVideo();
    }

    void signInAndPickTheFirstDevice() {
        x.click(viewer->at("signInButton"));
        ASSERT_TRUE(eventually([&] { return viewer->shows("emailField") && viewer->shows("submitButton"); }));
        typeInto("emailField", QStringLiteral("dana@example.org"));
        typeInto("passwordField", QStringLiteral("motdepasse-solide-42"));
        x.click(viewer->at("submitButton"));
        ASSERT_TRUE(eventually([&] { return viewer->shows("device0"); }, 20s)) << shownItems();
        ASSERT_TRUE(eventually([&] { return !viewer->shows("emailField"); }));
        spinFor(500ms); // the dialog's scrim fades out
        x.click(viewer->at("device0", 0.3, 0.5));
    }

    // Clicks a field and types until it shows the text (digits grouped with
    // spaces count as typed): a window or dialog just shown may miss the first keys.
    void typeInto(const char* field, const QString& text) {
        ASSERT_TRUE(eventually([&] {
            x.click(viewer->at(field));
            for (qsizetype i = viewer->text(field).size(); i > 0; --i)
                x.key("BackSpace");
            x.type(text.toStdString());
            return eventually([&] { return viewer->text(field).remove(QLatin1Char(' ')) == text; }, 3s);
        })) << field
            << " shows " << viewer->text(field).toStdString();
    }

    void waitVideo() {
        ASSERT_TRUE(eventually([&] { return viewer->shows("remoteVideoBox"); }, 30s))
            << shownItems() << "\nhost: " << host->state().dump();
    }

    // Openbox on the viewer's display: full screen is a state the window manager gives.
    void startWindowManager() {
        Process::Options options;
        options.env = {{"DISPLAY", viewerDisplay.name()},
                       {"HOME", managerHome.path().toStdString()},
                       {"XDG_CONFIG_HOME", managerHome.filePath(QStringLiteral("config")).toStdString()},
                       {"XDG_CACHE_HOME", managerHome.filePath(QStringLiteral("cache")).toStdString()}};
        manager = Process::start({"openbox", "--sm-disable"}, options);
        ASSERT_TRUE(eventually([&] { return x.hasWindowManager(); })) << "openbox did not start";
    }

    QRect windowRect() const {
        const Json& w = viewer->state()["window"];
        return w.is_array() ? QRect(w[0].get<int>(), w[1].get<int>(), w[2].get<int>(), w[3].get<int>()) : QRect();
    }

    std::string shownItems() const {
        std::string names;
        for (const auto& [name, entry] : viewer->state()["items"].items())
            names += name + " ";
        return names;
    }

    // The colour the viewer's display shows at a fraction of the video box.
    unsigned long shown(double fx = 0.75, double fy = 0.25) { return x.pixel(viewer->at("remoteVideoBox", fx, fy)); }

    bool showsColour(unsigned long rgb) {
        return eventually([&] { return nearColour(shown(), rgb); }, 20s);
    }

    // The host's input channel is open once a hover over the image reaches its display.
    bool waitInput() {
        int step = 0;
        return eventually(
            [&] {
                x.move(viewer->at("remoteVideoBox", 0.5 + 0.01 * (++step % 2), 0.5));
                return !screen.motions.empty();
            },
            20s, &screen);
    }

    std::vector<std::string> keysPressed() {
        screen.poll();
        std::vector<std::string> out;
        for (const auto& k : screen.keys)
            if (k.press)
                out.push_back(k.name);
        return out;
    }

    XvfbDisplay hostDisplay;
    XvfbDisplay viewerDisplay;
    demo::XRecorder screen;
    XClient x{viewerDisplay.name()};
    RendezvousServer server;
    std::unique_ptr<Copy> host;
    bool windowManager = false;
    QTemporaryDir managerHome;
    Process manager;
    std::unique_ptr<AppWindow> viewer;
};

TEST_F(RemoteWindow, TheWindowShowsTheHostsColoursAndAClickAndKeysLandOnTheHost) {
    startSession();
    EXPECT_EQ(viewer->text("remoteTitle"), QStringLiteral("Bureau"));
    EXPECT_TRUE(showsColour(red)) << std::hex << shown();
    screen.fill(blue);
    EXPECT_TRUE(showsColour(blue)) << std::hex << shown();

    // A click a quarter across the image lands a quarter across the host's screen.
    ASSERT_TRUE(waitInput());
    screen.buttons.clear();
    x.click(viewer->at("remoteVideoBox", 0.25, 0.5));
    ASSERT_TRUE(eventually([&] { return screen.buttons.size() >= 2; }, 10s, &screen));
    EXPECT_TRUE(screen.buttons[0].press);
    EXPECT_EQ(screen.buttons[0].button, 1u);
    EXPECT_NEAR(screen.buttons[0].x, width / 4, 3);
    EXPECT_NEAR(screen.buttons[0].y, height / 2, 3);
    EXPECT_FALSE(screen.buttons[1].press);

    // Keys typed on the viewer's keyboard reach the host's application.
    x.type("vm");
    EXPECT_TRUE(eventually([&] { return keysPressed().size() >= 2; }, 10s, &screen));
    EXPECT_EQ(keysPressed(), (std::vector<std::string>{"v", "m"}));
}

TEST_F(RemoteWindow, TheTextBarSendsTheWholeTextAndEmptiesItsField) {
    startSession();
    ASSERT_TRUE(waitInput());
    x.click(viewer->at("remoteTextTool"));
    ASSERT_TRUE(eventually([&] { return viewer->shows("remoteTextField"); }));
    // The field takes the keyboard when it shows.
    x.type("Salut 42");
    ASSERT_TRUE(eventually([&] { return viewer->text("remoteTextField") == QStringLiteral("Salut 42"); }))
        << viewer->text("remoteTextField").toStdString();
    EXPECT_TRUE(keysPressed().empty()) << "typing into the field went to the host";
    x.click(viewer->at("remoteTextSend"));
    std::string typed;
    EXPECT_TRUE(eventually(
        [&] {
            typed.clear();
            for (const std::string& name : keysPressed())
                if (name == "space")
                    typed += ' ';
                else if (name.size() == 1)
                    typed += name;
            return typed == "Salut 42";
        },
        10s, &screen))
        << typed;
    EXPECT_TRUE(eventually([&] { return viewer->text("remoteTextField").isEmpty(); }));
}

TEST_F(RemoteWindow, AViewOnlySessionSaysSoAndSendsNothing) {
    startSession(/*viewOnly*/ true);
    EXPECT_TRUE(eventually([&] { return viewer->text("remoteTitle") == QStringLiteral("Bureau (écran seul)"); }))
        << viewer->text("remoteTitle").toStdString();
    EXPECT_TRUE(showsColour(red)) << std::hex << shown();
    EXPECT_TRUE(viewer->shows("remoteEndButton"));
    EXPECT_FALSE(viewer->shows("remoteTextTool"));
    EXPECT_FALSE(viewer->shows("remoteSendFiles"));

    x.move(viewer->at("remoteVideoBox", 0.4, 0.4));
    x.click(viewer->at("remoteVideoBox", 0.5, 0.5));
    x.type("x");
    spinFor(1500ms);
    screen.poll();
    EXPECT_EQ(host->state()["injected"], 0);
    EXPECT_TRUE(screen.buttons.empty());
    EXPECT_TRUE(screen.motions.empty());
    EXPECT_TRUE(screen.keys.empty());
}

TEST_F(RemoteWindow, ALockedHostShowsTheUnlockPanelInPlaceOfTheImageUntilItIsUnlocked) {
    // The host shares its lock state within its account.
    startAccountSession();
    EXPECT_TRUE(showsColour(red)) << std::hex << shown();
    Json locked = Json::object();
    locked["locked"] = true;
    host->command(QStringLiteral("lock"), locked);
    ASSERT_TRUE(eventually([&] { return viewer->shows("unlockPanel"); }, 20s)) << shownItems();
    EXPECT_FALSE(viewer->shows("remoteVideoBox"));
    EXPECT_EQ(viewer->text("unlockTitle"), QStringLiteral("Appareil verrouillé"));
    // This edition's host has no unlock service: the panel says how to get one and asks for nothing.
    EXPECT_EQ(viewer->text("unlockText"),
              QStringLiteral("Activez « Déverrouillage à distance » dans les réglages de Velmora sur ce PC, ou le "
                             "service d’accessibilité sur ce téléphone. En attendant, déverrouillez-le sur place."));
    EXPECT_FALSE(viewer->shows("unlockSecret"));
    EXPECT_FALSE(viewer->shows("unlockButton"));

    locked["locked"] = false;
    host->command(QStringLiteral("lock"), locked);
    ASSERT_TRUE(eventually([&] { return viewer->shows("remoteVideoBox"); }, 30s)) << shownItems();
    EXPECT_FALSE(viewer->shows("unlockPanel"));
    screen.fill(blue);
    EXPECT_TRUE(showsColour(blue)) << std::hex << shown();
}

TEST_F(RemoteWindow, AFileChosenInThePickerShowsInTheBarUpTo100PercentAndArrivesWhole) {
    startSession();
    ASSERT_TRUE(eventually([&] {
        return host->session()["transfers"].is_object() && host->session()["transfers"]["peerReady"].get<bool>();
    }));
    QTemporaryDir outbox(QStringLiteral("/tmp/velmora-envoi-XXXXXX"));
    const QString path = outbox.filePath(QStringLiteral("rapport.bin"));
    QByteArray bytes(3 * 1024 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + (i >> 11));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    // The system's picker opens; its file name field takes the path.
    x.click(viewer->at("remoteSendFiles"));
    ASSERT_TRUE(eventually([&] { return viewer->state()["focusText"].is_string(); }))
        << "no picker has the keyboard: " << viewer->state()["widgets"];
    EXPECT_NE(viewer->state()["widgets"].dump().find("velmoraFilePicker"), std::string::npos);
    // The picker may move into the folder as the path is typed, keeping only the name, and its
    // completer may take a key or an Enter on a loaded machine: the path is typed again from an empty
    // field until Enter chooses it (the first Enter may only close the completer's list).
    const auto pickerOpen = [&] {
        return viewer->state()["widgets"].dump().find("velmoraFilePicker") != std::string::npos;
    };
    const auto typedPath = [&] {
        const Json& typed = viewer->state()["focusText"];
        return typed == path.toStdString() || typed == "rapport.bin";
    };
    ASSERT_TRUE(eventually(
        [&] {
            if (!pickerOpen())
                return true;
            const Json& shown = viewer->state()["focusText"];
            for (std::size_t i = shown.is_string() ? shown.get<std::string>().size() : 0; i > 0; --i)
                x.key("BackSpace");
            x.type(path.toStdString());
            if (!eventually(typedPath, 3s))
                return false;
            for (int i = 0; i < 2 && pickerOpen(); ++i) {
                x.key("Return");
                eventually([&] { return !pickerOpen(); }, 2s);
            }
            return !pickerOpen();
        },
        60s))
        << viewer->state()["focusText"] << "\n"
        << viewer->state()["widgets"];
    ASSERT_TRUE(eventually([&] { return host->texts("downloads").contains(QStringLiteral("rapport.bin")); }, 30s))
        << viewer->state()["transferLines"];
    QFile arrived(host->downloads() + QStringLiteral("/rapport.bin"));
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), bytes);
    const Json& lines = viewer->state()["transferLines"];
    EXPECT_TRUE(eventually([&] {
        const std::string all = viewer->state()["transferLines"].dump();
        return all.find("\"rapport.bin 100 %\"") != std::string::npos;
    })) << lines;
    // Done: the bar takes no room.
    EXPECT_TRUE(eventually([&] { return !viewer->shows("transferBar"); }));
}

TEST_F(RemoteWindow, FullScreenCoversTheViewersMonitorAndComesBack) {
    windowManager = true;
    startSession();
    ASSERT_TRUE(eventually([&] { return viewer->state().value("exposed", false) && !windowRect().isEmpty(); }));
    const QRect before = windowRect();
    x.click(viewer->at("remoteFullScreen"));
    ASSERT_TRUE(eventually([&] { return windowRect() == QRect(0, 0, 1300, 740); }, 20s))
        << ::testing::PrintToString(windowRect());
    EXPECT_FALSE(viewer->shows("remoteTitle"));
    EXPECT_TRUE(viewer->shows("floatingTools"));
    // The image fills the monitor's height or width.
    EXPECT_TRUE(eventually([&] {
        const QRect box = viewer->rect("remoteVideoBox");
        return box.width() == 1300 || box.height() == 740;
    })) << ::testing::PrintToString(viewer->rect("remoteVideoBox"));
    EXPECT_TRUE(showsColour(red)) << std::hex << shown();

    x.click(viewer->at("floatingToolsToggle"));
    // Clicked once the opening panel has come to rest.
    QRect rest;
    ASSERT_TRUE(eventually([&] {
        const QRect now = viewer->rect("remoteFullScreen");
        const bool still = !now.isEmpty() && now == rest;
        rest = now;
        spinFor(200ms);
        return still;
    })) << shownItems();
    x.click(viewer->at("remoteFullScreen"));
    EXPECT_TRUE(eventually([&] { return windowRect() == before; }, 20s)) << ::testing::PrintToString(windowRect());
    EXPECT_TRUE(eventually([&] { return viewer->shows("remoteTitle"); }));
    EXPECT_FALSE(viewer->shows("floatingTools"));
}

// No phone edition runs here: a controller in this process, on the
// recording facade, says it is one ("android"), locked with an unlock
// service that asks for a secret, and keeps the secret it is given.
class StandInPhone : public RecordingHost {
public:
    StandInPhone() {
        platform = QStringLiteral("android");
        desktop = false;
        lock = LockState{.available = true, .captures = false, .locked = true, .secret = true};
        constraints = {
            {QStringLiteral("video"),
             QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}},
                         {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}}};
    }
    QCoro::Task<bool> unlock(QString secret) override {
        secrets << secret;
        co_return false;
    }
    QStringList secrets;
};

TEST_F(RemoteWindow, APatternDrawnWithThePointerOnALockedStandInPhoneSendsItsDigits) {
    webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
    prepareMedia();
    installLinuxCaptureSource();
    StandInPhone phone;
    auto settings = runTask(Settings::load(phone));
    runTask(settings->setServer(QUrl(QString::fromStdString(server.baseUrl()))));
    runTask(settings->setDeviceName(QStringLiteral("Téléphone")));
    runTask(settings->setAutoAccept(true));
    auto controller = std::make_unique<AppController>(*settings, phone, QStringList{});
    viewer = std::make_unique<AppWindow>("client", "Portable", server.baseUrl(), viewerDisplay.name());
    ASSERT_TRUE(eventually([&] { return controller->online(); }));
    runTask(controller->signIn(QStringLiteral("dana@example.org"), QStringLiteral("motdepasse-solide-42"), std::nullopt,
                               true));
    ASSERT_TRUE(eventually([&] { return controller->signedIn() && controller->online(); }));
    ASSERT_TRUE(eventually([&] { return viewer->property("connectButton", "enabled") == true; }, 30s));
    signInAndPickTheFirstDevice();
    ASSERT_TRUE(eventually([&] { return viewer->shows("unlockPanel") && viewer->shows("patternChip"); }, 30s))
        << shownItems();

    x.click(viewer->at("patternChip"));
    // The pad shows a frame before the column around it has made room for it,
    // and the card then moves to stay centred: drawing starts once it is still.
    ASSERT_TRUE(eventually([&] {
        const QRect at = viewer->rect("patternPad");
        if (!viewer->shows("patternPad") || !viewer->rect("unlockSecret").contains(at))
            return false;
        spinFor(200ms);
        return viewer->rect("patternPad") == at;
    }));
    // Top row from left to right, then down the right column: 1, 2, 3, 6, 9.
    const QRect pad = viewer->rect("patternPad");
    auto dot = [&](int n) { return pad.topLeft() + QPoint((2 * (n % 3) + 1) * 36, (2 * (n / 3) + 1) * 36); };
    // A busy window merges the moves queued for it into the last one: each
    // stroke ends on its dot's centre and waits until the pad has taken it.
    const int path[] = {0, 1, 2, 5, 8};
    auto dotsTaken = [&](size_t n) {
        return eventually([&] { return viewer->property("patternPad", "count") == int(n); });
    };
    x.move(dot(path[0]));
    x.press(1);
    ASSERT_TRUE(dotsTaken(1));
    for (size_t i = 1; i < std::size(path); ++i) {
        for (int step = 1; step <= 6; ++step) {
            x.move(dot(path[i - 1]) + (dot(path[i]) - dot(path[i - 1])) * step / 6);
            spinFor(10ms);
        }
        ASSERT_TRUE(dotsTaken(i + 1)) << "dot " << path[i] << ": " << viewer->property("patternPad", "count")
                                      << " taken, pad at " << viewer->rect("patternPad").y() << " from " << pad.y();
    }
    x.release(1);
    ASSERT_TRUE(eventually([&] { return viewer->text("patternStatus").startsWith(QStringLiteral("5 points reliés")); }))
        << viewer->text("patternStatus").toStdString();
    x.click(viewer->at("unlockButton"));
    ASSERT_TRUE(eventually([&] { return !phone.secrets.isEmpty(); }, 10s));
    EXPECT_EQ(phone.secrets, QStringList{QStringLiteral("12369")});
    runTask(controller->endSession());
    viewer.reset();
    controller.reset();
}

} // namespace
