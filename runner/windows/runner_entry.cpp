#include "runner/windows/runner_entry.h"

#include "runner/windows/orvane_window.h"
#include "runner/windows/start_rules.h"
#include "runner/windows/win32_window.h"
#include "runner/windows/window_rules.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>

namespace velmora::win {

namespace {

std::wstring imagePath(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return {};
    path.resize(size);
    return path;
}

void waitForPredecessor(DWORD processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process)
        return; // gone already, or never was
    WaitForSingleObject(process, kPredecessorWaitMs);
    CloseHandle(process);
}

// Standard output and error reach the parent's console, or one of our own
// while a debugger looks on.
void attachConsole() {
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent())
        return;
    if (!AllocConsole())
        return;
    FILE* unused = nullptr;
    freopen_s(&unused, "CONOUT$", "w", stdout);
    freopen_s(&unused, "CONOUT$", "w", stderr);
}

} // namespace

std::vector<std::wstring> commandLineArguments() {
    std::vector<std::wstring> arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.emplace_back(list[i]);
    LocalFree(list);
    return arguments;
}

std::wstring processImagePath(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    std::wstring path = imagePath(process);
    CloseHandle(process);
    return path;
}

bool activateRunningCopy() {
    const std::wstring ours = imagePath(GetCurrentProcess());
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kWindowClass, kWindowTitle));) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (sameImagePath(ours, processImagePath(processId))) {
            bringForward(window);
            return true;
        }
    }
    return false;
}

int runnerMain() {
    const std::vector<std::wstring> commandLine = commandLineArguments();
    if (const auto predecessor = predecessorPid(commandLine))
        waitForPredecessor(*predecessor);

    // Held, never closed, for the life of the process.
    CreateMutexW(nullptr, FALSE, kInstanceMutex);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        activateRunningCopy(); // another installation's copy is left alone
        return 0;
    }

    attachConsole();
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    OrvaneWindow::Options options;
    options.project = projectBeside(imagePath(GetCurrentProcess()), entryArguments(commandLine));
    options.startMinimized = startsMinimized(options.project.arguments);
    int code = 1;
    {
        OrvaneWindow window(std::move(options));
        if (window.create(kWindowTitle, {10, 10}, {1280, 720})) {
            window.setQuitOnClose(true);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            code = 0;
        }
    }
    if (com)
        CoUninitialize();
    return code;
}

} // namespace velmora::win
