#pragma once

// The view that stands in for the UI engine's in this edition. The engine is
// built on Qt, which the Windows build does not carry, so a plain window takes
// its place: it renders a frame off screen as the engine does (so the main
// window appears at its first frame even while hidden), paints the program's
// name in the app theme's colours, and serves the runner's channels on a
// messenger of its own that nothing calls yet.

#include "runner/windows/engine_view.h"

namespace velmora::win {

inline constexpr wchar_t kStandInViewClass[] = L"VelmoraStandInView";

class StandInView final : public EngineView {
public:
    StandInView(int width, int height);
    ~StandInView() override;

    // An EngineStarter; the project's files are the engine's and go unused here.
    static std::unique_ptr<EngineView> start(int width, int height, const Project& project);

    orvane::Messenger& messenger() override { return _messenger; }
    HWND view() const override { return _window; }
    void onNextFrame(std::function<void()> callback) override { _nextFrame = std::move(callback); }
    void forceRedraw() override;
    std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void reloadSystemFonts() override;

    // The background of a frame in the current app theme.
    static COLORREF background();

private:
    static LRESULT CALLBACK _proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void render();
    void releaseFrame();

    orvane::Messenger _messenger;
    HWND _window = nullptr;
    HDC _frame = nullptr; // the last rendered frame, painted on WM_PAINT
    HBITMAP _bitmap = nullptr;
    HGDIOBJ _previous = nullptr;
    SIZE _frameSize{};
    std::function<void()> _nextFrame;
};

} // namespace velmora::win
