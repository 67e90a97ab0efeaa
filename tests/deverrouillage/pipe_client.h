#pragma once

// Test-side helpers for the unlock pipe: a raw client whose reads time out,
// unique pipe names, and child programs that are always ended by their handle.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

inline std::wstring uniquePipeName(const std::wstring& tag) {
    return L"\\\\.\\pipe\\velmora-test-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
}

// "/work/x/y.exe" as Wine sees it.
inline std::wstring dosPath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c)
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

enum class ReadOutcome { Reply, Closed, TimedOut, Failed };

struct ReadResult {
    ReadOutcome outcome;
    std::vector<unsigned char> bytes;
};

class PipeClient {
public:
    // Connects within `waitMs`, retrying while the pipe is absent or busy.
    static std::optional<PipeClient> connect(const std::wstring& name, DWORD waitMs = 5000) {
        const auto deadline = GetTickCount64() + waitMs;
        for (;;) {
            HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                DWORD mode = PIPE_READMODE_MESSAGE;
                SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
                return PipeClient(h);
            }
            if (GetTickCount64() >= deadline)
                return std::nullopt;
            Sleep(20);
        }
    }
    // One attempt, no waiting.
    static std::optional<PipeClient> tryConnect(const std::wstring& name) { return connect(name, 0); }

    PipeClient(PipeClient&& other) noexcept : _h(other._h) { other._h = INVALID_HANDLE_VALUE; }
    PipeClient& operator=(PipeClient&&) = delete;
    ~PipeClient() { close(); }

    void close() {
        if (_h != INVALID_HANDLE_VALUE)
            CloseHandle(_h);
        _h = INVALID_HANDLE_VALUE;
    }

    bool write(const std::vector<unsigned char>& bytes) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD done = 0;
        BOOL ok = WriteFile(_h, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(_h, &ov, &done, TRUE);
        else if (ok)
            GetOverlappedResult(_h, &ov, &done, FALSE);
        CloseHandle(ov.hEvent);
        return ok && done == bytes.size();
    }

    ReadResult read(DWORD timeoutMs, DWORD size = 16) {
        std::vector<unsigned char> buffer(size);
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD done = 0;
        BOOL ok = ReadFile(_h, buffer.data(), size, nullptr, &ov);
        DWORD error = ok ? 0 : GetLastError();
        if (!ok && error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
                CancelIoEx(_h, &ov);
                GetOverlappedResult(_h, &ov, &done, TRUE);
                CloseHandle(ov.hEvent);
                return {ReadOutcome::TimedOut, {}};
            }
            ok = GetOverlappedResult(_h, &ov, &done, FALSE);
            error = ok ? 0 : GetLastError();
        } else if (ok) {
            GetOverlappedResult(_h, &ov, &done, FALSE);
        }
        CloseHandle(ov.hEvent);
        if (ok) {
            buffer.resize(done);
            return {ReadOutcome::Reply, buffer};
        }
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA)
            return {ReadOutcome::Closed, {}};
        return {ReadOutcome::Failed, {}};
    }

    HANDLE handle() const { return _h; }

private:
    explicit PipeClient(HANDLE h) : _h(h) {}
    HANDLE _h;
};

// UTF-16LE bytes of a text, as the client sends it.
inline std::vector<unsigned char> utf16le(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
    }
    return bytes;
}

// A child program; terminated by its handle if it is still running when destroyed.
class ChildProgram {
public:
    ChildProgram(const std::wstring& program, const std::wstring& arguments) {
        std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info)) {
            CloseHandle(info.hThread);
            _process = info.hProcess;
        }
    }
    ~ChildProgram() {
        if (!_process)
            return;
        if (WaitForSingleObject(_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(_process, 99);
            WaitForSingleObject(_process, 5000);
        }
        CloseHandle(_process);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return _process != nullptr; }
    // The exit code, or empty when it did not end in time.
    std::optional<DWORD> wait(DWORD timeoutMs) {
        if (!_process || WaitForSingleObject(_process, timeoutMs) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(_process, &code);
        return code;
    }

private:
    HANDLE _process = nullptr;
};

// Runs a program to its end (at most `timeoutMs`); its exit code, or empty.
inline std::optional<DWORD> runProgram(const std::wstring& program, const std::wstring& arguments,
                                       DWORD timeoutMs = 60000) {
    ChildProgram child(program, arguments);
    return child.wait(timeoutMs);
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace velmora::test
