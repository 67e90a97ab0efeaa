#pragma once

// The unlock pipe: one client at a time, one request and one reply per
// connection, silence for every refused request.

#include "deverrouillage/system_calls.h"
#include "deverrouillage/typing.h"

#include <windows.h>

#include <array>
#include <string>

namespace velmora::deverrouillage {

struct ServerSettings {
    std::wstring pipeName = kPipeName;
    // The program started as the typing process: this program in production.
    std::wstring typingProgram;
    TypingLimits typing;
};

class PipeServer {
public:
    PipeServer(ServerSettings settings, SystemCalls calls, HANDLE stop);

    // Serves until the stop event is set. False when the pipe could not be created.
    bool run();

    const std::array<unsigned char, 256>& receiveBuffer() const { return _buffer; }

private:
    void _serve(HANDLE pipe);

    ServerSettings _settings;
    SystemCalls _calls;
    HANDLE _stop;
    std::array<unsigned char, 256> _buffer{};
};

} // namespace velmora::deverrouillage
