// The remote page on a real window under Xvfb: this PC (Linux edition) is
// the viewer of a device whose facade captures the same private display and
// records the input it is given, both against the real velmora-serveur.

#include "tests/ui/qml_warnings.h"
#include "tests/ui/ui_support.h"

#include "session/file_transfer.h"
#include "session/input_event.h"
#include "session/session_controls.h"
#include "tests/support/recording_host.h"
#include "tests/support/sample_files.h"
#include "ui/file_transfer_bar.h"
#include "ui/pattern_pad.h"
#include "ui/remote_view.h"
#include "ui/theme.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// A host that keeps the events it is asked to inject.
class InputHost : public RecordingHost {
public:
    InputHost() {
        // Asks for exactly the source "0" at 30 frames per second.
        constraints = {
            {QStringLiteral("video"),
             QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}},
                         {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}}};
    }
    // Events are kept in the order they arrive and go no further. Viewer and host share one
    // display, so really injecting them would move the pointer over the viewer's own window.
    void inject(const InputEvent& event) override { events << event; }
    QList<InputEvent> events;
};

// This PC viewing the helper, the remote page shown.
struct ViewerScene {
    // Plays a whole connection by code, up to the video box. The steps follow the protocol: both
    // online, a code, the request, then the acceptance.
    explicit ViewerScene(bool viewOnly = false) {
        auto facade = std::make_unique<InputHost>();
        // The raw pointer is taken before the facade is moved into the helper. The helper owns it
        // from then on, so host is valid only while helper lives.
        host = facade.get();
        helper = std::make_unique<Copy>(server.url(), QStringLiteral("PC d’Hélène"), QStringList{},
                                        std::function<void(AppControllerOptions&)>{}, std::move(facade));
        EXPECT_TRUE(me.waitOnline());
        EXPECT_TRUE(helper->waitOnline());
        window = std::make_unique<ShellWindow>(*me, false, QSize(640, 480));
        (*helper)->createCode(false);
        EXPECT_TRUE(waitUntil([&] { return (*helper)->code().has_value(); }));
        me->connectWithCode(*(*helper)->code());
        EXPECT_TRUE(waitUntil([&] { return (*helper)->incoming().has_value(); }));
        page = window->wait(QStringLiteral("remotePage"));
        // The waiting text has to be read here, between the request and the acceptance, because it
        // belongs to the time before the other device answers.
        waitingText = window->text(QStringLiteral("remoteWaitingPeer"));
        runTask((*helper)->acceptIncoming(viewOnly));
        // The video box is looked up after the acceptance, and the view is then read from its
        // "view" property.
        box = window->wait(QStringLiteral("remoteVideoBox"));
        view = box->property("view").value<RemoteView*>();
    }
    // Ends the session while both controllers and the server still exist, and waits for both ends
    // to see it. The last 100 ms let events still queued run before the members are destroyed.
    ~ViewerScene() {
        runTask(me->endSession());
        waitUntil([&] { return !me->session() && !(*helper)->session(); });
        spinFor(100ms);
    }

    // Turns fractions of the image into window coordinates: in a box 640 wide, 0.25 lies 160
    // pixels from its left edge, plus the offset of the box in the window. The result is rounded
    // to whole pixels, so positions seen by the host are compared with a tolerance.
    QPoint at(double fx, double fy) const {
        return box->mapToScene(QPointF(fx * box->width(), fy * box->height())).toPoint();
    }
    // The host's input channel is open once a hover reaches it. The hover
    // moves between two points: Qt drops a move to where the pointer already
    // is, so repeating one point sends nothing after the first.
    bool waitInput() {
        // The step alternates between 0.51 and 0.50 of the width. Several hovers may have been
        // sent by the time one arrives, so callers clear the host's events before they count
        // anything.
        int step = 0;
        return waitUntil(
            [&] {
                QTest::mouseMove(&window->window(), at(0.5 + 0.01 * (++step % 2), 0.5), 20);
                return !host->events.isEmpty();
            },
            20s);
    }

