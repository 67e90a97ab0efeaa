// The main window over its whole monitor and back, on a real X display with
// two monitors and a window manager (openbox) that honours the full-screen state.
#include "tests/platform/x11_monitors.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"
#include "tests/ui/ui_support.h"
#include "ui/full_screen.h"

#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace velmora;
using namespace std::chrono_literals;

inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << r.x() << "," << r.y() << " " << r.width() << "×" << r.height();
}

namespace {

const QRect kLeft(0, 0, 640, 720);
const QRect kRight(640, 0, 640, 720);

class FullScreenWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Monitors first: the window manager reads them when it starts.
        monitors = std::make_unique<test::X11Monitors>(std::vector<test::X11Monitors::Monitor>{
            {"gauche", kLeft.x(), kLeft.y(), kLeft.width(), kLeft.height()},
            {"droite", kRight.x(), kRight.y(), kRight.width(), kRight.height()}});
        // Its own home: it keeps settings and a cache there.
        home = std::make_unique<QTemporaryDir>();
        test::Process::Options options;
        options.env = {{"HOME", home->path().toStdString()},
                       {"XDG_CONFIG_HOME", home->filePath(QStringLiteral("config")).toStdString()},
                       {"XDG_CACHE_HOME", home->filePath(QStringLiteral("cache")).toStdString()}};
        manager = test::Process::start({"openbox", "--sm-disable"}, options);
        // Ready once it frames a window.
        QQuickWindow probe;
        probe.setGeometry(10, 10, 100, 80);
        probe.show();
        ASSERT_TRUE(test::waitUntil([&] { return !probe.frameMargins().isNull(); }, 20s)) << "openbox frames nothing";
    }
    static void TearDownTestSuite() {
        manager.stop();
        monitors.reset();
        home.reset();
    }

    // A framed window at this place, shown, as the runner shows its main window.
    std::unique_ptr<QQuickWindow> framed(QRect place) {
        auto w = std::make_unique<QQuickWindow>();
        w->setTitle(QStringLiteral("Velmora"));
        w->setColor(Qt::darkCyan);
        w->setGeometry(place);
        w->show();
        EXPECT_TRUE(test::waitUntil([&] {
            return w->isExposed() && w->geometry() == place && !w->frameMargins().isNull();
        })) << "placed at "
            << ::testing::PrintToString(w->geometry());
        return w;
    }

    static bool covers(QWindow& w, QRect monitor) {
        return test::waitUntil([&] { return w.geometry() == monitor && w.windowStates() == Qt::WindowFullScreen; });
    }

    static inline std::unique_ptr<test::X11Monitors> monitors;
    static inline test::Process manager;
    static inline std::unique_ptr<QTemporaryDir> home;
};

} // namespace

TEST_F(FullScreenWindow, CoversTheMonitorItIsOnAndComesBack) {
    struct Case {
        QRect place, monitor;
    } cases[] = {{{60, 80, 420, 300}, kLeft}, {{800, 120, 400, 280}, kRight}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.monitor));
        auto w = framed(c.place);

        enterFullScreen(w.get(), true);
        EXPECT_TRUE(covers(*w, c.monitor)) << ::testing::PrintToString(w->geometry());
        EXPECT_TRUE(w->frameMargins().isNull());
        // Again: nothing changes, and one exit still restores the first place.
        enterFullScreen(w.get(), true);
        test::spinFor(200ms);
        EXPECT_EQ(w->geometry(), c.monitor);

        exitFullScreen();
        // Framed again: the window manager sets the frame's size after the place.
        EXPECT_TRUE(test::waitUntil([&] {
            return w->geometry() == c.place && w->windowStates() == Qt::WindowNoState && !w->frameMargins().isNull();
        })) << ::testing::PrintToString(w->geometry());

        // Leaving again, with nothing in full screen, leaves the window where it is.
        const QRect moved(c.place.topLeft() + QPoint(20, 30), c.place.size());
        w->setGeometry(moved);
        ASSERT_TRUE(test::waitUntil([&] { return w->geometry() == moved; }));
        exitFullScreen();
        test::spinFor(200ms);
        EXPECT_EQ(w->geometry(), moved);
        EXPECT_EQ(w->windowStates(), Qt::WindowNoState);
    }
}

TEST_F(FullScreenWindow, MaximisedWindowComesBackMaximised) {
    auto w = framed({700, 100, 400, 300});
    w->showMaximized();
    ASSERT_TRUE(test::waitUntil([&] { return w->windowStates() == Qt::WindowMaximized && w->width() > 400; }));
    test::spinFor(200ms);
    const QRect maximised = w->geometry();
    EXPECT_TRUE(kRight.contains(maximised)) << ::testing::PrintToString(maximised);

    enterFullScreen(w.get(), false);
    EXPECT_TRUE(covers(*w, kRight)) << ::testing::PrintToString(w->geometry());

    exitFullScreen();
    EXPECT_TRUE(test::waitUntil([&] { return w->windowStates() == Qt::WindowMaximized && w->geometry() == maximised; }))
        << ::testing::PrintToString(w->geometry());
    // Unmaximising afterwards still finds the old normal place.
    w->showNormal();
    EXPECT_TRUE(test::waitUntil([&] { return w->geometry() == QRect(700, 100, 400, 300); }))
        << ::testing::PrintToString(w->geometry());
}

