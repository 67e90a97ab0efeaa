#include "deverrouillage/overlapped_io.h"

namespace velmora::deverrouillage {

namespace {

struct Operation {
    OVERLAPPED overlapped{};
    Operation() { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Operation() {
        if (overlapped.hEvent)
            CloseHandle(overlapped.hEvent);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    bool valid() const { return overlapped.hEvent != nullptr; }
};

// Finishes an operation that was started with result `started`. On time-out
// or stop the operation is cancelled and waited for, so that the buffer is
// no longer in use when this returns.
bool finish(HANDLE pipe, Operation& op, BOOL started, DWORD timeoutMs, HANDLE stop, DWORD& bytes) {
    bytes = 0;
    if (started)
        return GetOverlappedResult(pipe, &op.overlapped, &bytes, FALSE) != FALSE;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    HANDLE handles[2] = {op.overlapped.hEvent, stop};
    DWORD waited = WaitForMultipleObjects(stop ? 2 : 1, handles, FALSE, timeoutMs);
    if (waited != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &op.overlapped);
        GetOverlappedResult(pipe, &op.overlapped, &bytes, TRUE);
        bytes = 0;
        return false;
    }
    return GetOverlappedResult(pipe, &op.overlapped, &bytes, FALSE) != FALSE;
}

} // namespace

bool connectClient(HANDLE pipe, HANDLE stop, DWORD timeoutMs) {
    Operation op;
    if (!op.valid())
        return false;
    BOOL started = ConnectNamedPipe(pipe, &op.overlapped);
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED)
        return true;
    DWORD bytes = 0;
    return finish(pipe, op, started, timeoutMs, stop, bytes);
}

std::optional<DWORD> readMessage(HANDLE pipe, void* buffer, DWORD size, DWORD timeoutMs, HANDLE stop) {
    Operation op;
    if (!op.valid())
        return std::nullopt;
    BOOL started = ReadFile(pipe, buffer, size, nullptr, &op.overlapped);
    DWORD bytes = 0;
    // A longer message fails with ERROR_MORE_DATA, either here or in finish().
    if (!finish(pipe, op, started, timeoutMs, stop, bytes))
        return std::nullopt;
    return bytes;
}

bool writeMessage(HANDLE pipe, const void* data, DWORD size, DWORD timeoutMs, HANDLE stop) {
    Operation op;
    if (!op.valid())
        return false;
    BOOL started = WriteFile(pipe, data, size, nullptr, &op.overlapped);
    DWORD bytes = 0;
    return finish(pipe, op, started, timeoutMs, stop, bytes) && bytes == size;
}

} // namespace velmora::deverrouillage
