#pragma once

// Test-side helpers for the Windows runner under Wine: programs started with
// CreateProcessW and always ended by their handle, the main windows a process
// owns, message pumping, and a screenshot of the screen saved as PNG.

#include "tests/deverrouillage/pipe_client.h" // dosPath

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// Pumps this thread's messages for a while.
void pump(std::chrono::milliseconds duration);
// Pumps until `done` answers true or `timeout` passes; the last answer.
template <typename F> bool pumpUntil(F done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        pump(std::chrono::milliseconds(20));
    }
    return true;
}

// A program started with CreateProcessW; terminated by its handle when still
// running at destruction.
class Program {
public:
    Program(const std::wstring& executable, const std::wstring& arguments);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return _process != nullptr; }
    DWORD id() const { return _id; }
    HANDLE handle() const { return _process; }
    bool running() const { return _process && WaitForSingleObject(_process, 0) == WAIT_TIMEOUT; }
    // The exit code, or none when it did not end within `timeoutMs`.
    std::optional<DWORD> wait(DWORD timeoutMs);
    void terminate();

private:
    HANDLE _process = nullptr;
    DWORD _id = 0;
};

// The top-level windows of `processId` with this class and title.
std::vector<HWND> windowsOf(DWORD processId, const wchar_t* windowClass, const wchar_t* title);

// Asks the shell whether it holds an icon: modifying an absent one fails.
bool shellHasIcon(HWND window, UINT id);

// Writes the whole screen as a 24-bit PNG (stored, uncompressed deflate); false on failure.
bool saveScreenPng(const std::wstring& path);
// The colour of one screen pixel.
COLORREF screenPixel(int x, int y);

} // namespace velmora::test
