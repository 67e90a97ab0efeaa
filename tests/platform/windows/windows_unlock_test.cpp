// The application's unlock client under Wine, against a pipe server in this
// test on a private name. Wine says every pipe server runs in session 1, so
// tests that need the exchange to go through fake the server's session as 0
// and say so in their names; the refusal of Wine's session 1 is tested as is.
#include "platform/windows/windows_unlock.h"
#include "tests/deverrouillage/pipe_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

using namespace velmora::win;
using namespace velmora::test;

namespace {

// Serves one client: reads one message, answers `reply` if given, and waits
// for the client to hang up.
class OneShotServer {
public:
    explicit OneShotServer(std::optional<unsigned char> reply) : _name(uniquePipeName(L"client")) {
        _pipe = CreateNamedPipeW(_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 256,
                                 256, 0, nullptr);
        _thread = std::thread([this, reply] {
            if (!ConnectNamedPipe(_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
                return;
            std::vector<unsigned char> buffer(512);
            DWORD read = 0;
            _readOk = ReadFile(_pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) != FALSE;
            buffer.resize(read);
            _received = buffer;
            if (_readOk && reply) {
                DWORD written = 0;
                WriteFile(_pipe, &*reply, 1, &written, nullptr);
                unsigned char ignored = 0;
                ReadFile(_pipe, &ignored, 1, &read, nullptr); // until the client hangs up
            }
            DisconnectNamedPipe(_pipe);
        });
    }
    ~OneShotServer() {
        finish();
        CloseHandle(_pipe);
    }
    // Waits for the exchange to end (unblocking a server nobody connected to).
    void finish() {
        if (!_thread.joinable())
            return;
        HANDLE self = CreateFileW(_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (self != INVALID_HANDLE_VALUE)
            CloseHandle(self);
        _thread.join();
    }
    const std::wstring& name() const { return _name; }
    bool readOk() const { return _readOk; }
    const std::vector<unsigned char>& received() const { return _received; }

private:
    std::wstring _name;
    HANDLE _pipe;
    std::thread _thread;
    bool _readOk = false;
    std::vector<unsigned char> _received;
};

// Wine runs every server in session 1 as the signed-in user: these stand for
// the unlock service as Windows would describe it.
bool fakeServerSessionZero(HANDLE, PipeServer* server) {
    *server = {0, true};
    return true;
}

std::vector<unsigned char> sessionRecord(std::int32_t flags, DWORD size = 24) {
    std::vector<unsigned char> record(size, 0);
    record[0] = 1; // Level
    if (size >= 20)
        std::memcpy(record.data() + 16, &flags, sizeof flags);
    return record;
}

} // namespace

TEST(UnlockSessionRecord, LockedOnlyWhenSessionFlagsReadZero) {
    struct Case {
        const char* what;
        std::vector<unsigned char> record;
        bool locked;
    };
    for (const Case& c : {Case{"flags 0", sessionRecord(0), true}, Case{"flags 1", sessionRecord(1), false},
                          Case{"flags unknown", sessionRecord(-1), false}, Case{"20 bytes", sessionRecord(0, 20), true},
                          Case{"19 bytes", sessionRecord(0, 19), false}}) {
        EXPECT_EQ(sessionFlagsLocked(c.record.data(), static_cast<DWORD>(c.record.size())), c.locked) << c.what;
    }
    EXPECT_FALSE(sessionFlagsLocked(nullptr, 0));
    // Wine cannot answer class 25: the real query reads "not locked".
    EXPECT_FALSE(isLocked());
}

TEST(UnlockClientFakeServerSession0, SecretGoesAsUtf16LeAndTheReplyByteComesBack) {
    const std::u16string secret = u"Caf\u00e9 9\U0001F512";
    const std::vector<unsigned char> expected = {'C', 0, 'a', 0, 'f',  0,    0xE9, 0,
                                                 ' ', 0, '9', 0, 0x3D, 0xD8, 0x12, 0xDD};
    for (int reply : {0, 1, 2, 255}) {
        OneShotServer server(static_cast<unsigned char>(reply));
        EXPECT_EQ(_ask(secret, server.name().c_str(), fakeServerSessionZero), reply);
        server.finish();
        EXPECT_TRUE(server.received() == expected) << "the bytes on the pipe differ (reply " << reply << ")";
    }
}

TEST(UnlockClientFakeServerSession0, OnlyReplyOneUnlocksAndTheSecretIsZeroedBeforeTheAnswer) {
    struct Case {
        std::optional<unsigned char> reply; // none: no server at all
        bool unlocked;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{255, false}, Case{std::nullopt, false}}) {
        std::optional<OneShotServer> server;
        std::wstring name = uniquePipeName(L"absent");
        if (c.reply) {
            server.emplace(*c.reply);
            name = server->name();
        }
        UnlockSecret secret(u"1234");
        const char16_t* buffer = secret.units().data();
        std::promise<std::pair<bool, bool>> answer; // unlocked, buffer zeroed
        unlock(
            std::move(secret),
            [&](bool unlocked) {
                answer.set_value({unlocked, std::u16string_view(buffer, 4) == std::u16string(4, 0)});
            },
            name.c_str(), fakeServerSessionZero);
        auto done = answer.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [unlocked, zeroed] = done.get();
        EXPECT_EQ(unlocked, c.unlocked) << "reply " << (c.reply ? int(*c.reply) : -1);
        EXPECT_TRUE(zeroed) << "reply " << (c.reply ? int(*c.reply) : -1);
    }
}

TEST(UnlockClientFakeServerSession0, MissingReplyEmptySecretAndLongSecretFail) {
    {
        OneShotServer server(std::nullopt); // reads, then hangs up without answering
        EXPECT_EQ(_ask(u"1234", server.name().c_str(), fakeServerSessionZero), -1);
        server.finish();
        EXPECT_EQ(server.received().size(), 8u);
    }
    {
        // An empty secret is an empty message, which the service never answers.
        OneShotServer server(std::nullopt);
        EXPECT_EQ(_ask(u"", server.name().c_str(), fakeServerSessionZero), -1);
        server.finish();
        EXPECT_TRUE(server.readOk());
        EXPECT_TRUE(server.received().empty());
    }
    {
        // 129 code units are 258 bytes: more than the service's 256-byte message.
        OneShotServer server(std::nullopt);
        EXPECT_EQ(_ask(std::u16string(129, u'x'), server.name().c_str(), fakeServerSessionZero), -1);
        server.finish();
        EXPECT_EQ(server.received().size(), 258u);
    }
}

TEST(UnlockClient, ServerOutsideSessionZeroNeverSeesTheSecret) {
    OneShotServer server(1);
    // Wine reports session 1 for every pipe server: the real check refuses it.
    EXPECT_EQ(_ask(u"1234", server.name().c_str()), -1);
    server.finish();
    EXPECT_FALSE(server.readOk()); // the client hung up without writing
    EXPECT_TRUE(server.received().empty());
}

TEST(UnlockClient, OnlyASessionZeroServerRunningAsLocalSystemSeesTheSecret_FakeServerDescriptions) {
    struct Case {
        PipeServer server;
        bool trusted;
    };
    for (const Case& c :
         {Case{{0, true}, true}, Case{{0, false}, false}, Case{{1, true}, false}, Case{{0xFFFFFFFF, false}, false}}) {
        EXPECT_EQ(trustedPipeServer(c.server), c.trusted) << c.server.session << " " << c.server.localSystem;
    }
    // A service account in session 0 that took the pipe's name first: nothing is written.
    static constexpr auto otherAccount = [](HANDLE, PipeServer* server) {
        *server = {0, false};
        return true;
    };
    OneShotServer server(1);
    EXPECT_EQ(_ask(u"1234", server.name().c_str(), otherAccount), -1);
    server.finish();
    EXPECT_FALSE(server.readOk());
    EXPECT_TRUE(server.received().empty());
}

TEST(UnlockClient, TheRealQueryDescribesThisProcessAsNoLocalSystem) {
    // Our own pipe server runs as this user, never as LocalSystem.
    OneShotServer server(1);
    auto client = PipeClient::connect(server.name());
    ASSERT_TRUE(client.has_value());
    PipeServer described;
    ASSERT_TRUE(queryPipeServer(client->handle(), &described));
    EXPECT_FALSE(described.localSystem);
    EXPECT_FALSE(trustedPipeServer(described));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_FALSE(tokenIsLocalSystem(token));
    CloseHandle(token);
    client->close();
    server.finish();
}

TEST(UnlockClient, BusyOrAbsentPipeFailsWithoutWaiting) {
    OneShotServer server(1);
    auto holder = PipeClient::connect(server.name());
    ASSERT_TRUE(holder.has_value());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_ask(u"1234", server.name().c_str(), fakeServerSessionZero), -1);
    EXPECT_LT(secondsSince(start), 0.4);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(isPipeAvailable(server.name().c_str(), 500));
    const double waited = secondsSince(start);
    EXPECT_GT(waited, 0.4);
    EXPECT_LT(waited, 3.0);
    holder->close();

    const std::wstring absent = uniquePipeName(L"absent");
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(isPipeAvailable(absent.c_str(), 500));
    EXPECT_EQ(_ask(u"1234", absent.c_str(), fakeServerSessionZero), -1);
    EXPECT_LT(secondsSince(start), 0.6);
}

TEST(UnlockClient, UnlockAnswersFromItsOwnThread) {
    // No service is installed while this suite runs: false, at once.
    std::promise<std::thread::id> answeredOn;
    std::promise<bool> result;
    unlock(UnlockSecret(u"1234"), [&](bool unlocked) {
        answeredOn.set_value(std::this_thread::get_id());
        result.set_value(unlocked);
    });
    auto done = result.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(done.get());
    EXPECT_NE(answeredOn.get_future().get(), std::this_thread::get_id());
}
