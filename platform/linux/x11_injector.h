#pragma once

// Injects decoded input events into an X display with XTest: the Linux
// edition's counterpart of SendInput. It keeps its own display connection and
// remembers which pointer buttons its injected input holds.

#include "platform/host_types.h"
#include "session/input_event.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class X11Injector {
public:
    // Connects to the display named (DISPLAY when empty). StateError when there
    // is no display or it lacks the XTest extension.
    explicit X11Injector(const QByteArray& displayName = {});
    ~X11Injector(); // releases what it holds and restores the keyboard map
    X11Injector(const X11Injector&) = delete;
    X11Injector& operator=(const X11Injector&) = delete;

    // Pointer positions are fractions of `area` (the selected screen) or, with
    // none, of the primary monitor. Returns at once; nothing is reported.
    void inject(const InputEvent& event, const std::optional<ScreenArea>& area);
    // Releases every button injected input holds, in press order, and puts back
    // the keyboard map entries borrowed for typing.
    void releaseAll();

    const std::vector<PointerButton>& pressed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace velmora
