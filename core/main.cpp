#include "core/main.h"

#include "base/async.h"
#include "base/log.h"
#include "core/app_controller.h"
#include "core/settings.h"
#include "platform/host_platform.h"
#include "platform/update_install.h"
#include "session/media_setup.h"

namespace velmora {

Application::Application(QObject* parent) : QObject(parent) {}

Application::~Application() {
    shell.reset();
    controller.reset();
    settings.reset();
    hostPlatform.reset();
}

QCoro::Task<> startApplication(Application& application, const orvane::Messenger& messenger, StartOptions options) {
    // The program may end during any wait: then nothing is left to start.
    const Alive alive(&application);
    prepareMedia();
    application.hostPlatform =
        options.makeHostPlatform ? options.makeHostPlatform(messenger) : HostPlatform::current(messenger);
    HostPlatform& host = *application.hostPlatform;

    auto settings = co_await Settings::load(host);
    if (!alive)
        co_return;
    application.settings = std::move(settings);

    // The runner's answer may be missing: the facade reads that as an empty list.
    const QStringList macs = co_await host.macs();
    if (!alive)
        co_return;
    application.controller = std::make_unique<AppController>(*application.settings, host, macs);

    if (options.showShell)
        application.shell = options.showShell(*application.controller);

    if (options.removeOldFiles)
        spawn(options.removeOldFiles(), QStringLiteral("Mise à jour"));
    else
        spawn(removeOldFiles(runningLayout()), QStringLiteral("Mise à jour"));

    // Opening at start is offered once; after that the user's choice rules. A
    // refusal is left for the next start to try again rather than ending this one.
    if (!application.settings->startupChosen()) {
        try {
            co_await host.setOpensAtStartup(true);
            if (alive)
                co_await application.settings->setStartupChosen();
        } catch (...) {
            logFailure(QStringLiteral("Démarrage"), std::current_exception());
        }
    }
}

} // namespace velmora
