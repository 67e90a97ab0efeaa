// The main of every Linux test executable: starts what the tests declared
// they need, owns the application object, then runs GoogleTest — or, with
// --velmora-child NAME, runs a registered child entry instead.

#include "tests/support/processes.h"
#include "tests/support/test_needs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

using namespace velmora::test;

// Read by the sanitizer runtimes before main.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0";
}
extern "C" const char* __lsan_default_options() {
    return "suppressions=" VELMORA_SOURCE_DIR "/tests/support/lsan.supp:print_suppressions=0";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

namespace {

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    if (needs("core"))
        return std::make_unique<QCoreApplication>(argc, argv);
    if (needs("widgets"))
        return std::make_unique<QApplication>(argc, argv);
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    setenv("VELMORA_BINARY_DIR", VELMORA_BINARY_DIR, 0);
    setenv("QT_LOGGING_RULES", "velmora.debug=true", 0);
    if (argc >= 3 && std::strcmp(argv[1], "--velmora-child") == 0) {
        const ChildMain* entry = findChild(argv[2]);
        if (!entry) {
            std::cerr << "unknown child entry " << argv[2] << "\n";
            return 120;
        }
        std::vector<std::string> args(argv + 3, argv + argc);
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int appArgc = 1;
        auto app = makeApplication(appArgc, argv);
        return (*entry)(args);
    }

    ::testing::InitGoogleMock(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);

    std::optional<XvfbDisplay> display;
    std::optional<PulseServer> pulse;
    if (!listing) {
        if (needs("xvfb")) {
            display.emplace();
            setenv("DISPLAY", display->name().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        if (needs("pulse")) {
            pulse.emplace();
            setenv("PULSE_SERVER", pulse->serverAddress().c_str(), 1);
            setenv("PULSE_SINK", PulseServer::sinkName, 1);
        }
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    auto app = makeApplication(argc, argv);
    int result = RUN_ALL_TESTS();
    // Objects handed to deleteLater by the last tests go now, not as leaks.
    // Qt's HTTP thread takes apart a finished request's objects in steps of
    // its own: stopped in between (by the manager's end, with the
    // application's), it leaks them, so it is given longer on a loaded machine.
    bool network = false;
    for (QObject* child : app->children())
        network = network || child->inherits("QNetworkAccessManager");
    const QDeadlineTimer settled(network ? 300 : 0);
    for (int i = 0; i < 5 || !settled.hasExpired(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!settled.hasExpired())
            QThread::msleep(10);
    }
    app.reset();
    return result;
}
