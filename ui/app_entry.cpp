// The entry point of the `app` library, called by the runner with its engine.

#include "base/async.h"
#include "base/log.h"
#include "core/main.h"
#include "orvane/engine.h"
#include "ui/shell.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace velmora;

namespace {

// A coroutine that holds both references across its suspension, so the engine and the application
// must outlive it.
QCoro::Task<> start(orvane::Engine& engine, Application& application) {
    StartOptions options;
    options.showShell = [&engine](AppController& controller) -> std::shared_ptr<void> {
        auto shell = std::make_shared<ui::Shell>(engine.qmlEngine(), engine.window(), controller, engine.dark());
        // The callback holds the shell weakly: a shared pointer here would keep it alive as long
        // as the engine keeps the callback. Once the shell is gone, lock gives null and a theme
        // change does nothing.
        engine.onDarkChanged([weak = std::weak_ptr<ui::Shell>(shell)](bool dark) {
            if (const auto shell = weak.lock())
                shell->setDark(dark);
        });
        return shell;
    };
    try {
        co_await startApplication(application, engine.messenger(), std::move(options));
    } catch (...) {
        const QString why = describeException(std::current_exception());
        std::fprintf(stderr, "Velmora ne peut pas démarrer : %s\n", why.toUtf8().constData());
        // Ends the running event loop with code 1. Called before the loop runs, exit would have no
        // effect.
        QCoreApplication::exit(1);
    }
}

} // namespace

extern "C" Q_DECL_EXPORT int velmora_app_main(orvane::Engine* engine, int argc, const char* const* argv) {
    static_assert(std::is_same_v<decltype(&velmora_app_main), orvane::AppEntry>);
    if (!engine)
        return 1;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    ui::prepareEngine(engine->qmlEngine());
    // The start-up runs on the event loop, so that its failure can end the loop.
    auto* application = new Application(&engine->qmlEngine());
    application->setObjectName(QStringLiteral("velmora-application"));
    // The QPointer turns null if the application is destroyed earlier, and deleting null does
    // nothing, so it is not deleted twice.
    engine->onStop([application = QPointer<Application>(application)] { delete application.data(); });
    // With the application as context, the timer's call is dropped if the application is deleted
    // first.
    QTimer::singleShot(0, application, [engine, application] { spawn(start(*engine, *application)); });
    return 0;
}
