// The typing process and the service's typing procedure. Wine has no lock
// screen, no secure desktop and no real session ids, so the lock state and
// the desktop test are faked here (the tests say so in their names), on a
// fake clock; SendInput is recorded. Pipes and processes are real.
#include "deverrouillage/typing.h"
#include "tests/deverrouillage/pipe_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace velmora::deverrouillage;
using velmora::test::uniquePipeName;
using velmora::test::utf16le;

namespace {

struct Sent {
    DWORD at;                  // fake-clock time of the SendInput call
    std::vector<INPUT> inputs; // copies of the records
};

// A lock screen on a fake clock: the scenario decides, from the clock and
// what was typed so far, whether the session is locked and whether the input
// desktop is Winlogon. Every other call checks that the records of the last
// SendInput were wiped.
struct FakeLockScreen {
    DWORD now = 0;
    std::vector<Sent> sent;
    std::vector<std::wstring> events;
    std::function<bool(const FakeLockScreen&)> locked = [](const FakeLockScreen&) { return true; };
    std::function<bool(const FakeLockScreen&)> winlogon = [](const FakeLockScreen&) { return true; };
    const INPUT* lastRecords = nullptr;
    UINT lastCount = 0;
    int unwiped = 0;

    int unicodeKeysSent() const {
        int n = 0;
        for (const auto& s : sent)
            if (s.inputs.size() == 2 && s.inputs[0].type == INPUT_KEYBOARD &&
                (s.inputs[0].ki.dwFlags & KEYEVENTF_UNICODE))
                ++n;
        return n;
    }

    void checkWiped() {
        if (!lastRecords)
            return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(lastRecords);
        if (!std::all_of(bytes, bytes + lastCount * sizeof(INPUT), [](unsigned char b) { return b == 0; }))
            ++unwiped;
    }

