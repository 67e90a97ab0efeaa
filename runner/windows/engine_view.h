#pragma once

// What the main window needs from the UI engine it hosts: the messenger the
// runner's channels are served on, the window the engine draws in, a call at
// its next rendered frame, and a first look at the top-level window's
// messages. The engine itself is started on a project (window_rules.h).

#include "orvane/messenger.h"
#include "runner/windows/window_rules.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::win {

class EngineView {
public:
    virtual ~EngineView() = default; // stops the engine

    virtual orvane::Messenger& messenger() = 0;
    // The engine's view window; the main window makes it its child content.
    virtual HWND view() const = 0;
    // `callback` runs once, on the main thread, when the next frame is rendered.
    virtual void onNextFrame(std::function<void()> callback) = 0;
    virtual void forceRedraw() = 0;
    // The engine's handling of the top-level window's messages: a result when it handled one.
    virtual std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void reloadSystemFonts() = 0;
};

// Starts the engine with a view of width × height physical pixels; none when
// the engine or its view cannot be had.
using EngineStarter = std::function<std::unique_ptr<EngineView>(int width, int height, const Project& project)>;

} // namespace velmora::win