    // The server comes first because both controllers need its address. Destruction runs the other
    // way: the window, the helper with its facade, this PC, then the server.
    LocalServer server;
    LinuxCopy me{server.url()};
    InputHost* host = nullptr;
    std::unique_ptr<Copy> helper;
    std::unique_ptr<ShellWindow> window;
    QQuickItem* page = nullptr;
    QQuickItem* box = nullptr;
    RemoteView* view = nullptr;
    QString waitingText;
};

// The presses and releases among the events, in order.
QList<PointerInput> clicks(const QList<InputEvent>& events) {
    // Moves are left out because bringing the pointer to the place of a click can send one before
    // the press, which would shift the indexes the tests use.
    QList<PointerInput> out;
    for (const InputEvent& event : events)
        if (auto* pointer = std::get_if<PointerInput>(&event); pointer && pointer->action != PointerAction::move)
            out << *pointer;
    return out;
}

} // namespace

TEST(RemotePage, TheBoxTakesTheShapeOfTheImageAsSeenUpright) {
    // A quarter turn swaps the sides: 1080×2400 at 90 or 270 is seen as 2400/1080, about 2.22,
    // while 800×600 at 180 keeps 4/3. If either side is zero or negative, there is no image to
    // measure and the box takes 16/9.
    const struct {
        int width, height, rotation;
        double ratio;
    } cases[] = {{0, 0, 0, 16.0 / 9.0},           {0, 720, 90, 16.0 / 9.0}, {1280, -1, 0, 16.0 / 9.0},
                 {1280, 720, 0, 1280.0 / 720},    {800, 600, 180, 4.0 / 3}, {1080, 2400, 90, 2400.0 / 1080},
                 {1080, 2400, 270, 2400.0 / 1080}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(RemoteView::boxRatio(c.width, c.height, c.rotation), c.ratio)
            << c.width << "×" << c.height << " at " << c.rotation;
}

TEST(RemotePage, TheImageFillsItsBoxAndPointerWheelAndKeysReachTheHost) {
    QmlWarnings warnings;
    ViewerScene scene;
    EXPECT_EQ(scene.waitingText, QStringLiteral("En attente de l’autre appareil…"));
    EXPECT_EQ(scene.window->text(QStringLiteral("remoteTitle")), QStringLiteral("PC d’Hélène"));

    // The first frame gives the box the display's shape, as large as the area allows.
    ASSERT_TRUE(waitUntil([&] { return scene.view->videoWidth() > 0; }, 10s));
    QQuickItem* area = scene.window->find(QStringLiteral("remoteScreen"));
    // The cast comes before the division; two integers would give a whole number, 1 for a 4:3
    // image.
    const double ratio = double(scene.view->videoWidth()) / scene.view->videoHeight();
    EXPECT_NEAR(scene.box->width() / scene.box->height(), ratio, 0.01);
    // Whichever side of the area is the tighter one limits the box, so it is enough that the width
    // or the height fills it.
    EXPECT_TRUE(qFuzzyCompare(scene.box->width(), area->width()) || qFuzzyCompare(scene.box->height(), area->height()));
    // Nothing has been clicked yet: the image takes the keyboard by itself.
    EXPECT_TRUE(scene.box->hasActiveFocus());

    ASSERT_TRUE(scene.waitInput());
    QQuickWindow* w = &scene.window->window();

    // A click at a quarter across and three quarters down: down and up there, with the left button.
    scene.host->events.clear();
    QTest::mouseClick(w, Qt::LeftButton, {}, scene.at(0.25, 0.75), 20);
    // The press and the release travel to the host separately, so both are awaited before they are
    // read by index.
    ASSERT_TRUE(waitUntil([&] { return clicks(scene.host->events).size() >= 2; }));
    const PointerInput down = clicks(scene.host->events)[0], up = clicks(scene.host->events)[1];
    EXPECT_EQ(down.action, PointerAction::down);
    EXPECT_EQ(up.action, PointerAction::up);
    EXPECT_NEAR(down.x, 0.25, 0.01);
    EXPECT_NEAR(down.y, 0.75, 0.01);
    EXPECT_EQ(down.button, PointerButton::left);

    // Right click armed: the press and the release of the primary button carry the right one.
    scene.host->events.clear();
    scene.view->setRightClickNext(true);
    QTest::mouseClick(w, Qt::LeftButton, {}, scene.at(0.5, 0.5), 20);
    ASSERT_TRUE(waitUntil([&] { return clicks(scene.host->events).size() >= 2; }));
    EXPECT_EQ(clicks(scene.host->events)[0].button, PointerButton::right);
    EXPECT_EQ(clicks(scene.host->events)[1].button, PointerButton::right);
    // The armed right click serves for one click and then switches itself off.
    EXPECT_FALSE(scene.view->rightClickNext());

    // After a move, moves 5 ms apart (by their time stamps) pass one in four; wheel steps all pass.
    QTest::mouseMove(w, scene.at(0.05, 0.5), 100);
    // The first move must have arrived, and the following 100 ms let any straggler in, before the
    // list is cleared; otherwise it would be counted among the eight moves below.
    ASSERT_TRUE(waitUntil([&] { return !scene.host->events.isEmpty(); }));
    spinFor(100ms);
    scene.host->events.clear();
    for (int i = 0; i < 8; ++i)
        QTest::mouseMove(w, scene.at(0.1 + 0.05 * i, 0.5), 5);
    // Wheel steps must not be thinned out as moves are, since each one lost would shorten the
    // scroll. The three are sent back to back at the same point to show it.
    for (int i = 0; i < 3; ++i) {
        const QPointF at = scene.at(0.5, 0.5);
        // An angle of 120 units is one notch of an ordinary wheel; the minus sign turns it towards
        // the user.
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &wheel);
    }
    // Tab would normally move the focus to the next item in the window; here it has to go to the
    // host.
    QTest::keyClick(w, Qt::Key_Tab);
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    // Seven is two moves, three wheel steps and two keys. The pause after it gives surplus events
    // time to arrive, so that the exact counts below would catch them.
    ASSERT_TRUE(waitUntil([&] { return scene.host->events.size() >= 7; }));
    spinFor(200ms);
    int moves = 0, wheels = 0;
    QList<KeyInput> keys;
    for (const InputEvent& event : scene.host->events) {
        // No button is pressed in this stretch, so a pointer event can only be a move.
        if (std::holds_alternative<PointerInput>(event))
            ++moves;
        else if (auto* wheel = std::get_if<WheelInput>(&event)) {
            ++wheels;
            // The angle of -120 arrives as 1.2: divided by 100 and with its sign turned round.
            EXPECT_DOUBLE_EQ(wheel->delta, 1.2);
            EXPECT_NEAR(wheel->x, 0.5, 0.01);
        } else if (auto* key = std::get_if<KeyInput>(&event))
            keys << *key;
    }
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(wheels, 3);
    // Ctrl travels as a modifier of the c key and not as a key of its own, so two entries are
    // expected.
    EXPECT_EQ(keys, (QList<KeyInput>{{QStringLiteral("tab"), {}}, {QStringLiteral("c"), {KeyModifier::ctrl}}}));
    // Tab stayed on the image.
    EXPECT_TRUE(scene.box->hasActiveFocus());
    EXPECT_EQ(warnings.take(), QStringList());
}

