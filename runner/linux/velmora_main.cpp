// The runner `velmora`, Linux edition: one copy per user, the main window
// with the application in it, the tray, and the runner channels.

#include "runner/linux/command_line.h"
#include "runner/linux/main_window.h"
#include "runner/linux/single_instance.h"

#include <QApplication>
#include <QDir>

#include <chrono>
#include <cstdio>

using namespace velmora;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The settings live in ~/.local/share/velmora.
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const RunnerArguments options = readRunnerArguments(arguments);
    if (options.predecessor)
        waitForProcessEnd(*options.predecessor, std::chrono::seconds(15));

    const QString executable = QCoreApplication::applicationFilePath();
    SingleInstance instance(SingleInstance::defaultFolder(), executable);
    if (!instance.claim()) {
        // Another copy runs: it shows its window when it is this installation.
        instance.askFirstCopy();
        return 0;
    }

    MainWindow::Options window;
    window.library = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/libapp.so"));
    window.arguments = arguments;
    window.minimized = options.minimized;
    window.system.executable = executable;
    MainWindow main(window);
    instance.onActivate([&main] { main.showAndRaise(); });
    if (!main.create()) {
        std::fprintf(stderr, "%s\n", main.error().toUtf8().constData());
        return 1;
    }
    return app.exec();
}
