#include "deverrouillage/typing.h"

#include "deverrouillage/overlapped_io.h"

#include <sddl.h>

#include <cstring>

namespace velmora::deverrouillage {

namespace {

constexpr WORD kVkBack = 8, kVkReturn = 13, kVkControl = 17, kVkEscape = 27, kVkSpace = 32, kVkA = 65;

struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (value)
            CloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return value != nullptr; }
};

HANDLE createHandOverPipe(const std::wstring& name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1, 256, 256, 0, &attributes);
    LocalFree(descriptor);
    return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

} // namespace

TypingProcedure::TypingProcedure(std::wstring baseName, std::wstring program, TypingLimits limits,
                                 const SystemCalls& calls, HANDLE stop)
    : _baseName(std::move(baseName)), _program(std::move(program)), _limits(limits), _calls(calls), _stop(stop) {}

Reply TypingProcedure::run(DWORD consoleSession, const unsigned char* request, DWORD size) {
    if (!_calls.sessionLocked(consoleSession))
        return kNotLocked;
    const std::wstring name = _baseName + L"-saisie-" + std::to_wstring(GetTickCount64());
    Handle pipe(createHandOverPipe(name));
    if (!pipe)
        return kStillLocked;
    Handle process(startTypingProcess(_program, name, consoleSession));
    if (!process)
        return kStillLocked;
    if (!connectClient(pipe.value, _stop, _limits.connectMs) ||
        !writeMessage(pipe.value, request, size, _limits.handOverMs, _stop)) {
        TerminateProcess(process.value, 1);
        return kStillLocked;
    }
    HANDLE handles[2] = {process.value, _stop};
    if (WaitForMultipleObjects(2, handles, FALSE, _limits.finishMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.value, 1);
        return kStillLocked;
    }
    for (int check = 0; check < _limits.lockChecks; ++check) {
        if (!_calls.sessionLocked(consoleSession))
            return kUnlocked;
        if (WaitForSingleObject(_stop, _limits.lockCheckStepMs) == WAIT_OBJECT_0)
            return kStillLocked;
    }
    return kStillLocked;
}

HANDLE startTypingProcess(const std::wstring& program, const std::wstring& pipeName, DWORD sessionId) {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &own))
        return nullptr;
    Handle ownToken(own);
    HANDLE duplicate = nullptr;
    if (!DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &duplicate))
        return nullptr;
    Handle token(duplicate);
    if (!SetTokenInformation(duplicate, TokenSessionId, &sessionId, sizeof sessionId))
        return nullptr;
    std::wstring commandLine = L"\"" + program + L"\" --saisir " + pipeName;
    wchar_t desktop[] = L"winsta0\\winlogon";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION info{};
    if (!CreateProcessAsUserW(duplicate, program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

TypingProcess::TypingProcess(SystemCalls calls) : _calls(std::move(calls)) {}

int TypingProcess::run(const std::wstring& pipeName) {
    Handle pipe(CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe)
        return 1;
    _buffer.fill(0);
    DWORD read = 0;
    if (!ReadFile(pipe.value, _buffer.data(), static_cast<DWORD>(_buffer.size()), &read, nullptr)) {
        SecureZeroMemory(_buffer.data(), _buffer.size());
        return 1;
    }
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &_session))
        _session = 0;
    const bool shown = liftLockImage();
    _calls.reportEvent(shown ? L"Champ du code affich\u00e9." : L"L'image de verrouillage ne s'est pas lev\u00e9e.");
    if (!shown) {
        SecureZeroMemory(_buffer.data(), _buffer.size());
        return 1;
    }
    // Replace whatever the field holds.
    _key(kVkControl, 0);
    _press(kVkA);
    _key(kVkControl, KEYEVENTF_KEYUP);
    _press(kVkBack);
    for (DWORD at = 0; at + 2 <= read; at += 2) {
        if (!_locked())
            break;
        _press(0, static_cast<WORD>(_buffer[at] | (_buffer[at + 1] << 8)), KEYEVENTF_UNICODE);
        _calls.sleep(30);
    }
    SecureZeroMemory(_buffer.data(), _buffer.size());
    // A field that accepts the secret by itself gets about a second to do so.
    for (int check = 0; check < 10; ++check) {
        if (!_locked())
            break;
        _calls.sleep(100);
    }
    if (_locked())
        _press(kVkReturn);
    return 0;
}

bool TypingProcess::liftLockImage() {
    if (_desktopIsWinlogon()) {
        _nudge();
        _press(kVkEscape);
        _calls.sleep(700);
        if (_desktopIsWinlogon())
            _press(kVkSpace);
        _calls.sleep(800);
    }
    for (int round = 0; round < 8; ++round) {
        if (!_locked())
            return false;
        if (_desktopIsWinlogon()) {
            _calls.sleep(800);
            if (_desktopIsWinlogon())
                return true;
        }
        _nudge();
        if (!_locked())
            return false;
        _press(round % 2 == 0 ? kVkSpace : kVkReturn);
        for (int check = 0; check < 10; ++check) {
            if (_desktopIsWinlogon())
                break;
            _calls.sleep(100);
        }
    }
    return false;
}

bool TypingProcess::_locked() const {
    return _calls.sessionLocked(_session);
}

bool TypingProcess::_desktopIsWinlogon() const {
    return _calls.inputDesktopIsWinlogon();
}

void TypingProcess::_send(UINT count) {
    _calls.sendInput(count, _records.data(), sizeof(INPUT));
    SecureZeroMemory(_records.data(), sizeof _records);
}

void TypingProcess::_key(WORD vk, DWORD flags) {
    _records[0].type = INPUT_KEYBOARD;
    _records[0].ki.wVk = vk;
    _records[0].ki.dwFlags = flags;
    _send(1);
}

void TypingProcess::_press(WORD vk, WORD scan, DWORD flags) {
    for (int i = 0; i < 2; ++i) {
        _records[i].type = INPUT_KEYBOARD;
        _records[i].ki.wVk = vk;
        _records[i].ki.wScan = scan;
        _records[i].ki.dwFlags = flags | (i == 1 ? KEYEVENTF_KEYUP : 0);
    }
    _send(2);
}

void TypingProcess::_nudge() {
    _records[0].type = INPUT_MOUSE;
    _records[0].mi.dx = 1;
    _records[0].mi.dy = 0;
    _records[0].mi.dwFlags = MOUSEEVENTF_MOVE;
    _send(1);
}

} // namespace velmora::deverrouillage