// The tips of the tools shown, left to right.
QStringList tools(ShellWindow& window) {
    QStringList out;
    // Hidden tools and children without a "tip" property are skipped, which is why a view-only
    // session gives a shorter list.
    for (QQuickItem* item : window.wait(QStringLiteral("remoteTools"))->childItems())
        if (item->isVisible() && item->property("tip").isValid())
            out << item->property("tip").toString();
    return out;
}

TEST(RemotePage, TheToolsAndTheTextBarSendTextsAndKeys) {
    QmlWarnings warnings;
    ViewerScene scene;
    ASSERT_TRUE(waitUntil([&] { return scene.view->videoWidth() > 0; }, 10s));
    ASSERT_TRUE(scene.waitInput());
    // This session was opened with a code, and the device options are not among its tools. They
    // appear in the same list when the device belongs to the account, as in the device menu test.
    EXPECT_EQ(tools(*scene.window),
              (QStringList{QStringLiteral("Clic droit au prochain appui"), QStringLiteral("Écrire du texte"),
                           QStringLiteral("Envoyer des fichiers"), QStringLiteral("Plein écran"),
                           QStringLiteral("Terminer la session")}));

    // The right-click toggle follows the view.
    scene.window->click(QStringLiteral("remoteRightClick"));
    EXPECT_TRUE(scene.view->rightClickNext());
    EXPECT_TRUE(scene.window->find(QStringLiteral("remoteRightClick"))->property("checked").toBool());

    // The text bar: Enter sends the whole text and empties the field, an empty field sends nothing.
    EXPECT_FALSE(scene.window->find(QStringLiteral("remoteTextBar")));
    scene.window->click(QStringLiteral("remoteTextTool"));
    QQuickItem* field =
        scene.window->wait(QStringLiteral("input"), scene.window->wait(QStringLiteral("remoteTextField")));
    // Drops the hovers left by waitInput(), so that the wait for three events below is not met by
    // them.
    scene.host->events.clear();
    scene.window->type(field, QStringLiteral("Bonjour, « Hélène » !"));
    scene.window->key(Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), QString());
    // The field is empty by now, so this click must add nothing to what the host receives.
    scene.window->click(QStringLiteral("remoteTextSend"));
    scene.window->click(QStringLiteral("remoteBackspace"));
    scene.window->click(QStringLiteral("remoteEnter"));
    ASSERT_TRUE(waitUntil([&] { return scene.host->events.size() >= 3; }));
    spinFor(200ms);
    // Pointer events are set aside, as the mouse may cross the image on its way to the buttons.
    QList<InputEvent> sent;
    for (const InputEvent& event : scene.host->events)
        if (!std::holds_alternative<PointerInput>(event))
            sent << event;
    // The text arrives as one event, with its accents and quotation marks intact, and not as a
    // series of keys. Only the two buttons give key events.
    EXPECT_EQ(sent,
              (QList<InputEvent>{TextInputEvent{QStringLiteral("Bonjour, « Hélène » !")},
                                 KeyInput{QStringLiteral("backspace"), {}}, KeyInput{QStringLiteral("enter"), {}}}));
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(RemotePage, AViewOnlySessionSaysSoAndSendsNothing) {
    ViewerScene scene(true);
    // The title is awaited because this side learns that the session is view-only after the
    // helper's answer.
    ASSERT_TRUE(waitUntil([&] {
        return scene.window->text(QStringLiteral("remoteTitle")) == QStringLiteral("PC d’Hélène (écran seul)");
    }));
    ASSERT_TRUE(waitUntil([&] { return scene.view->videoWidth() > 0; }, 10s));
    QQuickWindow* w = &scene.window->window();
    // waitInput() cannot be used here, since no hover is meant to arrive and it would run to its
    // time limit. The video is awaited instead, then half a second is left for input that should
    // not come.
    QTest::mouseClick(w, Qt::LeftButton, {}, scene.at(0.5, 0.5), 20);
    QTest::mouseMove(w, scene.at(0.2, 0.2), 20);
    QTest::keyClick(w, Qt::Key_A);
    spinFor(500ms);
    EXPECT_TRUE(scene.host->events.isEmpty());
    EXPECT_EQ(tools(*scene.window),
              (QStringList{QStringLiteral("Plein écran"), QStringLiteral("Terminer la session")}));
}

