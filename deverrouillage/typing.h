#pragma once

// Typing the secret on the secure desktop: the service side (a typing process
// started in the console session for each request) and the typing process
// itself (`--saisir`).

#include "deverrouillage/system_calls.h"

#include <windows.h>

#include <array>
#include <string>

namespace velmora::deverrouillage {

// Reply bytes of the unlock pipe.
enum Reply : unsigned char { kStillLocked = 0, kUnlocked = 1, kNotLocked = 2 };

struct TypingLimits {
    DWORD connectMs = 5000;
    DWORD handOverMs = 3000;
    DWORD finishMs = 25000;
    int lockChecks = 40;
    DWORD lockCheckStepMs = 100;
};

// Service side, run on the pipe thread for one accepted request.
class TypingProcedure {
public:
    // `baseName` is the unlock pipe's name, which the hand-over pipe's name
    // extends; `program` is started as the typing process.
    TypingProcedure(std::wstring baseName, std::wstring program, TypingLimits limits, const SystemCalls& calls,
                    HANDLE stop);

    Reply run(DWORD consoleSession, const unsigned char* request, DWORD size);

private:
    std::wstring _baseName;
    std::wstring _program;
    TypingLimits _limits;
    const SystemCalls& _calls;
    HANDLE _stop;
};

// Starts `program --saisir <pipe>` in the given session on winsta0\winlogon
// with this process's own rights; the process handle, or null.
HANDLE startTypingProcess(const std::wstring& program, const std::wstring& pipeName, DWORD sessionId);

// The typing process. Its key records and message buffer are members so that
// they can be wiped, and checked to be wiped, after each use.
class TypingProcess {
public:
    explicit TypingProcess(SystemCalls calls);

    // 0 when the secret was typed, 1 otherwise.
    int run(const std::wstring& pipeName);
    // Tries to bring up the code field; true when it is shown.
    bool liftLockImage();

    const std::array<unsigned char, 256>& buffer() const { return _buffer; }
    const std::array<INPUT, 2>& records() const { return _records; }

private:
    bool _locked() const;
    bool _desktopIsWinlogon() const;
    void _send(UINT count);
    void _key(WORD vk, DWORD flags);
    void _press(WORD vk, WORD scan = 0, DWORD flags = 0);
    void _nudge();

    SystemCalls _calls;
    DWORD _session = 0;
    std::array<unsigned char, 256> _buffer{};
    std::array<INPUT, 2> _records{};
};

} // namespace velmora::deverrouillage
