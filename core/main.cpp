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
    prepareMedia();
    application.hostPlatform =
        options.makeHostPlatform ? options.makeHostPlatform(messenger) : HostPlatform::current(messenger);
    HostPlatform& host = *application.hostPlatform;

    application.settings = co_await Settings::load(host);
    Settings& settings = *application.settings;

    // The runner's answer may be missing: the facade reads that as an empty list.
    const QStringList macs = co_await host.macs();
    application.controller = std::make_unique<AppController>(settings, host, macs);

    if (options.showShell)
        application.shell = options.showShell(*application.controller);

    if (options.removeOldFiles)
        spawn(options.removeOldFiles(), QStringLiteral("Mise à jour"));
    else
        spawn(removeOldFiles(runningLayout()), QStringLiteral("Mise à jour"));

    // Opening at start is offered once; after that the user's choice rules. A
    // refusal is left for the next start to try again rather than ending this one.
    if (!settings.startupChosen()) {
        try {
            co_await host.setOpensAtStartup(true);
            co_await settings.setStartupChosen();
        } catch (...) {
            logFailure(QStringLiteral("Démarrage"), std::current_exception());
        }
    }
}

} // namespace velmora