namespace {

const QString accountEmail = QStringLiteral("helene@example.org");
const QString accountPassword = QStringLiteral("un mot de passe sûr");

// A device of the account that keeps the lock-screen secrets it is given
// (this facade only: they stand for a user's typing in a test).
class DeviceHost : public InputHost {
public:
    // The secret is noted before the base class answers, so it is recorded whatever the result. It
    // is taken by value, so the coroutine keeps its own copy across the suspension.
    QCoro::Task<bool> unlock(QString secret) override {
        secrets << secret;
        co_return co_await InputHost::unlock(secret);
    }
    QStringList secrets;
};

// This PC controlling another device of its account, the remote page shown.
struct AccountScene {
    // Both devices sign in to the same account, so the connection starts from the device list, and
    // nobody has to accept a request on the helper.
    explicit AccountScene(const std::function<void(DeviceHost&)>& prepare) {
        auto facade = std::make_unique<DeviceHost>();
        // The test sets the host's state before the helper is built, so the viewer never sees it
        // with default values first.
        prepare(*facade);
        host = facade.get();
        helper = std::make_unique<Copy>(server.url(), QStringLiteral("PC d’Hélène"), QStringList{},
                                        std::function<void(AppControllerOptions&)>{}, std::move(facade));
        EXPECT_TRUE(me.waitOnline());
        EXPECT_TRUE(helper->waitOnline());
        runTask(me->signIn(accountEmail, accountPassword, std::nullopt, true));
        runTask((*helper)->signIn(accountEmail, accountPassword, std::nullopt, false));
        // Finds the helper in this PC's device list, and only if it is online. It returns a copy,
        // as the list may change between two calls.
        const auto device = [&]() -> std::optional<RemoteDevice> {
            for (const RemoteDevice& d : me->devices())
                if (d.id == helper->id() && d.online)
                    return d;
            return std::nullopt;
        };
        EXPECT_TRUE(waitUntil([&] { return device().has_value(); }, 10s));
        window = std::make_unique<ShellWindow>(*me, false, QSize(720, 640));
        me->connectToDevice(*device());
        page = window->wait(QStringLiteral("remotePage"));
        // The view is searched for by type, because the video box that ViewerScene goes through is
        // absent while a locked device shows its unlock panel.
        view = page->findChild<RemoteView*>();
        // The tests below use controls() without checking it, so the scene is ready only once it
        // exists and has its clipboard. The order of the two conditions protects the call on a
        // null pointer.
        EXPECT_TRUE(waitUntil([&] { return view->controls() && view->controls()->clipboard(); }, 15s));
    }
    ~AccountScene() {
        runTask(me->endSession());
        waitUntil([&] { return !me->session() && !(*helper)->session(); });
        spinFor(100ms);
    }

