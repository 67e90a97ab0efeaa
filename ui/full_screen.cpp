#include "ui/full_screen.h"

#ifdef _WIN32
#include "platform/windows/windows_full_screen.h"
#endif

#include <QRect>

namespace velmora {

namespace {

#ifndef _WIN32
// What the window was before entering: its place and size as a normal window,
// and whether it was maximised.
struct Saved {
    QPointer<QWindow> window;
    QRect geometry;
    Qt::WindowStates states;
};

Saved& saved() {
    static Saved s;
    return s;
}
#endif

} // namespace

void enterFullScreen([[maybe_unused]] QWindow* window, bool /*landscape*/) {
#ifdef _WIN32
    // The runner's own top-level window holds the engine's view as a child:
    // it is the one reshaped, found by its class.
    win::enterFullScreen();
#else
    Saved& s = saved();
    if (!window || s.window)
        return;
    s = Saved{window, window->geometry(), window->windowStates()};
    // The window manager picks the monitor the window is on and takes off the frame.
    window->showFullScreen();
#endif
}

void exitFullScreen() {
#ifdef _WIN32
    win::exitFullScreen();
#else
    Saved& s = saved();
    QPointer<QWindow> window = s.window;
    s.window.clear();
    if (!window)
        return;
    if (s.states & Qt::WindowMaximized) {
        window->showMaximized();
        return;
    }
    window->showNormal();
    // The window manager puts back the geometry it saved; this covers one that does not.
    window->setGeometry(s.geometry);
#endif
}

FullScreen::FullScreen(QObject* parent) : QObject(parent) {}

FullScreen::~FullScreen() {
    exit();
}

void FullScreen::setWindow(QWindow* window) {
    if (_window == window)
        return;
    _window = window;
    emit windowChanged();
}

void FullScreen::enter(bool landscape) {
    if (_active)
        return;
    enterFullScreen(_window, landscape);
    _active = true;
    emit activeChanged();
}

void FullScreen::exit() {
    if (!_active)
        return;
    exitFullScreen();
    _active = false;
    emit activeChanged();
}

} // namespace velmora
