#pragma once

// The application's side of remote unlock: the session's lock state, the
// unlock service's pipe, and installing or removing the service through the
// shell. Plain C++ over Win32, so that the Qt facade only forwards to it.

#include "platform/windows/unlock_secret.h"

#include <windows.h>

#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace velmora::win {

inline constexpr wchar_t kUnlockPipeName[] = L"\\\\.\\pipe\\velmora-deverrouillage";

// True only when Windows says the calling session is locked.
bool isLocked();
// Reads the extended session record (class 25): SessionFlags, a signed 32-bit
// value at byte 16, is 0 when locked. Records shorter than 20 bytes read as unknown.
bool sessionFlagsLocked(const void* record, DWORD size);

// True when the unlock pipe has a free instance within 500 ms.
bool isAvailable();
bool isPipeAvailable(const wchar_t* pipeName, DWORD timeoutMs);

// Hands `velmora_deverrouillage.exe --installer` (or `--desinstaller`), from
// the running program's folder, to the shell with elevation; returns at once.
void setInstalled(bool installed);

// Who serves a pipe, as Windows tells it. Only a server in session 0 running
// as LocalSystem (the unlock service) is trusted with the secret: any other
// service account could create the pipe's name first.
struct PipeServer {
    ULONG session = 0xFFFFFFFF;
    bool localSystem = false;
};
// False when Windows cannot say.
using PipeServerQuery = bool (*)(HANDLE pipe, PipeServer* server);
bool queryPipeServer(HANDLE pipe, PipeServer* server);
bool trustedPipeServer(const PipeServer& server);
// Whether a token's user is LocalSystem (S-1-5-18).
bool tokenIsLocalSystem(HANDLE token);

// Runs the exchange with the unlock service on a worker thread of its own;
// `done` is called on that thread with true exactly when the service answered 1
// (post back to the event loop before touching any logic state), after the
// secret's buffer was zeroed. The exchange may last tens of seconds while the
// service types. Tests pass their own pipe and server query, as to _ask.
void unlock(UnlockSecret secret, std::function<void(bool)> done, const wchar_t* pipeName = kUnlockPipeName,
            PipeServerQuery serverQuery = queryPipeServer);
std::future<bool> unlock(UnlockSecret secret, const wchar_t* pipeName = kUnlockPipeName,
                         PipeServerQuery serverQuery = queryPipeServer);

// The exchange that unlock() runs on its worker, as one blocking call: the
// reply byte (0 to 255), or -1 when the pipe could not be opened, its server
// is not trusted (see PipeServer), or the write or the read failed.
int _ask(std::u16string_view secret, const wchar_t* pipeName = kUnlockPipeName,
         PipeServerQuery serverQuery = queryPipeServer);

} // namespace velmora::win
