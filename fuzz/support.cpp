#include "fuzz/support.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "velmora-fuzz";
    static char* argv[] = {name, nullptr};
    qInstallMessageHandler(quiet);
    new QCoreApplication(argc, argv); // lives as long as the process
}

void settle(int maxRounds) {
    // The application object and the network threads are never torn down: at exit, the global
    // destructors of Qt and of what it started meanwhile would run under those threads (or wait on
    // them for ever). Registered once work has started, this runs before them and ends the process.
    static const bool quickExit = [] { return std::atexit([] { std::_Exit(0); }) == 0; }();
    (void)quickExit;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    int idle = 0;
    for (int round = 0; round < maxRounds && idle < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
}

void fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "fuzz: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

std::vector<std::string_view> lines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> out;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace velmora::fuzz
