// Another program with a window of the main window class, brought to the
// front: what finding our own window must pass over. Runs until ended.
#include "platform/windows/windows_full_screen.h"

#include <windows.h>

int main() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = velmora::win::mainWindowClass;
    if (!RegisterClassW(&windowClass))
        return 1;
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Autre programme", WS_OVERLAPPEDWINDOW, 200, 150, 500,
                                  300, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window)
        return 2;
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
