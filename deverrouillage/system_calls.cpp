#include "deverrouillage/system_calls.h"

#include <wtsapi32.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora::deverrouillage {

namespace {

// mingw-w64 lacks WTSSessionInfoEx; its value in WTS_INFO_CLASS is 25.
constexpr WTS_INFO_CLASS kSessionInfoEx = static_cast<WTS_INFO_CLASS>(25);

bool realSessionLocked(DWORD sessionId) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, kSessionInfoEx, &buffer, &bytes))
        return false;
    bool locked = sessionRecordLocked(buffer, bytes);
    WTSFreeMemory(buffer);
    return locked;
}

// The desktop this thread was last switched to; closed when the next one replaces it.
HDESK g_switchedDesktop = nullptr;

bool realInputDesktopIsWinlogon() {
    HDESK desktop = OpenInputDesktop(0, FALSE, GENERIC_ALL);
    if (!desktop)
        return false;
    wchar_t name[64] = {}; // 128 bytes
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed))
        name[0] = L'\0';
    name[63] = L'\0';
    if (!SetThreadDesktop(desktop)) {
        CloseDesktop(desktop);
        return false;
    }
    if (g_switchedDesktop && g_switchedDesktop != desktop)
        CloseDesktop(g_switchedDesktop);
    g_switchedDesktop = desktop;
    return _wcsicmp(name, L"Winlogon") == 0;
}

std::optional<ULONG> realClientSessionId(HANDLE pipe) {
    ULONG id = 0;
    if (!GetNamedPipeClientSessionId(pipe, &id))
        return std::nullopt;
    return id;
}

void realReportEvent(const std::wstring& text) {
    HANDLE source = RegisterEventSourceW(nullptr, kServiceName);
    if (!source)
        return;
    LPCWSTR strings[1] = {text.c_str()};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

} // namespace

bool sessionRecordLocked(const void* data, DWORD size) {
    if (!data || size < 20)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t level = 0;
    std::int32_t flags = -1;
    std::memcpy(&level, bytes, sizeof level);
    std::memcpy(&flags, bytes + 16, sizeof flags);
    return level == 1 && flags == 0;
}

std::wstring ownProgramPath() {
    std::vector<wchar_t> buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size())
        return {};
    return std::wstring(buffer.data(), length);
}

SystemCalls realSystemCalls() {
    SystemCalls calls;
    calls.sessionLocked = realSessionLocked;
    calls.inputDesktopIsWinlogon = realInputDesktopIsWinlogon;
    calls.clientSessionId = realClientSessionId;
    calls.consoleSessionId = [] { return WTSGetActiveConsoleSessionId(); };
    calls.sendInput = [](UINT count, INPUT* records, int size) { return SendInput(count, records, size); };
    calls.sleep = [](DWORD ms) { Sleep(ms); };
    calls.reportEvent = realReportEvent;
    return calls;
}

} // namespace velmora::deverrouillage
