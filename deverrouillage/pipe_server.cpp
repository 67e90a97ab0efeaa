#include "deverrouillage/pipe_server.h"

#include "deverrouillage/overlapped_io.h"

#include <sddl.h>

namespace velmora::deverrouillage {

namespace {

constexpr DWORD kIoLimitMs = 3000;
constexpr DWORD kIdleAfterFailedConnectMs = 200;

HANDLE createUnlockPipe(const std::wstring& name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)(A;;GRGW;;;IU)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1, 256, 256, 0, &attributes);
    LocalFree(descriptor);
    return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

} // namespace

PipeServer::PipeServer(ServerSettings settings, SystemCalls calls, HANDLE stop)
    : _settings(std::move(settings)), _calls(std::move(calls)), _stop(stop) {
    if (_settings.typingProgram.empty())
        _settings.typingProgram = ownProgramPath();
}

bool PipeServer::run() {
    HANDLE pipe = createUnlockPipe(_settings.pipeName);
    if (!pipe)
        return false;
    while (WaitForSingleObject(_stop, 0) != WAIT_OBJECT_0) {
        if (connectClient(pipe, _stop)) {
            _serve(pipe);
            SecureZeroMemory(_buffer.data(), _buffer.size());
        } else {
            WaitForSingleObject(_stop, kIdleAfterFailedConnectMs);
        }
        DisconnectNamedPipe(pipe);
    }
    CloseHandle(pipe);
    return true;
}

void PipeServer::_serve(HANDLE pipe) {
    auto read = readMessage(pipe, _buffer.data(), static_cast<DWORD>(_buffer.size()), kIoLimitMs, _stop);
    if (!read || *read == 0)
        return;
    auto client = _calls.clientSessionId(pipe);
    const DWORD console = _calls.consoleSessionId();
    if (!client || *client != console)
        return;
    TypingProcedure typing(_settings.pipeName, _settings.typingProgram, _settings.typing, _calls, _stop);
    const unsigned char reply = typing.run(console, _buffer.data(), *read);
    if (!writeMessage(pipe, &reply, 1, kIoLimitMs, _stop))
        return;
    // Keep the connection until the client has taken the reply and hung up.
    unsigned char ignored = 0;
    readMessage(pipe, &ignored, 1, kIoLimitMs, _stop);
}

} // namespace velmora::deverrouillage
