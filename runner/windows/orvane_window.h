#pragma once

// Velmora's main window: it hosts the UI engine's view, serves the runner's
// channels on the engine's messenger, keeps the tray icon, and appears at the
// engine's first frame unless the program started minimised.

#include "runner/windows/engine_view.h"
#include "runner/windows/notifier_channel.h"
#include "runner/windows/speakers_channel.h"
#include "runner/windows/system_channel.h"
#include "runner/windows/tray_icon.h"
#include "runner/windows/win32_window.h"
#include "runner/windows/window_rules.h"

#include <memory>

namespace velmora::win {

class OrvaneWindow final : public Win32Window {
public:
    struct Options {
        Project project;
        bool startMinimized = false;
        EngineStarter startEngine;        // the stand-in view unless set
        TrayIcon::Seams tray;             // the real shell unless set
        WindowAttributeFn setAttribute{}; // DwmSetWindowAttribute unless set
    };

    explicit OrvaneWindow(Options options);
    ~OrvaneWindow() override;

    // What the window serves while it exists; none before afterCreate or after destruction.
    EngineView* engine() const { return _view.get(); }
    TrayIcon* tray() const { return _tray.get(); }

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool afterCreate() override;
    void beforeDestroy() override;

private:
    Options _options;
    std::unique_ptr<EngineView> _view;
    std::unique_ptr<SpeakersChannel> _speakers;
    std::unique_ptr<NotifierChannel> _notifier;
    std::unique_ptr<SystemChannel> _system;
    std::unique_ptr<TrayIcon> _tray;
};

} // namespace velmora::win
