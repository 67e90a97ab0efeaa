// The remote page on a real window under Xvfb: this PC (Linux edition) is
// the viewer of a device whose facade captures the same private display and
// records the input it is given, both against the real velmora-serveur.

#include "tests/ui/qml_warnings.h"
#include "tests/ui/ui_support.h"

#include "session/input_event.h"
#include "tests/support/recording_host.h"
#include "ui/remote_view.h"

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
        constraints = {
            {QStringLiteral("video"),
             QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}},
                         {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}}};
    }
    void inject(const InputEvent& event) override { events << event; }
    QList<InputEvent> events;
};

// This PC viewing the helper, the remote page shown.
struct ViewerScene {
    explicit ViewerScene(bool viewOnly = false) {
        auto facade = std::make_unique<InputHost>();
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
        waitingText = window->text(QStringLiteral("remoteWaitingPeer"));
        runTask((*helper)->acceptIncoming(viewOnly));
        box = window->wait(QStringLiteral("remoteVideoBox"));
        view = box->property("view").value<RemoteView*>();
    }
    ~ViewerScene() {
        runTask(me->endSession());
        waitUntil([&] { return !me->session() && !(*helper)->session(); });
        spinFor(100ms);
    }

    QPoint at(double fx, double fy) const {
        return box->mapToScene(QPointF(fx * box->width(), fy * box->height())).toPoint();
    }
    // The host's input channel is open once a hover reaches it.
    bool waitInput() {
        return waitUntil([&] {
            QTest::mouseMove(&window->window(), at(0.5, 0.5), 20);
            return !host->events.isEmpty();
        });
    }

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
    QList<PointerInput> out;
    for (const InputEvent& event : events)
        if (auto* pointer = std::get_if<PointerInput>(&event); pointer && pointer->action != PointerAction::move)
            out << *pointer;
    return out;
}

} // namespace

TEST(RemotePage, TheBoxTakesTheShapeOfTheImageAsSeenUpright) {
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
    const double ratio = double(scene.view->videoWidth()) / scene.view->videoHeight();
    EXPECT_NEAR(scene.box->width() / scene.box->height(), ratio, 0.01);
    EXPECT_TRUE(qFuzzyCompare(scene.box->width(), area->width()) || qFuzzyCompare(scene.box->height(), area->height()));
    EXPECT_TRUE(scene.box->hasActiveFocus());

    ASSERT_TRUE(scene.waitInput());
    QQuickWindow* w = &scene.window->window();

    // A click at a quarter across and three quarters down: down and up there, with the left button.
    scene.host->events.clear();
    QTest::mouseClick(w, Qt::LeftButton, {}, scene.at(0.25, 0.75), 20);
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
    EXPECT_FALSE(scene.view->rightClickNext());

    // After a move, moves 5 ms apart (by their time stamps) pass one in four; wheel steps all pass.
    QTest::mouseMove(w, scene.at(0.05, 0.5), 100);
    ASSERT_TRUE(waitUntil([&] { return !scene.host->events.isEmpty(); }));
    spinFor(100ms);
    scene.host->events.clear();
    for (int i = 0; i < 8; ++i)
        QTest::mouseMove(w, scene.at(0.1 + 0.05 * i, 0.5), 5);
    for (int i = 0; i < 3; ++i) {
        const QPointF at = scene.at(0.5, 0.5);
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &wheel);
    }
    QTest::keyClick(w, Qt::Key_Tab);
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return scene.host->events.size() >= 7; }));
    spinFor(200ms);
    int moves = 0, wheels = 0;
    QList<KeyInput> keys;
    for (const InputEvent& event : scene.host->events) {
        if (std::holds_alternative<PointerInput>(event))
            ++moves;
        else if (auto* wheel = std::get_if<WheelInput>(&event)) {
            ++wheels;
            EXPECT_DOUBLE_EQ(wheel->delta, 1.2);
            EXPECT_NEAR(wheel->x, 0.5, 0.01);
        } else if (auto* key = std::get_if<KeyInput>(&event))
            keys << *key;
    }
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(wheels, 3);
    EXPECT_EQ(keys, (QList<KeyInput>{{QStringLiteral("tab"), {}}, {QStringLiteral("c"), {KeyModifier::ctrl}}}));
    // Tab stayed on the image.
    EXPECT_TRUE(scene.box->hasActiveFocus());
    EXPECT_EQ(warnings.take(), QStringList());
}

// The tips of the tools shown, left to right.
QStringList tools(ShellWindow& window) {
    QStringList out;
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
    EXPECT_EQ(tools(*scene.window),
              (QStringList{QStringLiteral("Clic droit au prochain appui"), QStringLiteral("Écrire du texte"),
                           QStringLiteral("Envoyer des fichiers"), QStringLiteral("Terminer la session")}));

    // The right-click toggle follows the view.
    scene.window->click(QStringLiteral("remoteRightClick"));
    EXPECT_TRUE(scene.view->rightClickNext());
    EXPECT_TRUE(scene.window->find(QStringLiteral("remoteRightClick"))->property("checked").toBool());

    // The text bar: Enter sends the whole text and empties the field, an empty field sends nothing.
    EXPECT_FALSE(scene.window->find(QStringLiteral("remoteTextBar")));
    scene.window->click(QStringLiteral("remoteTextTool"));
    QQuickItem* field =
        scene.window->wait(QStringLiteral("input"), scene.window->wait(QStringLiteral("remoteTextField")));
    scene.host->events.clear();
    scene.window->type(field, QStringLiteral("Bonjour, « Hélène » !"));
    scene.window->key(Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), QString());
    scene.window->click(QStringLiteral("remoteTextSend"));
    scene.window->click(QStringLiteral("remoteBackspace"));
    scene.window->click(QStringLiteral("remoteEnter"));
    ASSERT_TRUE(waitUntil([&] { return scene.host->events.size() >= 3; }));
    spinFor(200ms);
    QList<InputEvent> sent;
    for (const InputEvent& event : scene.host->events)
        if (!std::holds_alternative<PointerInput>(event))
            sent << event;
    EXPECT_EQ(sent,
              (QList<InputEvent>{TextInputEvent{QStringLiteral("Bonjour, « Hélène » !")},
                                 KeyInput{QStringLiteral("backspace"), {}}, KeyInput{QStringLiteral("enter"), {}}}));
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(RemotePage, AViewOnlySessionSaysSoAndSendsNothing) {
    ViewerScene scene(true);
    ASSERT_TRUE(waitUntil([&] {
        return scene.window->text(QStringLiteral("remoteTitle")) == QStringLiteral("PC d’Hélène (écran seul)");
    }));
    ASSERT_TRUE(waitUntil([&] { return scene.view->videoWidth() > 0; }, 10s));
    QQuickWindow* w = &scene.window->window();
    QTest::mouseClick(w, Qt::LeftButton, {}, scene.at(0.5, 0.5), 20);
    QTest::mouseMove(w, scene.at(0.2, 0.2), 20);
    QTest::keyClick(w, Qt::Key_A);
    spinFor(500ms);
    EXPECT_TRUE(scene.host->events.isEmpty());
    EXPECT_EQ(tools(*scene.window), QStringList{QStringLiteral("Terminer la session")});
}
