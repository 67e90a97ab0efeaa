#pragma once

// The start-up of the application: what is created, in which order, and what
// is awaited before the first screen shows. The entry point of the `app`
// library (ui/app_entry.cpp) runs it with the runner's engine.

#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace orvane {
class Messenger;
}

namespace velmora {

class AppController;
class HostPlatform;
class Settings;

// Everything the start-up builds; lives as long as the process, and lets go
// of the shell first, then the controller, the settings and the facade.
class Application : public QObject {
public:
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    std::unique_ptr<HostPlatform> hostPlatform;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppController> controller;
    std::shared_ptr<void> shell; // whatever the shell needs kept alive
};

struct StartOptions {
    // Builds the facade from the messenger; default: this build's edition.
    std::function<std::unique_ptr<HostPlatform>(const orvane::Messenger&)> makeHostPlatform;
    // Shows the shell for the controller and returns what keeps it alive.
    std::function<std::shared_ptr<void>(AppController&)> showShell;
    // Deletes what a previous update left; default: beside the running program.
    std::function<QCoro::Task<>()> removeOldFiles;
};

// Steps 2 to 9 of the start-up (step 1, the UI toolkit's bindings, is the
// entry's). Raises when the settings cannot be loaded; `application` holds
// what was built so far either way.
QCoro::Task<> startApplication(Application& application, const orvane::Messenger& messenger, StartOptions options);

} // namespace velmora