// The remote page holds one; a page that goes away while in full screen
// (its session ended) puts the window back.
TEST_F(FullScreenWindow, PageGoingAwayInFullScreenRestoresTheWindow) {
    const QRect place(100, 90, 380, 260);
    auto w = framed(place);
    auto page = std::make_unique<FullScreen>();
    page->setWindow(w.get());
    page->exit(); // not in full screen: nothing
    EXPECT_FALSE(page->active());

    page->enter(true);
    EXPECT_TRUE(page->active());
    EXPECT_TRUE(covers(*w, kLeft)) << ::testing::PrintToString(w->geometry());

    page.reset();
    EXPECT_TRUE(test::waitUntil([&] { return w->geometry() == place && w->windowStates() == Qt::WindowNoState; }))
        << ::testing::PrintToString(w->geometry());
}

// The real remote page: its tool makes the window full screen, and the
// session's end, which takes the page away, puts the window back.
TEST_F(FullScreenWindow, TheRemotePageLeavesFullScreenWhenItsSessionEnds) {
    test::LocalServer server;
    test::LinuxCopy me(server.url());
    auto facade = std::make_unique<test::RecordingHost>();
    facade->constraints = {
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}}}}};
    test::Copy helper(server.url(), QStringLiteral("PC d’Hélène"), QStringList{}, {}, std::move(facade));
    ASSERT_TRUE(me.waitOnline() && helper.waitOnline());
    test::ShellWindow shell(*me, false, {560, 420});
    QQuickWindow& w = shell.window();
    ASSERT_TRUE(test::waitUntil([&] { return !w.frameMargins().isNull(); }));
    const QRect place = w.geometry();
    const QRect monitor = kLeft.contains(place.center()) ? kLeft : kRight;

    helper->createCode(false);
    ASSERT_TRUE(test::waitUntil([&] { return helper->code().has_value(); }));
    me->connectWithCode(*helper->code());
    ASSERT_TRUE(test::waitUntil([&] { return helper->incoming().has_value(); }));
    test::runTask(helper->acceptIncoming(false));
    shell.click(QStringLiteral("remoteFullScreen"));
    EXPECT_TRUE(covers(w, monitor)) << ::testing::PrintToString(w.geometry());
    EXPECT_FALSE(shell.find(QStringLiteral("remoteTitle")));

    // The floating tools: at 0.4 of the area's height, kept within it when dragged.
    QQuickItem* area = shell.wait(QStringLiteral("remoteScreen"));
    QQuickItem* tools = shell.wait(QStringLiteral("floatingTools"));
    ASSERT_TRUE(test::waitUntil([&] { return area->height() == monitor.height(); }));
    EXPECT_DOUBLE_EQ(tools->y(), 0.4 * area->height());
    const auto drag = [&](int dy) {
        QQuickItem* handle = shell.wait(QStringLiteral("floatingToolsToggle"));
        const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        QTest::mousePress(&w, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(&w, from + QPoint(0, dy * step / 10), 10);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, from + QPoint(0, dy), 10);
        test::spinFor(50ms);
    };
    drag(2000);
    EXPECT_DOUBLE_EQ(tools->y(), area->height() - 48);
    drag(-2000);
    EXPECT_DOUBLE_EQ(tools->y(), 0);
    drag(100);
    EXPECT_NEAR(tools->y(), 100, 1);
    // A drag is no click: still closed. A click opens the page's tools in the panel, and closes them.
    EXPECT_FALSE(shell.find(QStringLiteral("remoteEndButton")));
    EXPECT_EQ(shell.text(QStringLiteral("floatingToolsToggle")), QStringLiteral("Commandes"));
    shell.click(QStringLiteral("floatingToolsToggle"));
    EXPECT_EQ(shell.text(QStringLiteral("floatingToolsToggle")), QStringLiteral("Masquer les commandes"));
    EXPECT_TRUE(shell.find(QStringLiteral("remoteEndButton"), tools));
    EXPECT_EQ(shell.find(QStringLiteral("remoteFullScreen"), tools)->property("tip").toString(),
              QStringLiteral("Quitter le plein écran"));
    shell.click(QStringLiteral("floatingToolsToggle"));
    EXPECT_FALSE(shell.find(QStringLiteral("remoteEndButton")));

    test::runTask(helper->endSession());
    ASSERT_TRUE(test::waitUntil([&] { return !me->session() && !helper->session(); }));
    EXPECT_TRUE(test::waitUntil([&] { return w.geometry() == place && w.windowStates() == Qt::WindowNoState; }))
        << ::testing::PrintToString(w.geometry()) << " instead of " << ::testing::PrintToString(place);
    test::spinFor(200ms);
}