    // The device menu's entry with that text, the menu opened first.
    QQuickItem* entry(const QString& text) {
        // The menu button is clicked only if the menu is not open yet, so entry() can be called
        // several times in a row without closing it.
        if (!window->find(QStringLiteral("deviceEntry0")))
            window->click(QStringLiteral("deviceMenuButton"));
        window->wait(QStringLiteral("deviceEntry0"));
        // Goes through up to twelve numbered entries and steps over numbers that have no item.
        // When no text matches, the result is null, with the menu left open.
        for (int i = 0; i < 12; ++i)
            if (QQuickItem* item = window->find(QStringLiteral("deviceEntry%1").arg(i)))
                if (item->property("text").toString() == text)
                    return item;
        return nullptr;
    }
    void closeMenu() {
        window->key(Qt::Key_Escape);
        // Waits until the popup is really gone, since an open menu would receive the next click in
        // place of the page.
        waitUntil([&] { return window->openPopups() == 0; });
    }

    LocalServer server;
    LinuxCopy me{server.url()};
    DeviceHost* host = nullptr;
    std::unique_ptr<Copy> helper;
    std::unique_ptr<ShellWindow> window;
    QQuickItem* page = nullptr;
    RemoteView* view = nullptr;
};

QStringList entryTexts(AccountScene& scene) {
    QStringList out;
    // Called only to open the menu; the entry it returns is of no use here.
    scene.entry(QString());
    for (int i = 0; i < 12; ++i)
        if (QQuickItem* item = scene.window->find(QStringLiteral("deviceEntry%1").arg(i)))
            out << item->property("text").toString();
    return out;
}

} // namespace

