// The runner `velmora`, Linux edition: one copy per user, the main window
// with the application in it, the tray, and the runner channels.

#include "runner/linux/command_line.h"
#include "runner/linux/main_window.h"
#include "runner/linux/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace velmora;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (a logout, `kill`), SIGINT (Ctrl+C) and SIGHUP end the program the
// way "Quitter" does, so that the speakers, the cover and the input come back.
void quitOnSignals(std::function<void()> quit) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace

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
    quitOnSignals([&main] { main.quit(); });
    if (!main.create()) {
        std::fprintf(stderr, "%s\n", main.error().toUtf8().constData());
        return 1;
    }
    return app.exec();
}
