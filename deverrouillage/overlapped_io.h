#pragma once

// Overlapped pipe operations that give up after a time limit or as soon as
// the stop event is set. Each operation has its own manual-reset event.

#include <windows.h>

#include <optional>

namespace velmora::deverrouillage {

// Waits for a client on the pipe; no time limit, but the stop event ends the
// wait (the connect is then cancelled). True when a client is connected.
bool connectClient(HANDLE pipe, HANDLE stop, DWORD timeoutMs = INFINITE);

// Reads one message of at most `size` bytes. Empty when the read failed, timed
// out, was stopped, or the message was longer than `size`.
std::optional<DWORD> readMessage(HANDLE pipe, void* buffer, DWORD size, DWORD timeoutMs, HANDLE stop);

// Writes one message; true when all of it was written in time.
bool writeMessage(HANDLE pipe, const void* data, DWORD size, DWORD timeoutMs, HANDLE stop);

} // namespace velmora::deverrouillage
