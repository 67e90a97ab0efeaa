// velmora-serveur as an attacker meets it: many real connections on loopback,
// from several loopback addresses (127.0.0.x), against the real program.

#include "tests/server/client.h"
#include "tests/server/server_helpers.h"
#include "tests/support/rendezvous_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Scans /proc/<pid>/status for the VmRSS line. The prefix is six characters long, so for "VmRSS:
// 5120 kB" the rest is "   5120 kB", of which stol skips the blanks and stops at the unit, giving
// 5120. Returns -1 when the file cannot be read or has no such line, as for a process that is
// gone.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Frames of one type that arrive until the connection has been quiet for a while.
int countFrames(WsClient& ws, const std::string& type, const std::string& code = {}) {
    int n = 0;
    // Each frame restarts the 700 ms wait, so the loop lasts as long as frames keep coming. Frames
    // that do not match are taken off the connection too. An empty code matches any code.
    while (auto m = ws.next(700ms))
        n += m->value("type", "") == type && (code.empty() || m->value("code", "") == code);
    return n;
}

// Blocks until the "code" reply arrives, and returns the code as a string, the form "connect"
// frames carry it in.
std::string codeOf(WsClient& host) {
    host.send(msg("code.create"));
    return host.waitFor("code")["code"].get<std::string>();
}

// An environment variable set for the servers a test starts, and put back afterwards.
class ScopedEnv {
public:
    // Must be built before the server, which gets its environment when it starts. Only the pointer
    // to the name is kept, so pass a literal or something else that outlives the object.
    ScopedEnv(const char* name, const std::string& value) : _name(name) {
        // The old value is copied into a string because setenv may invalidate what getenv
        // returned.
        if (const char* old = std::getenv(name))
            _old = old;
        setenv(name, value.c_str(), 1);
    }
    // An empty optional means the variable did not exist, which differs from existing with an
    // empty value; hence unsetenv in one case and setenv in the other.
    ~ScopedEnv() {
        if (_old)
            setenv(_name, _old->c_str(), 1);
        else
            unsetenv(_name);
    }

private:
    const char* _name;
    std::optional<std::string> _old;
};

// Returns void because ASSERT_EQ needs it. A failed assertion leaves only this function: the test
// that called it carries on, marked as failed.
void execSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    // sqlite3_exec runs each statement of a list separated by semicolons, which the pair of
    // UPDATEs below relies on.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Turns the exception a refused connection raises in the WsClient constructor into false. The
// client lives only inside the try block, so a successful probe is not held open for later steps.
bool connects(int port, const WsOptions& options) {
    try {
        WsClient ws(port, options);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool deviceRow(const std::string& file, const std::string& id) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM devices WHERE id=?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // The id is unique to a device, so one step is enough: SQLITE_ROW means the row is there, and
    // any other result counts as absent.
    bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return found;
}

} // namespace

// Real Argon2id here: the hashes queued behind a burst are what used to delay everyone else.
TEST_P(ServerLimits, TwoHundredWrongSignInsAtOnceMeetTheLimitAndSpareAnotherUser) {
    RendezvousServer::Options options = quick();
    options.fastHashing = false;
    RendezvousServer server(options);
    int p = server.port();
    registerAccount(p, "cible@example.com");
    registerAccount(p, "voisin@example.com");
    const std::vector<HttpCall> wrong(
        200, HttpCall{"POST", "/api/login", body({{"email", "cible@example.com"}, {"password", "pas le bon"}})});
    std::vector<HttpResult> results;
    // The thread fills results by reference, so nothing may read that vector before the join.
    std::thread attack([&] { results = httpAtOnce(p, wrong); });
    std::this_thread::sleep_for(150ms); // the burst is in
    auto t0 = std::chrono::steady_clock::now();
    // A different account from a different address, so none of the burst's failures count against
    // this sign-in. What is measured is only whether it has to wait behind the burst's hashing.
    auto other = httpRequest(p, "POST", "/api/login",
                             body({{"email", "voisin@example.com"}, {"password", "correct horse 1"}}), {}, "127.0.0.2");
    // Taken before the join, otherwise the time would include the rest of the burst.
    auto waited = std::chrono::steady_clock::now() - t0;
    attack.join();
    EXPECT_EQ(other.status, 200) << other.raw;
    EXPECT_LT(waited, 1s);
    int wrongAnswered = 0, limited = 0;
    for (const auto& r : results) {
        wrongAnswered += r.status == 401 && r.body.value("error", "") == "bad_credentials";
        limited += r.status == 429 && r.body.value("error", "") == "too_many_attempts";
    }
    EXPECT_LE(wrongAnswered, 5); // the account's free failures
    // Together the two counts must cover all 200 answers, so a dropped connection or any other
    // status fails here. With 5 wrong passwords checked, for instance, 195 must have been limited.
    EXPECT_EQ(wrongAnswered + limited, 200);
}

