#pragma once

// What the runner hands the application at start: the QML engine, the main
// window, the messenger its channels are served on, and the system's light
// or dark setting. The runner owns all of it; the application only uses it.
//
// The runner and the application are two binaries, each with its own copy of
// the static parts of the tree, so this is a plain interface (no QObject of
// ours crosses the line) and the entry point is a C function.

#include "orvane/messenger.h"

#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace orvane {

class Engine {
public:
    virtual ~Engine() = default;

    virtual QQmlEngine& qmlEngine() = 0;
    virtual QQuickWindow& window() = 0;
    virtual Messenger& messenger() = 0;

    // The system's colour scheme; `onDarkChanged` replaces the one listener,
    // called on the main thread each time the setting changes.
    virtual bool dark() const = 0;
    virtual void onDarkChanged(std::function<void(bool dark)> listener) = 0;

    // Called once, before the engine and the window go, so that the
    // application lets go of its screens and state first.
    virtual void onStop(std::function<void()> stop) = 0;
};

// The application library's entry point, looked up by this name. The
// arguments are those after the program's name, in UTF-8. It returns at once
// with 0 once the start-up is under way on the event loop (it ends the event
// loop with status 1 itself when the start-up fails later), or with non-zero
// when it cannot start at all.
using AppEntry = int (*)(Engine* engine, int argc, const char* const* argv);
inline constexpr const char* appEntryName = "velmora_app_main";

} // namespace orvane
