#pragma once

// The Windows calls of the unlock service whose answers depend on sessions,
// lock screens and input desktops. The service and the typing process take
// them as a value: production uses realSystemCalls(); tests replace single
// members where Wine cannot give a real answer (session ids, lock state,
// secure desktop) or where they record what would be typed.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace velmora::deverrouillage {

inline constexpr wchar_t kServiceName[] = L"VelmoraDeverrouillage";
inline constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\velmora-deverrouillage";

struct SystemCalls {
    // Lock test: the session's extended information reads level 1 with flags 0.
    std::function<bool(DWORD sessionId)> sessionLocked;
    // Desktop test: switches the calling thread to the input desktop and tells
    // whether it is "Winlogon".
    std::function<bool()> inputDesktopIsWinlogon;
    std::function<std::optional<ULONG>(HANDLE pipe)> clientSessionId;
    std::function<DWORD()> consoleSessionId;
    std::function<UINT(UINT count, INPUT* records, int size)> sendInput;
    std::function<void(DWORD ms)> sleep;
    // One information entry of the service's event-log source.
    std::function<void(const std::wstring& text)> reportEvent;
};

SystemCalls realSystemCalls();

// Reads the extended session record (class 25) as Windows lays it out:
// Level at byte 0, SessionFlags (signed) at byte 16. True for level 1, flags 0.
bool sessionRecordLocked(const void* data, DWORD size);

// The full path of the running program (read into a 32768-character buffer).
std::wstring ownProgramPath();

} // namespace velmora::deverrouillage