TEST(RemotePage, TheDeviceMenuFollowsTheHostsState) {
    QmlWarnings warnings;
    AccountScene scene([](DeviceHost& host) {
        host.screenList = {{QStringLiteral("0"), QStringLiteral("Écran 1")},
                           {QStringLiteral("1"), QStringLiteral("Écran 2")}};
        // This choice is what makes the first screen the checked one when the menu opens.
        host.selectedScreen = QStringLiteral("0");
        host.privacyResult = false; // this PC's cover cannot hide it from capture
    });
    EXPECT_EQ(tools(*scene.window),
              (QStringList{QStringLiteral("Clic droit au prochain appui"), QStringLiteral("Écrire du texte"),
                           QStringLiteral("Envoyer des fichiers"), QStringLiteral("Options de l’appareil"),
                           QStringLiteral("Plein écran"), QStringLiteral("Terminer la session")}));
    // A Linux PC: no lock entry.
    EXPECT_EQ(entryTexts(scene), (QStringList{QStringLiteral("Écran 1"), QStringLiteral("Écran 2"),
                                              QStringLiteral("Masquer l’écran du PC"),
                                              QStringLiteral("Bloquer le clavier et la souris sur place"), QString(),
                                              QStringLiteral("Redémarrer"), QStringLiteral("Éteindre")}));
    EXPECT_TRUE(scene.entry(QStringLiteral("Écran 1"))->property("checked").toBool());

    // Another screen: checked once the host captures it.
    scene.window->click(scene.entry(QStringLiteral("Écran 2")));
    ASSERT_TRUE(waitUntil([&] { return scene.view->controls()->screen() == QStringLiteral("1"); }));
    // The check mark must have moved, not been added: the screens exclude one another.
    EXPECT_TRUE(scene.entry(QStringLiteral("Écran 2"))->property("checked").toBool());
    EXPECT_FALSE(scene.entry(QStringLiteral("Écran 1"))->property("checked").toBool());

    // The host refuses the cover: the entry stays unchecked and a notice says why.
    scene.window->click(scene.entry(QStringLiteral("Masquer l’écran du PC")));
    // The notice shows that the refusal has come back. Without this wait, an unchecked entry might
    // only mean that the answer was still on its way.
    ASSERT_TRUE(
        waitUntil([&] { return scene.me.notices.contains(QStringLiteral("Ce PC ne peut pas masquer son écran.")); }));
    EXPECT_FALSE(scene.entry(QStringLiteral("Masquer l’écran du PC"))->property("checked").toBool());

    // It blocks its input: checked, and the tool shows it.
    const QString block = QStringLiteral("Bloquer le clavier et la souris sur place");
    scene.window->click(scene.entry(block));
    ASSERT_TRUE(waitUntil([&] { return scene.view->controls()->blocked() == true; }));
    EXPECT_TRUE(scene.entry(block)->property("checked").toBool());
    // The menu is closed so that the state can be read from its button alone, whose icon changes
    // while the input is blocked.
    scene.closeMenu();
    EXPECT_EQ(scene.window->find(QStringLiteral("deviceMenuButton"))->property("iconName").toString(),
              QStringLiteral("slash-circle"));
    // The same entry lifts the block, since choosing it again asks for the opposite state.
    scene.window->click(scene.entry(block));
    ASSERT_TRUE(waitUntil([&] { return scene.view->controls()->blocked() == false; }));

    // Restarting asks first, with the Linux text; only Confirmer reaches the host.
    scene.window->click(scene.entry(QStringLiteral("Redémarrer")));
    QQuickItem* dialog = scene.window->wait(QStringLiteral("dialogText"));
    EXPECT_EQ(dialog->property("text").toString(),
              QStringLiteral("La session sera coupée. Il reviendra en ligne une fois démarré."));
    EXPECT_EQ(scene.window->text(QStringLiteral("dialogTitle")), QStringLiteral("Redémarrer le PC ?"));
    // The first button closes the dialog without doing anything; the counts at the end show that
    // no restart reached the host.
    scene.window->click(QStringLiteral("firstButton"));
    ASSERT_TRUE(waitUntil([&] { return scene.window->openPopups() == 0; }));
    scene.window->click(scene.entry(QStringLiteral("Éteindre")));
    scene.window->wait(QStringLiteral("dialogText"));
    scene.window->click(QStringLiteral("secondButton"));
    // Counting the bare name takes in calls with any argument. One call in all and one
    // "runPowerAction shutdown" together mean that the confirmed shutdown was the only power
    // action.
    ASSERT_TRUE(waitUntil([&] { return scene.host->count(QStringLiteral("runPowerAction")) > 0; }));
    spinFor(200ms);
    EXPECT_EQ(scene.host->count(QStringLiteral("runPowerAction")), 1);
    EXPECT_EQ(scene.host->count(QStringLiteral("runPowerAction shutdown")), 1);
    EXPECT_EQ(scene.host->count(QStringLiteral("selectScreen 1")), 1);
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(RemotePage, TheUnlockPanelSendsADrawnPatternOnce) {
    QmlWarnings warnings;
    // The host is set up as a locked Android phone, so the page must open on the unlock panel in
    // place of the image.
    AccountScene scene([](DeviceHost& host) {
        host.platform = QStringLiteral("android");
        host.desktop = false;
        host.lock = LockState{true, false, true, true};
    });
    QQuickItem* panel = scene.window->wait(QStringLiteral("unlockPanel"));
    EXPECT_EQ(scene.window->text(QStringLiteral("unlockText")),
              QStringLiteral("Choisissez ce que cet appareil demande."));
    EXPECT_FALSE(scene.window->find(QStringLiteral("remoteVideoBox")));

    // A PIN takes digits only; the phone offers its pattern too.
    QQuickItem* field = scene.window->wait(QStringLiteral("input"), panel);
    EXPECT_TRUE(field->hasActiveFocus());
    scene.window->type(field, QStringLiteral("12a3"));
    // The letter is dropped and the digits on both sides of it close up.
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("123"));
    scene.window->click(QStringLiteral("patternChip"));
    // Changing to the pattern empties the field, so digits typed for a PIN are not left behind.
    EXPECT_EQ(field->property("text").toString(), QString());
    QQuickItem* pad = scene.window->wait(QStringLiteral("patternPad"));
    EXPECT_EQ(pad->width(), 216);
    EXPECT_EQ(scene.window->text(QStringLiteral("patternStatus")), QStringLiteral("Dessinez le schéma."));

    QQuickWindow* w = &scene.window->window();
    // Dots are numbered from 0 to 8, row by row from the top left. The centre is given in the
    // pad's own coordinates, so it is mapped to the window for the mouse.
    const auto dot = [&](int n) { return pad->mapToScene(ui::pattern::centre(n)).toPoint(); };
    // One stroke: press on the first dot, move through the others, release on the last. mid(1)
    // skips the first dot, where the button is already down. The pause lets the status text
    // follow.
    const auto draw = [&](const QList<int>& through) {
        QTest::mousePress(w, Qt::LeftButton, {}, dot(through.first()));
        for (int n : through.mid(1))
            QTest::mouseMove(w, dot(n), 10);
        QTest::mouseRelease(w, Qt::LeftButton, {}, dot(through.last()), 10);
        spinFor(50ms);
    };

    // Three dots are refused, and the button then sends nothing.
    draw({0, 1, 2});
    EXPECT_EQ(scene.window->text(QStringLiteral("patternStatus")), QStringLiteral("Reliez au moins 4 points."));
    // Only the theme's error colour tells this text apart from an ordinary hint.
    EXPECT_EQ(scene.window->find(QStringLiteral("patternStatus"))->property("color").value<QColor>(),
              ui::Theme().error());
    scene.window->click(QStringLiteral("unlockButton"));
    EXPECT_FALSE(scene.view->unlocking());

    // Jumps from corner to corner take the dots between: 1 2 3 6 9 8 7.
    draw({0, 2, 8, 6});
    // The stroke names four dots and passes three more: 1 between 0 and 2, 5 between 2 and 8, 7
    // between 8 and 6. The secret counts dots from 1, so 0 1 2 5 8 7 6 becomes "1236987".
    EXPECT_EQ(scene.window->text(QStringLiteral("patternStatus")),
              QStringLiteral("7 points reliés. Redessinez pour corriger."));
    scene.window->click(QStringLiteral("unlockButton"));
    // Either sign will do, because the attempt may start and finish between two looks at
    // unlocking().
    EXPECT_TRUE(waitUntil([&] { return scene.view->unlocking() || !scene.host->secrets.isEmpty(); }));
    // A second click straight after the first must not send the pattern again. The pause below
    // leaves time for a second secret to arrive before the list is compared.
    scene.window->click(QStringLiteral("unlockButton"));
    ASSERT_TRUE(waitUntil([&] { return !scene.host->secrets.isEmpty(); }));
    spinFor(300ms);
    EXPECT_EQ(scene.host->secrets, QStringList{QStringLiteral("1236987")});
    // Sent: the pad is blank again.
    EXPECT_EQ(scene.window->text(QStringLiteral("patternStatus")), QStringLiteral("Dessinez le schéma."));
    EXPECT_EQ(pad->property("count").toInt(), 0);
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(RemotePage, TheTransferBarShowsQueuedFilesUpTo100PercentAndCancelsBothWays) {
    QmlWarnings warnings;
    AccountScene scene([](DeviceHost&) {});
    QTemporaryDir folder;
    // Files can be queued only once the other side is ready to receive them.
    ASSERT_TRUE(waitUntil([&] { return scene.me->session()->transfers->peerReady(); }));
    auto* rows = scene.page->findChild<ui::FileTransferRows*>();
    ASSERT_TRUE(rows);
    QStringList seen;
    // The bar changes too quickly to be read from the window at each step, so its rows are noted
    // at each change signal.
    QObject::connect(rows, &ui::FileTransferRows::changed, rows, [&] {
        for (const QVariant& row : rows->rows()) {
            const QVariantMap map = row.toMap();
            const QString line =
                map[QStringLiteral("name")].toString() + QLatin1Char(' ') + map[QStringLiteral("percent")].toString();
            // Repeats are skipped, as a change signal may come without a new name or percentage.
            if (seen.isEmpty() || seen.last() != line)
                seen << line;
        }
    });
    // Four files in one call, so the queue shrinks from "encore 3" on the first to no count on the
    // last. The last is empty, to show that it goes through without a percentage.
    scene.me->session()->transfers->sendAll(filesIn(folder, {{QStringLiteral("un.bin"), 300 * 1024},
                                                             {QStringLiteral("deux.bin"), 300 * 1024},
                                                             {QStringLiteral("trois.bin"), 300 * 1024},
                                                             {QStringLiteral("vide.txt"), 0}}));
    // The empty file counts as well: four files, four saves on the host.
    ASSERT_TRUE(waitUntil([&] { return scene.host->count(QStringLiteral("saveToDownloads")) == 4; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return rows->rows().isEmpty(); }));
    // Put together once so that a failed check prints the whole sequence that was seen.
    const std::string all = seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("un.bin (encore 3) 0 %"))) << all;
    EXPECT_TRUE(seen.contains(QStringLiteral("un.bin (encore 3) 100 %"))) << all;
    EXPECT_TRUE(seen.contains(QStringLiteral("deux.bin (encore 2) 100 %"))) << all;
    EXPECT_TRUE(seen.contains(QStringLiteral("trois.bin (encore 1) 100 %"))) << all;
    // An empty file has no percentage to show.
    EXPECT_TRUE(seen.contains(QStringLiteral("vide.txt "))) << all;
    // No transfer: no room taken.
    EXPECT_EQ(scene.window->find(QStringLiteral("transferBar")), nullptr);

    // Annuler on each row: a large file each way stops, and its row goes.
    scene.me->session()->transfers->sendAll(filesIn(folder, {{QStringLiteral("grand.iso"), longTransferSize()}}));
    (*scene.helper)->session()->transfers->sendAll(filesIn(folder, {{QStringLiteral("reçu.iso"), longTransferSize()}}));
    // Both rows are awaited before anything is cancelled, which shows that one transfer each way
    // can run at the same time.
    QQuickItem* outgoing = scene.window->wait(QStringLiteral("outgoingRow"));
    QQuickItem* incoming = scene.window->wait(QStringLiteral("incomingRow"));
    // The search is kept to one row, since both have an item of this name; the same goes for the
    // cancel buttons below.
    EXPECT_EQ(scene.window->text(QStringLiteral("transferName"), incoming), QStringLiteral("reçu.iso"));
    scene.window->click(scene.window->find(QStringLiteral("transferCancel"), outgoing));
    ASSERT_TRUE(waitUntil([&] { return !scene.window->find(QStringLiteral("outgoingRow")); }, 10s));
    // The incoming row is looked up again, because the bar has changed since the outgoing one
    // went.
    scene.window->click(
        scene.window->wait(QStringLiteral("transferCancel"), scene.window->wait(QStringLiteral("incomingRow"))));
    ASSERT_TRUE(waitUntil([&] { return !scene.window->find(QStringLiteral("transferBar")); }, 10s));
    EXPECT_FALSE(scene.me->session()->transfers->incoming());
    spinFor(300ms);
    // Still the four saves of the first batch: the cancelled "grand.iso" was not saved on the
    // host, even after the extra 300 ms.
    EXPECT_EQ(scene.host->count(QStringLiteral("saveToDownloads")), 4);
    EXPECT_EQ(warnings.take(), QStringList());
}
