#include "platform/windows/windows_unlock.h"

#include <objbase.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::win {

namespace {

// mingw-w64 lacks WTSSessionInfoEx; its value in WTS_INFO_CLASS is 25.
constexpr WTS_INFO_CLASS kSessionInfoEx = static_cast<WTS_INFO_CLASS>(25);

struct PipeHandle {
    HANDLE value;
    ~PipeHandle() {
        if (value != INVALID_HANDLE_VALUE)
            CloseHandle(value);
    }
};

std::wstring servicePath() {
    std::vector<wchar_t> buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size())
        return {};
    std::wstring path(buffer.data(), length);
    const auto slash = path.find_last_of(L"\\/");
    path.erase(slash == std::wstring::npos ? 0 : slash);
    return path + L"\\velmora_deverrouillage.exe";
}

} // namespace

bool sessionFlagsLocked(const void* record, DWORD size) {
    std::int32_t flags = -1;
    if (record && size >= 20)
        std::memcpy(&flags, static_cast<const unsigned char*>(record) + 16, sizeof flags);
    return flags == 0;
}

bool isLocked() {
    LPWSTR record = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, kSessionInfoEx, &record, &bytes))
        return false;
    const bool locked = sessionFlagsLocked(record, bytes);
    WTSFreeMemory(record);
    return locked;
}

bool isPipeAvailable(const wchar_t* pipeName, DWORD timeoutMs) {
    return WaitNamedPipeW(pipeName, timeoutMs) != FALSE;
}

bool isAvailable() {
    return isPipeAvailable(kUnlockPipeName, 500);
}

void setInstalled(bool installed) {
    std::wstring path = servicePath();
    if (path.empty())
        return;
    // The shell may hold the call while the consent prompt is open.
    std::thread([path = std::move(path), installed] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ShellExecuteW(nullptr, L"runas", path.c_str(), installed ? L"--installer" : L"--desinstaller", nullptr,
                      SW_HIDE);
        if (SUCCEEDED(com))
            CoUninitialize();
    }).detach();
}

bool tokenIsLocalSystem(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 4096)
        return false;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return false;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    return IsWellKnownSid(user->User.Sid, WinLocalSystemSid) != FALSE;
}

bool queryPipeServer(HANDLE pipe, PipeServer* server) {
    ULONG session = 0xFFFFFFFF, pid = 0;
    if (!GetNamedPipeServerSessionId(pipe, &session) || !GetNamedPipeServerProcessId(pipe, &pid))
        return false;
    server->session = session;
    server->localSystem = false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return true; // a process we may not look at is not known to be LocalSystem
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        server->localSystem = tokenIsLocalSystem(token);
        CloseHandle(token);
    }
    CloseHandle(process);
    return true;
}

bool trustedPipeServer(const PipeServer& server) {
    return server.session == 0 && server.localSystem;
}

int _ask(std::u16string_view secret, const wchar_t* pipeName, PipeServerQuery serverQuery) {
    // Identification only: the service may learn who asks but never act as the caller.
    PipeHandle pipe{CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)};
    if (pipe.value == INVALID_HANDLE_VALUE)
        return -1;
    PipeServer server;
    if (!serverQuery(pipe.value, &server) || !trustedPipeServer(server))
        return -1;
    const std::size_t size = secret.size() * 2;
    if (size > 0xFFFFFFFFu)
        return -1;
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const auto unit = static_cast<std::uint16_t>(secret[i]);
        bytes[2 * i] = static_cast<unsigned char>(unit & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(pipe.value, bytes.data(), static_cast<DWORD>(size), &written, nullptr);
    SecureZeroMemory(bytes.data(), bytes.size());
    if (!wrote)
        return -1;
    unsigned char reply = 0;
    DWORD read = 0;
    if (!ReadFile(pipe.value, &reply, 1, &read, nullptr) || read != 1)
        return -1;
    return reply;
}

void unlock(UnlockSecret secret, std::function<void(bool)> done, const wchar_t* pipeName, PipeServerQuery serverQuery) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
    try {
        // Without a thread the lambda, and the secret with it, is destroyed here: zeroed all the same.
        std::thread([secret = std::move(secret), done = shared, pipe = std::wstring(pipeName), serverQuery]() mutable {
            bool unlocked = false;
            try {
                unlocked = _ask(secret.units(), pipe.c_str(), serverQuery) == 1;
            } catch (...) {
                unlocked = false;
            }
            secret.wipe();
            if (*done)
                (*done)(unlocked);
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the exchange: it fails like any other.
        if (*shared)
            (*shared)(false);
    }
}

std::future<bool> unlock(UnlockSecret secret, const wchar_t* pipeName, PipeServerQuery serverQuery) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    unlock(
        std::move(secret), [promise](bool unlocked) { promise->set_value(unlocked); }, pipeName, serverQuery);
    return future;
}

} // namespace velmora::win
