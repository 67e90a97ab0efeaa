#include "runner/windows/orvane_window.h"

#include "runner/windows/stand_in_view.h"

namespace velmora::win {

OrvaneWindow::OrvaneWindow(Options options) : Win32Window(options.setAttribute), _options(std::move(options)) {
    if (!_options.startEngine)
        _options.startEngine = StandInView::start;
}

// Destroyed here, while this is still an OrvaneWindow, so that beforeDestroy
// releases everything in its order.
OrvaneWindow::~OrvaneWindow() {
    destroy();
}

bool OrvaneWindow::afterCreate() {
    if (!Win32Window::afterCreate())
        return false;
    const RECT client = clientRect();
    _view = _options.startEngine(client.right - client.left, client.bottom - client.top, _options.project);
    if (!_view || !_view->view()) {
        _view.reset();
        return false;
    }
    // The file picker and WebRTC plug-ins are the engine's own; the stand-in has none.
    orvane::Messenger& messenger = _view->messenger();
    _speakers = std::make_unique<SpeakersChannel>(messenger);
    _notifier = std::make_unique<NotifierChannel>(messenger, handle());
    _system = std::make_unique<SystemChannel>(messenger);
    _tray = std::make_unique<TrayIcon>(handle(), _options.tray);
    setContent(_view->view());
    _view->onNextFrame([this] {
        if (!_options.startMinimized)
            ShowWindow(handle(), SW_SHOWNORMAL);
    });
    _view->forceRedraw();
    return true;
}

LRESULT OrvaneWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (_notifier && _notifier->handleMessage(message, lParam))
        return 0;
    if (_tray && _tray->handleMessage(message, wParam, lParam))
        return 0;
    if (_view) {
        if (const auto result = _view->handleTopLevelMessage(window, message, wParam, lParam))
            return *result;
        if (message == WM_FONTCHANGE)
            _view->reloadSystemFonts();
    }
    return Win32Window::handleMessage(window, message, wParam, lParam);
}

// The tray first, so that no click reopens a window on its way out; the
// engine last, as the channels are served on its messenger.
void OrvaneWindow::beforeDestroy() {
    _tray.reset();
    _speakers.reset();
    _system.reset();
    _notifier.reset();
    _view.reset();
}

} // namespace velmora::win
