// The unlock pipe's server loop, run in this process on a private pipe name
// with real pipes. Where a test fakes a session id or the lock state (which
// Wine cannot answer), its name says so; the rest of the protocol is tested
// against the installed service in service_test.cpp.
#include "deverrouillage/pipe_server.h"
#include "tests/deverrouillage/pipe_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace velmora::deverrouillage;
using namespace velmora::test;

namespace {

class ServerThread {
public:
    explicit ServerThread(SystemCalls calls, ServerSettings settings = {})
        : _stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (settings.pipeName == kPipeName)
            settings.pipeName = uniquePipeName(L"unlock");
        if (settings.typingProgram.empty())
            settings.typingProgram = dosPath(VELMORA_DEVERROUILLAGE_EXE);
        _name = settings.pipeName;
        _server = std::make_unique<PipeServer>(settings, std::move(calls), _stop);
        _thread = std::thread([this] { _created = _server->run(); });
    }
    ~ServerThread() { stop(); }

    // Ends the loop; true when it was running with its pipe.
    bool stop() {
        SetEvent(_stop);
        if (_thread.joinable())
            _thread.join();
        if (_stop)
            CloseHandle(_stop);
        _stop = nullptr;
        return _created;
    }
    const std::wstring& name() const { return _name; }
    const PipeServer& server() const { return *_server; }

private:
    HANDLE _stop;
    std::wstring _name;
    std::unique_ptr<PipeServer> _server;
    std::thread _thread;
    std::atomic<bool> _created{false};
};

bool allZero(const std::array<unsigned char, 256>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](unsigned char c) { return c == 0; });
}

ReadOutcome sendRequest(const std::wstring& pipe, const std::vector<unsigned char>& request,
                        unsigned char* reply = nullptr) {
    auto client = PipeClient::connect(pipe);
    if (!client)
        return ReadOutcome::Failed;
    if (!client->write(request))
        return ReadOutcome::Failed;
    auto result = client->read(10000);
    if (result.outcome == ReadOutcome::Reply && reply && result.bytes.size() == 1)
        *reply = result.bytes[0];
    return result.outcome;
}

} // namespace

TEST(UnlockPipeFakeSessionIds, RefusedRequestsGetNoReplyAndNeverReachTheTypingProcedure) {
    struct Case {
        const char* what;
        std::vector<unsigned char> request;
        std::optional<ULONG> client;
    };
    const std::vector<unsigned char> pin = utf16le(L"1234");
    for (const Case& c : {Case{"empty", {}, 1u}, Case{"257 bytes", std::vector<unsigned char>(257, 0x31), 1u},
                          Case{"other session", pin, 2u}, Case{"session unknown", pin, std::nullopt}}) {
        std::atomic<int> reached{0};
        SystemCalls calls = realSystemCalls();
        calls.clientSessionId = [&c](HANDLE) { return c.client; };
        calls.consoleSessionId = [] { return DWORD{1}; };
        calls.sessionLocked = [&reached](DWORD) {
            ++reached;
            return true;
        };
        ServerThread server(calls);
        const ReadOutcome outcome = sendRequest(server.name(), c.request);
        EXPECT_TRUE(outcome == ReadOutcome::Closed || (c.request.size() > 256 && outcome == ReadOutcome::Failed))
            << c.what;
        ASSERT_TRUE(server.stop());
        EXPECT_EQ(reached.load(), 0) << c.what;
        EXPECT_TRUE(allZero(server.server().receiveBuffer())) << c.what;
    }
}

TEST(UnlockPipeFakeLockState, LockedConsoleSessionRunsTheTypingProcessAndAnswersOneOnceUnlocked) {
    std::atomic<int> queries{0};
    SystemCalls calls = realSystemCalls();
    // Locked when the request arrives, unlocked at the first check after typing.
    calls.sessionLocked = [&queries](DWORD) { return queries++ == 0; };
    ServerSettings settings;
    settings.typing.lockChecks = 5;
    settings.typing.lockCheckStepMs = 20;
    ServerThread server(calls, settings);
    unsigned char reply = 99;
    EXPECT_EQ(sendRequest(server.name(), utf16le(L"Secret-1"), &reply), ReadOutcome::Reply);
    EXPECT_EQ(reply, kUnlocked);
    EXPECT_EQ(queries.load(), 2);
    ASSERT_TRUE(server.stop());
    EXPECT_TRUE(allZero(server.server().receiveBuffer()));
}

TEST(UnlockPipe, SecondServerOnTheSameNameEndsAtOnce) {
    ServerThread first(realSystemCalls());
    ASSERT_TRUE(PipeClient::connect(first.name()).has_value()); // the first serves
    ServerSettings settings;
    settings.pipeName = first.name();
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PipeServer second(settings, realSystemCalls(), stop);
    EXPECT_FALSE(second.run());
    CloseHandle(stop);
}

TEST(UnlockPipe, StopEndsTheLoopWhileItWaitsForARequest) {
    ServerThread server(realSystemCalls());
    auto silent = PipeClient::connect(server.name());
    ASSERT_TRUE(silent.has_value());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.stop());
    EXPECT_LT(secondsSince(start), 2.0); // well inside the 3 s read limit
    EXPECT_EQ(silent->read(2000).outcome, ReadOutcome::Closed);
}
