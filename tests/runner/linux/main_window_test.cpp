// The main window in this process, with a stand-in application library (the
// real one needs a server and is started by the program tests): what it hands
// the application, and that quitting gives the speakers back on a real
// PulseAudio server.

#include "runner/linux/main_window.h"
#include "runner/linux/speakers_channel.h"

#include "tests/support/task.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

MainWindow::Options options(const QTemporaryDir& dir, QString library) {
    MainWindow::Options o;
    o.library = std::move(library);
    o.arguments = {QStringLiteral("--minimized"), QStringLiteral("deux mots"), QStringLiteral("été")};
    o.minimized = true;
    o.tray = false; // this process has no desktop session
    o.system.autostartFolder = dir.filePath(QStringLiteral("autostart"));
    o.system.inputRecord = dir.filePath(QStringLiteral("input"));
    return o;
}

} // namespace

TEST(RunnerMainWindow, QuitGivesTheSpeakersBackAndTheEntrySeesEveryArgument_WithAStandInApplication) {
    QTemporaryDir dir;
    ASSERT_EQ(speakersSilenced(), false);
    const MainWindow::Options o = options(dir, QStringLiteral(VELMORA_STAND_IN_APP));
    MainWindow window(o);
    ASSERT_TRUE(window.create()) << window.error().toStdString();
    EXPECT_EQ(qApp->property("standInArguments").toStringList(), o.arguments);
    ASSERT_TRUE(test::waitUntil([] { return speakersSilenced() == true; })) << "the stand-in did not mute";
    window.quit();
    EXPECT_EQ(speakersSilenced(), false);
}

TEST(RunnerMainWindow, AMissingApplicationLibraryFailsTheStartAndSaysWhich) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("data/libapp.so"));
    MainWindow window(options(dir, missing));
    EXPECT_FALSE(window.create());
    EXPECT_TRUE(window.error().contains(missing)) << window.error().toStdString();
}