TEST_P(ServerLimits, RegistrationAndOverlongEmailsGoThroughTheSignInLimits) {
    RendezvousServer server(quick());
    int p = server.port();
    registerAccount(p, "pris@example.com");
    // Asking again and again whether an address has an account is guessing too.
    int taken = 0, limited = 0;
    // Five requests more than the 20 free failures: if 20 are told email_taken, the last 5 must
    // get too_many_attempts.
    for (int i = 0; i < 25; ++i) {
        auto r =
            httpRequest(p, "POST", "/api/register", body({{"email", "pris@example.com"}, {"password", "0123456789"}}));
        taken += r.body.value("error", "") == "email_taken";
        limited += r.status == 429 && r.body.value("error", "") == "too_many_attempts";
    }
    EXPECT_LE(taken, 20); // the network's free failures
    EXPECT_EQ(taken + limited, 25);
    // One limiter: that network's sign-ins wait as well, others' do not.
    const Json right = body({{"email", "pris@example.com"}, {"password", "correct horse 1"}});
    // The password is right here, yet the answer is still the limit: a network that has used up
    // its failures is held back whatever it sends.
    EXPECT_EQ(httpRequest(p, "POST", "/api/login", right).body["error"], "too_many_attempts");
    // About 60 KiB of address (61,440 letters plus the domain) must get the same answer as any
    // unknown account, not an error of its own.
    auto overlong = httpRequest(p, "POST", "/api/login",
                                body({{"email", std::string(60 * 1024, 'a') + "@example.com"}, {"password", "x"}}), {},
                                "127.0.0.2");
    EXPECT_EQ(overlong.status, 401) << overlong.raw;
    EXPECT_EQ(overlong.body["error"], "bad_credentials");
    EXPECT_EQ(httpRequest(p, "POST", "/api/login", right, {}, "127.0.0.2").status, 200);
}

TEST_P(ServerLimits, SignalsAreCappedInSizeAndInRatePerSession) {
    RendezvousServer server(quick());
    int p = server.port();
    auto host = online(p, TestDevice::make("Hôte"));
    auto viewer = online(p, TestDevice::make("Vue"));
    std::string id = startSession(*viewer, *host, body({{"code", codeOf(*host)}}), "code");
    // Builds an offer whose sdp has exactly the given number of bytes; the JSON around it comes on
    // top. 14 KiB (14,336 bytes) leaves room for that below 16 KiB, while 17 KiB is over by
    // itself.
    auto signal = [&](std::size_t sdpBytes) {
        return msg("signal",
                   {{"sessionId", id},
                    {"data", body({{"description", body({{"type", "offer"}, {"sdp", std::string(sdpBytes, 'v')}})}})}});
    };
    // Far more than any real offer still goes through; past 16 KiB it is refused and the connection stays.
    host->send(signal(14 * 1024));
    EXPECT_EQ(viewer->waitFor("signal")["data"]["description"]["sdp"].get<std::string>().size(), 14u * 1024);
    host->send(signal(17 * 1024));
    EXPECT_EQ(host->waitFor("error")["code"], "bad_request");
    // The error alone would not prove that the oversized signal was held back from the other side
    // as well.
    EXPECT_TRUE(viewer->quietAbout("signal"));
    // A burst: a set-up's worth is relayed, the rest answered too_many_attempts.
    for (int i = 0; i < 300; ++i)
        host->send(msg("signal", {{"sessionId", id}, {"data", body({{"candidate", body({{"candidate", "c"}})}})}}));
    // Counting the viewer's frames first loses nothing: the host's errors stay queued until the
    // next line reads them.
    int relayed = countFrames(*viewer, "signal");
    int limited = countFrames(*host, "error", "too_many_attempts");
    EXPECT_GT(relayed, 100);
    EXPECT_GT(limited, 50);
    // Only the sum is exact: each of the 300 candidates must be either relayed or answered, none
    // dropped in silence. The bounds above leave the split between the two loose.
    EXPECT_EQ(relayed + limited, 300);
}