    SystemCalls calls() {
        SystemCalls c;
        c.sessionLocked = [this](DWORD) {
            checkWiped();
            return locked(*this);
        };
        c.inputDesktopIsWinlogon = [this] {
            checkWiped();
            return winlogon(*this);
        };
        c.sendInput = [this](UINT count, INPUT* records, int size) {
            // The records are built in the same buffer each time, so they are checked at the other calls.
            EXPECT_EQ(size, static_cast<int>(sizeof(INPUT)));
            sent.push_back({now, std::vector<INPUT>(records, records + count)});
            lastRecords = records;
            lastCount = count;
            return count;
        };
        c.sleep = [this](DWORD ms) {
            checkWiped();
            now += ms;
        };
        c.reportEvent = [this](const std::wstring& text) { events.push_back(text); };
        return c;
    }
};

// Serves one hand-over message to the typing process on a private pipe.
class HandOver {
public:
    explicit HandOver(std::vector<unsigned char> message) : _name(uniquePipeName(L"saisie")) {
        _pipe = CreateNamedPipeW(_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 256,
                                 256, 0, nullptr);
        _thread = std::thread([this, message = std::move(message)] {
            if (ConnectNamedPipe(_pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD written = 0;
                WriteFile(_pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
                FlushFileBuffers(_pipe);
            }
        });
    }
    ~HandOver() {
        // A connect that never got a client: end it by connecting ourselves.
        HANDLE self = CreateFileW(_name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        _thread.join();
        if (self != INVALID_HANDLE_VALUE)
            CloseHandle(self);
        CloseHandle(_pipe);
    }
    const std::wstring& name() const { return _name; }

private:
    std::wstring _name;
    HANDLE _pipe;
    std::thread _thread;
};

bool isKey(const Sent& s, WORD vk, DWORD flags = 0) {
    return s.inputs.size() == 2 && s.inputs[0].type == INPUT_KEYBOARD && s.inputs[0].ki.wVk == vk &&
           s.inputs[0].ki.dwFlags == flags && s.inputs[1].type == INPUT_KEYBOARD && s.inputs[1].ki.wVk == vk &&
           s.inputs[1].ki.dwFlags == (flags | KEYEVENTF_KEYUP) && s.inputs[0].ki.wScan == s.inputs[1].ki.wScan;
}

bool isSingleKey(const Sent& s, WORD vk, DWORD flags) {
    return s.inputs.size() == 1 && s.inputs[0].type == INPUT_KEYBOARD && s.inputs[0].ki.wVk == vk &&
           s.inputs[0].ki.dwFlags == flags;
}

bool isNudge(const Sent& s) {
    return s.inputs.size() == 1 && s.inputs[0].type == INPUT_MOUSE && s.inputs[0].mi.dx == 1 &&
           s.inputs[0].mi.dy == 0 && s.inputs[0].mi.dwFlags == MOUSEEVENTF_MOVE;
}

bool allZero(const void* data, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    return std::all_of(b, b + size, [](unsigned char c) { return c == 0; });
}

const std::wstring kSecret = L"Mot\u00e9 de passe \U0001F600";

} // namespace

TEST(TypingProcessFakeLockScreen, WrongSecretClearsFieldTypesEveryUnitThirtyMsApartThenEnter) {
    FakeLockScreen screen; // stays locked; the input desktop is Winlogon from the start
    HandOver handOver(utf16le(kSecret));
    TypingProcess process(screen.calls());
    EXPECT_EQ(process.run(handOver.name()), 0);

    ASSERT_EQ(screen.events, std::vector<std::wstring>{L"Champ du code affich\u00e9."});
    const auto& s = screen.sent;
    // Lifting: nudge, Escape, Space (the desktop was Winlogon at once).
    ASSERT_GE(s.size(), 3u);
    EXPECT_TRUE(isNudge(s[0]));
    EXPECT_TRUE(isKey(s[1], VK_ESCAPE));
    EXPECT_TRUE(isKey(s[2], VK_SPACE));
    EXPECT_EQ(s[2].at - s[1].at, 700u);
    EXPECT_EQ(s[3].at - s[2].at, 800u + 800u); // the pause after Space, then 800 ms of confirmation
    // Clearing: Ctrl down, A, Ctrl up, Backspace.
    ASSERT_EQ(s.size(), 3u + 4u + kSecret.size() + 1u);
    EXPECT_TRUE(isSingleKey(s[3], VK_CONTROL, 0));
    EXPECT_TRUE(isKey(s[4], 'A'));
    EXPECT_TRUE(isSingleKey(s[5], VK_CONTROL, KEYEVENTF_KEYUP));
    EXPECT_TRUE(isKey(s[6], VK_BACK));
    bool unitsMatch = true;
    for (std::size_t i = 0; i < kSecret.size(); ++i) {
        const Sent& key = s[7 + i];
        unitsMatch =
            unitsMatch && isKey(key, 0, KEYEVENTF_UNICODE) && key.inputs[0].ki.wScan == static_cast<WORD>(kSecret[i]);
        if (i > 0) {
            EXPECT_EQ(key.at - s[6 + i].at, 30u) << "unit " << i;
        }
    }
    EXPECT_TRUE(unitsMatch) << "typed code units differ from the secret"; // never print them
    // About a second for the field to accept by itself, then Enter.
    const Sent& enter = s.back();
    EXPECT_TRUE(isKey(enter, VK_RETURN));
    EXPECT_EQ(enter.at - s[s.size() - 2].at, 30u + 1000u);

    EXPECT_EQ(screen.unwiped, 0);
    EXPECT_TRUE(allZero(process.records().data(), sizeof(INPUT) * 2));
    EXPECT_TRUE(allZero(process.buffer().data(), process.buffer().size()));
}

TEST(TypingProcessFakeLockScreen, PinThatUnlocksBeforeItsLastDigitStopsTypingWithoutEnter) {
    FakeLockScreen screen;
    screen.locked = [](const FakeLockScreen& f) { return f.unicodeKeysSent() < 3; };
    HandOver handOver(utf16le(L"123456"));
    TypingProcess process(screen.calls());
    EXPECT_EQ(process.run(handOver.name()), 0);
    EXPECT_EQ(screen.unicodeKeysSent(), 3);
    EXPECT_FALSE(isKey(screen.sent.back(), VK_RETURN));
    EXPECT_TRUE(isKey(screen.sent.back(), 0, KEYEVENTF_UNICODE));
    EXPECT_EQ(screen.unwiped, 0);
    EXPECT_TRUE(allZero(process.buffer().data(), process.buffer().size()));
}

TEST(TypingProcessFakeLockScreen, LockImageThatNeverLiftsTypesNothingAndExitsWithOne) {
    FakeLockScreen screen;
    screen.winlogon = [](const FakeLockScreen&) { return false; };
    HandOver handOver(utf16le(L"4321"));
    TypingProcess process(screen.calls());
    EXPECT_EQ(process.run(handOver.name()), 1);
    EXPECT_EQ(screen.events, std::vector<std::wstring>{L"L'image de verrouillage ne s'est pas lev\u00e9e."});
    EXPECT_EQ(screen.unicodeKeysSent(), 0);
    // Eight rounds of a nudge and a key: Space, Enter, Space, ...
    ASSERT_EQ(screen.sent.size(), 16u);
    for (int round = 0; round < 8; ++round) {
        EXPECT_TRUE(isNudge(screen.sent[2 * round]));
        EXPECT_TRUE(isKey(screen.sent[2 * round + 1], round % 2 == 0 ? VK_SPACE : VK_RETURN)) << "round " << round;
    }
    EXPECT_TRUE(allZero(process.buffer().data(), process.buffer().size()));
}

TEST(TypingProcessFakeLockScreen, FieldShownAfterSpaceLiftsTheImage) {
    FakeLockScreen screen;
    // The lock image gives way to the code field once Space was pressed.
    screen.winlogon = [](const FakeLockScreen& f) {
        return std::any_of(f.sent.begin(), f.sent.end(), [](const Sent& s) { return isKey(s, VK_SPACE); });
    };
    TypingProcess process(screen.calls());
    EXPECT_TRUE(process.liftLockImage());
    ASSERT_EQ(screen.sent.size(), 2u);
    EXPECT_TRUE(isNudge(screen.sent[0]));
    EXPECT_TRUE(isKey(screen.sent[1], VK_SPACE));
    EXPECT_EQ(screen.now, 800u); // confirmed for 800 ms
}

TEST(TypingProcessFakeLockScreen, SessionUnlockedByHandWhileLiftingAnswersNotShown) {
    FakeLockScreen screen;
    screen.winlogon = [](const FakeLockScreen&) { return false; };
    screen.locked = [](const FakeLockScreen& f) { return f.sent.size() < 3; };
    HandOver handOver(utf16le(L"0000"));
    TypingProcess process(screen.calls());
    EXPECT_EQ(process.run(handOver.name()), 1);
    EXPECT_EQ(screen.unicodeKeysSent(), 0);
}

TEST(TypingProcess, AbsentHandOverPipeExitsWithOneAndSendsNothing) {
    FakeLockScreen screen;
    TypingProcess process(screen.calls());
    EXPECT_EQ(process.run(uniquePipeName(L"absent")), 1);
    EXPECT_TRUE(screen.sent.empty());
    EXPECT_TRUE(screen.events.empty());
}

namespace {

// Short limits for the service side; the protocol's own limits are longer.
TypingLimits shortLimits() {
    TypingLimits limits;
    limits.connectMs = 2000;
    limits.handOverMs = 2000;
    limits.finishMs = 20000;
    limits.lockChecks = 5;
    limits.lockCheckStepMs = 20;
    return limits;
}

struct ProcedureFixture {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int lockQueries = 0;
    SystemCalls calls = realSystemCalls();
    ~ProcedureFixture() { CloseHandle(stop); }
    Reply run(const std::wstring& program, std::function<bool(int query)> locked, TypingLimits limits = shortLimits()) {
        calls.sessionLocked = [this, locked](DWORD) { return locked(lockQueries++); };
        TypingProcedure procedure(uniquePipeName(L"unlock"), program, limits, calls, stop);
        const auto request = utf16le(L"2468");
        return procedure.run(1, request.data(), static_cast<DWORD>(request.size()));
    }
};

const std::wstring kServiceProgram = velmora::test::dosPath(VELMORA_DEVERROUILLAGE_EXE);

} // namespace

TEST(TypingProcedureFakeLockState, NotLockedAnswersTwoWithoutStartingAnything) {
    ProcedureFixture f;
    EXPECT_EQ(f.run(L"C:\\absent\\nothing.exe", [](int) { return false; }), kNotLocked);
    EXPECT_EQ(f.lockQueries, 1);
}

// The real typing process runs (started as this process's token in session 1
// under Wine); it finds no lock screen and ends, and the faked lock state
// afterwards decides the reply.
TEST(TypingProcedureFakeLockState, ReplyFollowsTheLockStateAfterTheRealTypingProcessEnds) {
    {
        ProcedureFixture f;
        EXPECT_EQ(f.run(kServiceProgram, [](int query) { return query < 3; }), kUnlocked);
        EXPECT_EQ(f.lockQueries, 4); // before starting, then three checks
    }
    {
        ProcedureFixture f;
        EXPECT_EQ(f.run(kServiceProgram, [](int) { return true; }), kStillLocked);
        EXPECT_EQ(f.lockQueries, 1 + shortLimits().lockChecks);
    }
}

TEST(TypingProcedureFakeLockState, TypingProcessThatNeverConnectsIsEndedAndAnswersZero) {
    ProcedureFixture f;
    TypingLimits limits = shortLimits();
    limits.connectMs = 500;
    // hostname.exe ignores the hand-over pipe.
    EXPECT_EQ(f.run(
                  L"C:\\windows\\system32\\hostname.exe", [](int) { return true; }, limits),
              kStillLocked);
    EXPECT_EQ(f.lockQueries, 1);
}

TEST(TypingProcedureFakeLockState, StopEventEndsTheWaitForTheTypingProcess) {
    ProcedureFixture f;
    TypingLimits limits = shortLimits();
    limits.connectMs = 20000;
    SetEvent(f.stop);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.run(
                  L"C:\\windows\\system32\\hostname.exe", [](int) { return true; }, limits),
              kStillLocked);
    EXPECT_LT(velmora::test::secondsSince(start), 10.0);
}

TEST(TypingProcedureFakeLockState, HangingTypingProcessIsEndedAfterTheLimitAndAnswersZero) {
    ProcedureFixture f;
    TypingLimits limits = shortLimits();
    limits.finishMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.run(
                  velmora::test::dosPath(VELMORA_HANGING_TYPIST_EXE), [](int query) { return query == 0; }, limits),
              kStillLocked);
    EXPECT_LT(velmora::test::secondsSince(start), 10.0);
    EXPECT_EQ(f.lockQueries, 1); // given up on before any check of the lock state
}
