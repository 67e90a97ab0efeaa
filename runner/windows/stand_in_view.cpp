#include "runner/windows/stand_in_view.h"

#include "runner/windows/win32_window.h"

namespace velmora::win {

namespace {

// Asks for a frame through the message loop, as an engine schedules one.
constexpr UINT kRenderMessage = WM_APP + 16;

constexpr COLORREF kLightBackground = RGB(246, 247, 249);
constexpr COLORREF kDarkBackground = RGB(30, 32, 36);

bool darkTheme() {
    const auto light = appsUseLightTheme();
    return light && *light == 0;
}

HFONT font(HWND window, int points, int weight) {
    const int dpi = static_cast<int>(GetDpiForWindow(window));
    return CreateFontW(-MulDiv(points, dpi ? dpi : 96, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                       L"Segoe UI");
}

void drawLine(HDC dc, HWND window, const wchar_t* text, int points, int weight, RECT area) {
    HFONT f = font(window, points, weight);
    HGDIOBJ old = SelectObject(dc, f);
    DrawTextW(dc, text, -1, &area, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(f);
}

} // namespace

COLORREF StandInView::background() {
    return darkTheme() ? kDarkBackground : kLightBackground;
}

StandInView::StandInView(int width, int height) {
    static const bool registered = [] {
        WNDCLASSW cls{};
        cls.lpfnWndProc = _proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.lpszClassName = kStandInViewClass;
        return RegisterClassW(&cls) != 0;
    }();
    if (!registered)
        return;
    // A hidden pop-up until the main window takes it as its child.
    _window = CreateWindowExW(0, kStandInViewClass, L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
}

StandInView::~StandInView() {
    if (_window)
        DestroyWindow(_window);
    releaseFrame();
}

std::unique_ptr<EngineView> StandInView::start(int width, int height, const Project&) {
    auto view = std::make_unique<StandInView>(width, height);
    if (!view->view())
        return nullptr;
    return view;
}

void StandInView::forceRedraw() {
    PostMessageW(_window, kRenderMessage, 0, 0);
}

std::optional<LRESULT> StandInView::handleTopLevelMessage(HWND, UINT message, WPARAM, LPARAM) {
    // The theme changed: new colours; the title bar is the main window's business.
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED)
        render();
    return std::nullopt;
}

void StandInView::reloadSystemFonts() {
    render();
}

void StandInView::releaseFrame() {
    if (!_frame)
        return;
    SelectObject(_frame, _previous);
    DeleteObject(_bitmap);
    DeleteDC(_frame);
    _frame = nullptr;
}

void StandInView::render() {
    RECT client{};
    GetClientRect(_window, &client);
    const SIZE size{client.right, client.bottom};
    if (!_frame || size.cx != _frameSize.cx || size.cy != _frameSize.cy) {
        releaseFrame();
        HDC screen = GetDC(_window);
        _frame = CreateCompatibleDC(screen);
        _bitmap = CreateCompatibleBitmap(screen, size.cx > 0 ? size.cx : 1, size.cy > 0 ? size.cy : 1);
        ReleaseDC(_window, screen);
        _previous = SelectObject(_frame, _bitmap);
        _frameSize = size;
    }
    const bool dark = darkTheme();
    HBRUSH brush = CreateSolidBrush(dark ? kDarkBackground : kLightBackground);
    FillRect(_frame, &client, brush);
    DeleteObject(brush);
    SetBkMode(_frame, TRANSPARENT);
    RECT name = client;
    name.bottom = client.bottom / 2;
    name.top = name.bottom - client.bottom / 8;
    SetTextColor(_frame, dark ? RGB(236, 238, 241) : RGB(28, 30, 34));
    drawLine(_frame, _window, kWindowTitle, 28, FW_SEMIBOLD, name);
    RECT note = client;
    note.top = client.bottom / 2;
    note.bottom = note.top + client.bottom / 10;
    SetTextColor(_frame, dark ? RGB(160, 164, 171) : RGB(96, 100, 108));
    drawLine(_frame, _window,
             L"Vue de remplacement : le moteur d\u2019interface n\u2019est pas inclus dans cette \u00e9dition.", 10,
             FW_NORMAL, note);
    InvalidateRect(_window, nullptr, FALSE);
    if (auto frameDone = std::move(_nextFrame)) {
        _nextFrame = nullptr;
        frameDone();
    }
}

LRESULT CALLBACK StandInView::_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<StandInView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || self->_window != window)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case kRenderMessage:
        self->render();
        return 0;
    case WM_SIZE:
        self->render();
        return 0;
    case WM_ERASEBKGND:
        return 1; // the frame covers everything
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (self->_frame)
            BitBlt(dc, 0, 0, self->_frameSize.cx, self->_frameSize.cy, self->_frame, 0, 0, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        self->_window = nullptr;
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace velmora::win