TEST_P(ServerLimits, AReaderThatNeverReadsIsCutOffAndTheServerStaysSmall) {
    // ASan would keep every freed frame in its quarantine and count it as resident.
    ScopedEnv asan("ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                       ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    // Started after ScopedEnv has changed the environment, since the server process reads the
    // sanitizer's options as it starts.
    RendezvousServer server(quick());
    int p = server.port();
    auto host = online(p, TestDevice::make("Hôte"));
    WsOptions stalled;
    // A small receive buffer makes the kernel take in little for this client, so unread frames
    // pile up on the server's side sooner.
    stalled.receiveBuffer = 4096;
    stalled.reading = false;
    WsClient viewer(p, stalled);
    // Hello and connect go out without waiting for the replies, because this client reads nothing.
    // For the same reason the session id is taken from the host's side below.
    viewer.send(helloFor(TestDevice::make("Ne lit pas")));
    viewer.send(msg("connect", {{"code", codeOf(*host)}}));
    std::string id = host->waitFor("session.request")["sessionId"];
    host->send(msg("session.accept", {{"sessionId", id}}));
    host->waitFor("session.start");
    // Measured once the session is running, so that the cost of setting it up is not counted as
    // growth.
    long before = residentKiB(server.pid());
    // 15 KiB keeps each signal below the 16 KiB limit, so none is turned away for its size before
    // it can reach the stalled viewer.
    Json data = body({{"description", body({{"type", "offer"}, {"sdp", std::string(15 * 1024, 'v')}})}});
    for (int i = 0; i < 400; ++i)
        host->send(msg("signal", {{"sessionId", id}, {"data", data}}));
    // Cut off: the host hears that its viewer went (after the reconnection grace).
    EXPECT_EQ(host->waitFor("session.ended", 10s)["reason"], "disconnected");
    long after = residentKiB(server.pid());
    EXPECT_LT(after - before, 6 * 1024) << before << " KiB before, " << after << " KiB after";
    // Reading has to start again before this client can get through what was already buffered and
    // see the end of the connection.
    viewer.resume();
    EXPECT_TRUE(viewer.closed());
}

TEST_P(ServerLimits, ConnectionsAreCappedPerAddressBeforeHelloAndInTotal) {
    RendezvousServer server(
        quick({"--max-connections-per-address", "10", "--max-unidentified", "4", "--max-connections", "24"}));
    int p = server.port();
    auto from = [](const std::string& source) {
        WsOptions o;
        o.source = source;
        return o;
    };
    // Holding the clients keeps their connections open, and so counted, until the end of the test.
    std::vector<std::unique_ptr<WsClient>> held;
    // online() takes each client past hello, so these ten use up the address cap without touching
    // the cap of four on silent connections.
    for (int i = 0; i < 10; ++i)
        held.push_back(online(p, TestDevice::make("Un de dix"), {}, {}, from("127.0.0.1")));
    // Past the cap, that address is refused at once, for WebSockets and requests alike, again and again.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(connects(p, from("127.0.0.1")));
    EXPECT_ANY_THROW(httpRequest(p, "GET", "/api/update"));
    held.push_back(online(p, TestDevice::make("Ailleurs"), {}, {}, from("127.0.0.2")));

    // Connections that have not said hello: four at most, from anywhere.
    std::vector<std::unique_ptr<WsClient>> silent;
    // Plain WsClient objects rather than online(), because these must stay connected without
    // having said hello.
    for (int i = 0; i < 4; ++i)
        silent.push_back(std::make_unique<WsClient>(p, from("127.0.0.3")));
    EXPECT_FALSE(connects(p, from("127.0.0.4")));
    silent[0]->send(helloFor(TestDevice::make("Enfin")));
    // Waiting for the welcome makes sure the server has handled the hello and freed a silent place
    // before the next client asks for it.
    silent[0]->waitFor("welcome");
    silent.push_back(std::make_unique<WsClient>(p, from("127.0.0.4")));
    // Starts at 1 because silent[0] has already said hello. The others must do so too, or the
    // clients added next would find the silent places taken.
    for (std::size_t i = 1; i < silent.size(); ++i) {
        silent[i]->send(helloFor(TestDevice::make("Enfin")));
        silent[i]->waitFor("welcome");
    }

    // In total: 11 + 5 so far, eight more from other addresses, then nobody.
    for (int i = 0; i < 8; ++i)
        held.push_back(online(p, TestDevice::make("Rempli"), {}, {}, from("127.0.0." + std::to_string(5 + i / 4))));
    EXPECT_FALSE(connects(p, from("127.0.0.9")));
    // Frees one of the 24 places. The server notices at its own pace, so the loop below retries up
    // to 50 times with 20 ms pauses, about a second plus the attempts themselves.
    held.back()->drop();
    bool admitted = false;
    for (int i = 0; i < 50 && !admitted; ++i) {
        try {
            held.push_back(online(p, TestDevice::make("Place libre"), {}, {}, from("127.0.0.9")));
            admitted = true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(admitted);

    // Refusals reach the log once a minute per kind, not once each.
    std::string log = server.log();
    auto lines = [&](const std::string& text) {
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    // Twenty refused WebSockets and one refused request share this single line.
    EXPECT_EQ(lines("trop de connexions depuis une adresse"), 1) << log;
    EXPECT_EQ(lines("trop de connexions sans hello"), 1) << log;
    EXPECT_EQ(lines("le serveur est plein"), 1) << log;
}

TEST_P(ServerLimits, CodeGuessesSpreadOverAddressesAndFreshDevicesMeetTheBudget) {
    RendezvousServer server(quick({"--code-failures-per-minute", "50"}));
    int p = server.port();
    auto host = online(p, TestDevice::make("Hôte"));
    std::string digits = codeOf(*host);
    int checked = 0, limited = 0;
    for (int a = 0; a < 10; ++a) {
        WsOptions o;
        o.source = "127.0.0." + std::to_string(10 + a);
        for (int d = 0; d < 4; ++d) {
            auto guesser = online(p, TestDevice::make("Devin"), {}, {}, o);
            for (int g = 0; g < 5; ++g) {
                // Gives a different nine-digit number each time: a=3, d=2, g=4 makes 100003024.
                // The largest is 100009034, so the 999999999 used below cannot repeat one of them.
                std::string guess = std::to_string(100000000 + a * 1000 + d * 10 + g);
                // Replaces a guess that happens to be the host's real code, which would open a
                // request instead of returning the error awaited below.
                if (guess == digits)
                    guess = "999999999";
                guesser->send(msg("connect", {{"code", guess}}));
                std::string code = guesser->waitFor("error")["code"];
                checked += code == "invalid_code";
                limited += code == "too_many_attempts";
            }
        }
    }
    EXPECT_LE(checked, 50);
    EXPECT_EQ(checked + limited, 200);
    // Once the budget is spent, nobody's code is looked up for a while, the right one included.
    WsOptions honest;
    // An address and a device that have not guessed at all, so only the shared budget can explain
    // the refusal.
    honest.source = "127.0.0.50";
    auto viewer = online(p, TestDevice::make("Honnête"), {}, {}, honest);
    viewer->send(msg("connect", {{"code", digits}}));
    EXPECT_EQ(viewer->waitFor("error")["code"], "too_many_attempts");

    // A web page cannot open the signaling connection; clients send no Origin.
    WsOptions page;
    page.origin = "https://page.example";
    EXPECT_FALSE(connects(p, page));
    // The same address without an Origin connects, which shows that the header caused the refusal
    // above and that a spent code budget does not close the door to connections.
    EXPECT_TRUE(connects(p, honest));
}

TEST_P(ServerLimits, NewDevicesPerAddressAreLimitedAndAbandonedOnesPruned) {
    RendezvousServer server(quick({"--new-devices-per-hour", "5"}));
    int p = server.port();
    std::string token = registerAccount(p, "garde@example.com");
    std::vector<TestDevice> made;
    for (int i = 0; i < 5; ++i) {
        made.push_back(TestDevice::make("Jetable"));
        // Saying hello once is enough to count as a new device; the connection itself is not
        // needed afterwards. These five use up the address's allowance for the hour.
        online(p, made.back())->drop();
    }
    // A plain WsClient, because the connection itself is accepted: the refusal comes as an error
    // frame after hello, followed by the close.
    WsClient sixth(p);
    sixth.send(helloFor(TestDevice::make("Un de trop")));
    EXPECT_EQ(sixth.waitFor("error")["code"], "too_many_attempts");
    EXPECT_TRUE(sixth.closed());
    online(p, made[0])->drop(); // a known device is not a new one
    WsOptions elsewhere;
    // The first address has no new devices left, so the two devices that must survive pruning come
    // from another.
    elsewhere.source = "127.0.0.2";
    TestDevice bound = TestDevice::make("Dans le compte"), granting = TestDevice::make("Hôte anonyme");
    {
        // Only this device signs in to the account. The host stays anonymous, and its one tie to
        // the account is the session opened with its permanent code.
        auto inAccount = online(p, bound, token, {}, elsewhere);
        auto host = online(p, granting, {}, {}, elsewhere);
        host->send(msg("code.create", {{"permanent", true}}));
        std::string permanent = host->waitFor("code")["code"];
        std::string id = startSession(*inAccount, *host, body({{"code", permanent}}), "code");
        inAccount->send(msg("session.end", {{"sessionId", id}}));
        // Waits until the server has processed the end of the session, so that it is over before
        // the server is stopped.
        host->waitFor("session.ended");
    }

    // A hundred days later (moved back in the real database file) the server starts and prunes.
    EXPECT_EQ(server.stop(), 0);
    bool sqlite = GetParam() == StoreKind::sqlite;
    std::string db = sqlite ? server.dataDir() + "/velmora.db" : currentDatabase();
    // Times are stored in milliseconds: 100 * 86400 is 8,640,000 seconds, taken off the current
    // time before multiplying by 1000. Each database has its own way to get the current epoch.
    const std::string daysAgo = sqlite ? "(CAST(strftime('%s','now') AS INTEGER) - 100 * 86400) * 1000"
                                       : "(CAST(extract(epoch FROM now()) AS BIGINT) - 100 * 86400) * 1000";
    const std::string moveBack = "UPDATE devices SET last_seen=" + daysAgo +
                                 "; UPDATE history SET started_at=" + daysAgo + ", ended_at=" + daysAgo + ";";
    if (sqlite)
        execSql(db, moveBack);
    else
        PrivatePostgres::shared().query(db, moveBack);
    // Pruning happens on this start, and the port has to stay the same, since p is used again
    // below.
    server.start();
    auto kept = [&](const std::string& id) {
        return sqlite ? deviceRow(db, id)
                      : !PrivatePostgres::shared().query(db, "SELECT 1 FROM devices WHERE id='" + id + "'").empty();
    };
    for (const auto& d : made)
        EXPECT_FALSE(kept(d.id)) << "never in an account, unseen: pruned";
    EXPECT_TRUE(kept(bound.id)) << "in an account: kept";
    EXPECT_TRUE(kept(granting.id)) << "its grant belongs to an account: kept";
    // The session above was moved back along with the devices, so the history must come out empty;
    // the token still works after the restart.
    EXPECT_EQ(httpRequest(p, "GET", "/api/history", std::nullopt, token).body["sessions"], Json::array());
}

TEST_P(ServerAccounts, SignOutReachesTheLiveConnection) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "sortie@example.com");
    // A second token for the same account, so that signing the laptop out leaves the first one
    // valid.
    std::string laptopToken = login(p, "sortie@example.com");
    TestDevice pc = TestDevice::make("Tour"), laptop = TestDevice::make("Portable");
    auto a = online(p, pc, token);
    auto b = online(p, laptop, laptopToken);
    // Takes the notice caused by the laptop coming online, so that the next devices.changed
    // awaited on this connection can only come from the sign-out.
    a->waitFor("devices.changed");
    EXPECT_EQ(httpRequest(p, "POST", "/api/logout", std::nullopt, laptopToken).status, 200);
    // The laptop is told on its open connection, which stays usable: the connect below goes out
    // over it.
    EXPECT_EQ(b->waitFor("error")["code"], "bad_token");
    a->waitFor("devices.changed");
    // Out of the account: no session "via" account, which the host may accept by itself.
    b->send(msg("connect", {{"deviceId", pc.id}}));
    EXPECT_EQ(b->waitFor("error")["code"], "device_unavailable");
    EXPECT_TRUE(a->quietAbout("session.request"));
    auto list = httpRequest(p, "GET", "/api/devices", std::nullopt, token);
    // Stops the test here if the size is wrong, because the next line reads element 0.
    ASSERT_EQ(list.body["devices"].size(), 1u) << list.raw;
    EXPECT_EQ(list.body["devices"][0]["id"], pc.id);
}

TEST_P(ServerSignaling, NamesLoseControlAndBidirectionalCharacters) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "noms@example.com");
    TestDevice hostDevice = TestDevice::make("Hôte");
    auto host = online(p, hostDevice, token);
    // Raw name and the name to be shown. A line break between words becomes one space, direction
    // marks and the bell vanish, blanks at the ends are trimmed, and a name with nothing left
    // becomes "Appareil". Accents, the symbol and the dash must pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PC\n\u202Esalon\u0007", "PC salon"},
        {"\u2066Bureau\u2069\t", "Bureau"},
        {" \u200F\r\n ", "Appareil"},
        {"Café ☕ – Zoé", "Café ☕ – Zoé"},
    };
    for (const auto& [raw, shown] : cases) {
        auto viewer = online(p, TestDevice::make(raw));
        viewer->send(msg("connect", {{"code", codeOf(*host)}}));
        Json request = host->waitFor("session.request");
        EXPECT_EQ(request["from"]["name"], shown);
        // Ends the request without accepting it, so the next viewer meets a host with nothing
        // pending.
        host->send(msg("session.end", {{"sessionId", request["sessionId"]}}));
        viewer->waitFor("session.ended");
    }
    auto renamed = httpRequest(p, "PATCH", "/api/devices/" + hostDevice.id, body({{"name", "\u202ESalon\r\n"}}), token);
    EXPECT_EQ(renamed.status, 200) << renamed.raw;
    EXPECT_EQ(host->waitFor("renamed")["name"], "Salon");
    // Renaming is stricter than hello: a name with nothing left is refused here instead of being
    // replaced by "Appareil".
    EXPECT_EQ(
        httpRequest(p, "PATCH", "/api/devices/" + hostDevice.id, body({{"name", "\u202E\u0007"}}), token).body["error"],
        "invalid_name");
}
