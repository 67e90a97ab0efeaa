// velmora-serveur as the application meets it: the real program on loopback,
// real HTTP requests and real WebSocket connections.

#include "tests/server/client.h"
#include "tests/server/server_helpers.h"
#include "tests/support/rendezvous_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// The test's own RFC 6238 code, from the base32 secret the server gave.
std::string totpFor(const std::string& base32Secret, std::int64_t step) {
    // Whole bytes are collected here as the base32 text is read; the finished string is the raw
    // HMAC key.
    std::string key;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : base32Secret) {
        // Letters map to 0-25 and the digits 2-7 to 26-31. Everything else, including lower case
        // and '=' padding, gives -1 and is skipped without adding bits.
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= '2' && c <= '7' ? c - '2' + 26 : -1;
        if (v < 0)
            continue;
        // Five new bits enter at the low end, and only the lowest `bits` bits are still waiting to
        // be written. With "MZ", M=12 and Z=25 give 12*32+25 = 409 in ten bits; the top eight are
        // 409>>2 = 102, the byte 'f', and two bits stay behind.
        buffer = (buffer << 5) | static_cast<unsigned>(v);
        bits += 5;
        if (bits >= 8) {
            key.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    unsigned char counter[8];
    // HMAC takes the step as eight bytes, most significant first, so the array is filled from its
    // end: step 1 leaves seven zero bytes and then 1. The loop uses up `step`, which is this
    // function's own copy.
    for (int i = 7; i >= 0; --i, step >>= 8)
        counter[i] = static_cast<unsigned char>(step & 0xff);
    unsigned char mac[20];
    unsigned len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, 8, mac, &len);
    // The low four bits of the last byte choose where the four code bytes start. The offset is at
    // most 15, so the last index read is 18 and stays inside the 20-byte SHA-1 result.
    int o = mac[19] & 0xf;
    // Masking the first byte with 0x7f clears the top bit, so the value is below 2^31 however the
    // platform treats signs.
    unsigned v = ((mac[o] & 0x7fu) << 24) | (mac[o + 1] << 16) | (mac[o + 2] << 8) | mac[o + 3];
    char out[7];
    // The zero padding is part of the code: a remainder of 1234 must become "001234". Six digits
    // and the terminator fill the seven bytes of `out`.
    std::snprintf(out, sizeof out, "%06u", v % 1000000);
    return out;
}

// Number of whole 30-second periods since the epoch; second 59 falls in step 1 and second 60 in
// step 2. A test that needs several codes should read this once and add to it, so that a period
// ending midway does not shift them against each other.
std::int64_t stepNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           30;
}

} // namespace

// Each TEST_P of these suites runs once per store, and storeName supplies the ending of the test's
// name. StoreTest::SetUp records the kind before the body runs, which is how quick() knows whether
// to pass --database; the PostgreSQL run is skipped when its binaries are not there.
INSTANTIATE_TEST_SUITE_P(Stores, ServerHttp, ::testing::Values(StoreKind::sqlite, StoreKind::postgres), storeName);
INSTANTIATE_TEST_SUITE_P(Stores, ServerSignaling, ::testing::Values(StoreKind::sqlite, StoreKind::postgres), storeName);
INSTANTIATE_TEST_SUITE_P(Stores, ServerAccounts, ::testing::Values(StoreKind::sqlite, StoreKind::postgres), storeName);
INSTANTIATE_TEST_SUITE_P(Stores, ServerStore, ::testing::Values(StoreKind::sqlite, StoreKind::postgres), storeName);
INSTANTIATE_TEST_SUITE_P(Stores, ServerLimits, ::testing::Values(StoreKind::sqlite, StoreKind::postgres), storeName);

// Sends one bad request per row to a single server and compares status and error code, then checks
// on the same account that addresses are normalised and that logging out ends just one token.
TEST_P(ServerHttp, ErrorTableAndEveryReplyIsAnObject) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "Alice@Example.COM");
    struct Case {
        const char* method;
        const char* path;
        std::optional<Json> body;
        std::string token;
        int status;
        const char* error;
    };
    // Every row expects an error, so no row leaves an account or a device behind for the next. A
    // wrong password and an address without an account must give the same 401 and code, so the
    // reply does not tell a caller which addresses are registered.
    const std::vector<Case> cases = {
        {"POST", "/api/register", body({{"email", "not-an-address"}, {"password", "0123456789"}}), "", 400,
         "invalid_email"},
        // nine code points, seventeen bytes: still too short
        {"POST", "/api/register", body({{"email", "b@example.com"}, {"password", "éééééééé9"}}), "", 400,
         "weak_password"},
        {"POST", "/api/register", body({{"email", "  alice@example.com "}, {"password", "0123456789"}}), "", 409,
         "email_taken"},
        {"POST", "/api/login", body({{"email", "alice@example.com"}, {"password", "wrong password"}}), "", 401,
         "bad_credentials"},
        {"POST", "/api/login", body({{"email", "nobody@example.com"}, {"password", "0123456789"}}), "", 401,
         "bad_credentials"},
        {"GET", "/api/devices", std::nullopt, "", 401, "bad_token"},
        {"GET", "/api/devices", std::nullopt, "made-up-token", 401, "bad_token"},
        {"GET", "/api/two-step", std::nullopt, "made-up-token", 401, "bad_token"},
        {"POST", "/api/login", std::nullopt, "", 400, "bad_request"},
        {"POST", "/api/register", Json::array({1, 2}), "", 400, "bad_request"},
        {"PATCH", "/api/devices/unknown", body({{"name", "x"}}), token, 404, "not_found"},
        {"GET", "/api/nothing-here", std::nullopt, "", 404, "not_found"},
        {"GET", "/api/update", std::nullopt, "", 404, "no_update"},
        {"GET", "/telecharger/..%2Fvelmora.db", std::nullopt, "", 404, "not_found"},
        {"GET", "/telecharger/linux", std::nullopt, "", 404, "not_found"},
    };
    for (const auto& c : cases) {
        auto r = httpRequest(p, c.method, c.path, c.body, c.token);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
        // This has to stop the test, since asking a JSON value that is not an object for a member
        // throws, and that would hide the reply printed here.
        ASSERT_TRUE(r.body.is_object()) << c.path << ": " << r.raw;
        EXPECT_EQ(r.body.value("error", ""), c.error) << c.method << " " << c.path;
    }
    // E-mails are trimmed and compared lower-cased; logout revokes the token.
    std::string second = login(p, " ALICE@example.com");
    // login() answers an empty string when there is no token, and the logout checks below would
    // then say nothing about a real sign-in.
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(httpRequest(p, "GET", "/api/devices", std::nullopt, second).status, 200);
    auto out = httpRequest(p, "POST", "/api/logout", std::nullopt, second);
    EXPECT_EQ(out.status, 200);
    EXPECT_TRUE(out.body.is_object());
    // The account holds two tokens here. The one that logged out is refused while the one from
    // registration still lists the devices, so logging out acts on a token and not on the account.
    EXPECT_EQ(httpRequest(p, "GET", "/api/devices", std::nullopt, second).body["error"], "bad_token");
    EXPECT_EQ(httpRequest(p, "GET", "/api/devices", std::nullopt, token).status, 200);
    // Neither passwords nor tokens reach the log.
    EXPECT_EQ(server.log().find("0123456789"), std::string::npos);
    EXPECT_EQ(server.log().find(token), std::string::npos);
}

// A known path with another method is 405, an unknown one 404; the two-step paths
// check the token first, and any POST under /api/two-step/ reads its code first.
TEST_P(ServerHttp, RouteTableAnswersMethodAndPathErrorsInOrder) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "routes@example.com");
    // Only two rows carry this code. It lets the request get past the code check: /other then
    // answers 404 instead of 400, and /disable gets as far as finding that two-step is off, which
    // is 409.
    const Json code = body({{"code", "123456"}});
    struct Case {
        const char* method;
        const char* path;
        std::optional<Json> body;
        std::string token;
        int status;
        const char* error;
    };
    // Where two things are wrong at once, the row fixes which one is reported. The paths ending in
    // "x" show that a known path must match as a whole and not just as a prefix, and "?build=3"
    // shows that a query string does not take part in the match.
    const std::vector<Case> cases = {
        {"PUT", "/api/update", std::nullopt, "", 405, "method_not_allowed"},
        {"GET", "/api/login", std::nullopt, "", 405, "method_not_allowed"},
        {"GET", "/api/logout", std::nullopt, "", 405, "method_not_allowed"},
        {"POST", "/api/logout", std::nullopt, "", 401, "bad_token"},
        {"POST", "/api/devices", std::nullopt, token, 405, "method_not_allowed"},
        {"GET", "/api/devices/some-id", std::nullopt, "", 405, "method_not_allowed"}, // method before token
        {"DELETE", "/api/devices/some-id", std::nullopt, "", 401, "bad_token"},
        {"DELETE", "/telecharger/linux", std::nullopt, "", 405, "method_not_allowed"},
        {"GET", "/api/update?build=3", std::nullopt, "", 404, "no_update"},
        {"GET", "/api/devicesx", std::nullopt, token, 404, "not_found"},
        {"GET", "/api/two-stepx", std::nullopt, token, 404, "not_found"},
        {"GET", "/api/two-step/setup", std::nullopt, "", 401, "bad_token"}, // token before method
        {"GET", "/api/two-step/setup", std::nullopt, token, 405, "method_not_allowed"},
        {"POST", "/api/two-step", std::nullopt, token, 405, "method_not_allowed"},
        {"POST", "/api/two-step/other", std::nullopt, token, 400, "bad_request"},
        {"POST", "/api/two-step/other", code, token, 404, "not_found"},
        {"POST", "/api/two-step/disable", code, token, 409, "totp_not_enabled"},
    };
    for (const auto& c : cases) {
        auto r = httpRequest(p, c.method, c.path, c.body, c.token);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.raw;
        EXPECT_EQ(r.body.value("error", ""), c.error) << c.method << " " << c.path;
    }
}

TEST_P(ServerHttp, RegistrationClosed) {
    // quick() appends these arguments after its own. The address and the password below are
    // acceptable, so the 403 can only come from the closed registration.
    RendezvousServer server(quick({"--registration", "closed"}));
    auto r = httpRequest(server.port(), "POST", "/api/register",
                         body({{"email", "c@example.com"}, {"password", "0123456789"}}));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body["error"], "registration_closed");
}

// Follows one session from code to end with three devices: the host that shares the code, the
// viewer that enters it, and a stranger that must stay outside.
TEST_P(ServerSignaling, CodeRequestAcceptStartSignalEnd) {
    RendezvousServer server(quick());
    int p = server.port();
    TestDevice hostDevice = TestDevice::make("Bureau"), viewerDevice = TestDevice::make("Portable", "windows");
    auto host = online(p, hostDevice);
    auto viewer = online(p, viewerDevice);
    auto stranger = online(p, TestDevice::make("Autre"));

    host->send(msg("code.create", {{"permanent", false}}));
    Json code = host->waitFor("code");
    std::string digits = code["code"].get<std::string>();
    // regex_match covers the whole text, so this means exactly nine digits. The code travels as
    // text, which keeps any leading zeros.
    EXPECT_TRUE(std::regex_match(digits, std::regex("[0-9]{9}"))) << digits;
    EXPECT_EQ(code["permanent"], false);
    // A one-time code lives ten minutes, 600000 ms. The five seconds of tolerance cover the time
    // between the server's clock reading and this one.
    EXPECT_NEAR(code["expiresAt"].get<double>(), nowMs() + 600000.0, 5000.0);

    viewer->send(msg("connect", {{"code", digits}}));
    Json pending = viewer->waitFor("session.pending");
    EXPECT_EQ(pending["host"]["id"], hostDevice.id);
    EXPECT_EQ(pending["host"]["name"], "Bureau");
    // The host device was made without naming a platform, so this is the default of
    // TestDevice::make; the viewer's "windows" was given explicitly.
    EXPECT_EQ(pending["host"]["platform"], "linux");
    Json request = host->waitFor("session.request");
    std::string id = request["sessionId"].get<std::string>();
    EXPECT_EQ(id, pending["sessionId"]);
    EXPECT_EQ(request["via"], "code");
    EXPECT_EQ(request["from"]["id"], viewerDevice.id);
    EXPECT_EQ(request["from"]["platform"], "windows");

    // Signals only flow once the host accepted, and only between the two devices.
    viewer->send(msg("signal", {{"sessionId", id}, {"data", body({{"early", true}})}}));
    // Waiting for this error also fixes the order. The accept goes out on another connection, and
    // without the wait it could overtake the early signal, which would then be valid.
    EXPECT_EQ(viewer->waitFor("error")["code"], "unknown_session");
    host->send(msg("session.accept", {{"sessionId", id}}));
    for (auto* side : {viewer.get(), host.get()}) {
        Json start = side->waitFor("session.start");
        EXPECT_EQ(start["sessionId"], id);
        EXPECT_TRUE(start["iceServers"].is_array());
    }
    // The line break inside the text is there to show that the data comes out at the other side
    // just as it went in, escapes included.
    Json offer = body({{"type", "offer"}, {"sdp", "v=0\r\n"}});
    host->send(msg("signal", {{"sessionId", id}, {"data", offer}}));
    Json got = viewer->waitFor("signal");
    EXPECT_EQ(got["sessionId"], id);
    EXPECT_EQ(got["data"], offer);
    viewer->send(msg("signal", {{"sessionId", id}, {"data", body({{"type", "answer"}})}}));
    EXPECT_EQ(host->waitFor("signal")["data"]["type"], "answer");
    stranger->send(msg("signal", {{"sessionId", id}, {"data", offer}}));
    // The stranger knows the right session id and still gets the code used for an id that does not
    // exist. Having this reply in hand means the server has dealt with the signal, so the silence
    // checked next on the host is meaningful.
    EXPECT_EQ(stranger->waitFor("error")["code"], "unknown_session");
    EXPECT_TRUE(host->quietAbout("signal"));

    viewer->send(msg("session.end", {{"sessionId", id}}));
    for (auto* side : {viewer.get(), host.get()}) {
        // Both sides are told, including the one that ended the session, and with the same reason.
        Json ended = side->waitFor("session.ended");
        EXPECT_EQ(ended["sessionId"], id);
        EXPECT_EQ(ended["reason"], "closed");
    }
    // A one-time code serves one connection.
    viewer->send(msg("connect", {{"code", digits}}));
    EXPECT_EQ(viewer->waitFor("error")["code"], "invalid_code");
}

TEST_P(ServerSignaling, RefusalTimeoutBusyAndRevokedCode) {
    RendezvousServer server(quick());
    int p = server.port();
    auto host = online(p, TestDevice::make("Hôte"));
    auto viewer = online(p, TestDevice::make("Vue"));
    auto other = online(p, TestDevice::make("Autre"));
    // Each call makes the host ask for a new one-time code and returns it. A new one is needed per
    // attempt because a code is spent by the connection it opens.
    auto share = [&] {
        host->send(msg("code.create"));
        return host->waitFor("code")["code"].get<std::string>();
    };
    viewer->send(msg("connect", {{"code", share()}}));
    std::string id = viewer->waitFor("session.pending")["sessionId"];
    host->waitFor("session.request");
    // The same message has two meanings: sent by the host before it accepts, session.end is a
    // refusal and gives "refused"; after the start it gives "closed".
    host->send(msg("session.end", {{"sessionId", id}}));
    EXPECT_EQ(viewer->waitFor("session.ended")["reason"], "refused");
    EXPECT_EQ(host->waitFor("session.ended")["reason"], "refused");

    viewer->send(msg("connect", {{"code", share()}}));
    id = viewer->waitFor("session.pending")["sessionId"];
    host->waitFor("session.request");
    // While the request waits, the host is busy for others.
    std::string third = share();
    // The code is new and valid, so the only thing in the way is the viewer's request that the
    // host has not answered yet.
    other->send(msg("connect", {{"code", third}}));
    EXPECT_EQ(other->waitFor("error")["code"], "device_busy");
    // quick() sets the request time-out to 1500 ms, and part of that has already passed during the
    // busy check. Five seconds leave room for a slow machine without hiding a request that never
    // expires.
    Json ended = viewer->waitFor("session.ended", 5s); // no answer within the (test) time-out
    EXPECT_EQ(ended["sessionId"], id);
    EXPECT_EQ(ended["reason"], "timeout");
    EXPECT_EQ(host->waitFor("session.ended")["reason"], "timeout");

    std::string revoked = share();
    host->send(msg("code.revoke"));
    host->send(msg("code.create", {{"permanent", true}}));
    // No reply to code.revoke is awaited. Messages keep their order on one connection, so the
    // answer to the later code.create shows that the server is past the revocation before the
    // viewer tries the old code.
    Json permanent = host->waitFor("code");
    // Permanent codes have twelve digits and one-time codes nine, so the length alone tells them
    // apart.
    EXPECT_TRUE(std::regex_match(permanent["code"].get<std::string>(), std::regex("[0-9]{12}")));
    EXPECT_EQ(permanent["permanent"], true);
    viewer->send(msg("connect", {{"code", revoked}}));
    EXPECT_EQ(viewer->waitFor("error")["code"], "invalid_code");
    // A permanent code needs an account on the entering side.
    viewer->send(msg("connect", {{"code", permanent["code"]}}));
    EXPECT_EQ(viewer->waitFor("error")["code"], "account_required");
}

// Two devices of one account see each other come, get renamed, leave and be removed. The steps
// build on each other: history needs the finished session, and the final list needs the PC offline
// and the laptop gone.
TEST_P(ServerSignaling, AccountPresenceDeviceListHistoryRenameRemove) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "famille@example.com");
    TestDevice pc = TestDevice::make("PC salon"), laptop = TestDevice::make("Portable", "windows");
    pc.macs = {"aa:bb:cc:dd:ee:01"};
    auto a = online(p, pc, token);
    // Its own token matters at the end: removing the laptop gives it bad_token, while the HTTP
    // requests of this test go on working with the first token.
    auto b = online(p, laptop, login(p, "famille@example.com")); // each device signs in on its own
    // After this notice both devices are known to be connected, so the list requested next can be
    // held to two online entries.
    a->waitFor("devices.changed");                               // the laptop came online

    auto list = httpRequest(p, "GET", "/api/devices", std::nullopt, token);
    ASSERT_EQ(list.status, 200) << list.raw;
    ASSERT_EQ(list.body["devices"].size(), 2u);
    for (const auto& d : list.body["devices"]) {
        EXPECT_EQ(d["online"], true);
        EXPECT_EQ(d["granted"], false);
        if (d["id"] == pc.id) {
            EXPECT_EQ(d["macs"], Json::array({"aa:bb:cc:dd:ee:01"}));
        }
    }
    std::string keys;
    for (auto it = list.body["devices"][0].begin(); it != list.body["devices"][0].end(); ++it)
        keys += it.key() + ",";
    // This fixes the fields and their order. A JSON type that sorted its keys would start with
    // "granted", so Json has to keep them as they were sent, and any extra field in the reply
    // would fail here too.
    EXPECT_EQ(keys, "id,name,platform,online,granted,macs,");

    std::string id = startSession(*b, *a, body({{"deviceId", pc.id}}), "account");
    b->send(msg("session.end", {{"sessionId", id}}));
    EXPECT_EQ(a->waitFor("session.ended")["reason"], "closed");
    // Both sides have heard the end before the history is read, so its single entry can be
    // expected to have its end time.
    b->waitFor("session.ended");

    auto history = httpRequest(p, "GET", "/api/history", std::nullopt, token);
    ASSERT_EQ(history.body["sessions"].size(), 1u) << history.raw;
    Json h = history.body["sessions"][0];
    EXPECT_EQ(h["host"], "PC salon");
    EXPECT_EQ(h["viewer"], "Portable");
    EXPECT_EQ(h["via"], "account");
    EXPECT_NEAR(h["startedAt"].get<double>(), static_cast<double>(nowMs()), 10000.0);
    EXPECT_GE(h["endedAt"].get<std::int64_t>(), h["startedAt"].get<std::int64_t>());

    // Rename from elsewhere: the device is told its name, the others reload.
    auto r = httpRequest(p, "PATCH", "/api/devices/" + pc.id, body({{"name", "  Salon  "}}), token);
    EXPECT_EQ(r.status, 200) << r.raw;
    // The spaces around the name are cut before it is stored and announced. That is also why a
    // name made only of spaces is refused with 400 further down: nothing is left of it.
    EXPECT_EQ(a->waitFor("renamed")["name"], "Salon");
    b->waitFor("devices.changed");
    EXPECT_EQ(httpRequest(p, "PATCH", "/api/devices/" + pc.id, body({{"name", "   "}}), token).status, 400);

    // Leaving: presence reaches the rest of the account.
    a->drop();
    // The list is read only after this notice; asked sooner, the server might still count the PC
    // as online.
    b->waitFor("devices.changed");
    list = httpRequest(p, "GET", "/api/devices", std::nullopt, token);
    for (const auto& d : list.body["devices"])
        if (d["id"] == pc.id) {
            EXPECT_EQ(d["online"], false);
        }
    b->send(msg("connect", {{"deviceId", pc.id}}));
    // An offline device of the same account gets the same code as an unknown id or a host without
    // a grant, so the caller learns only that it cannot be reached.
    EXPECT_EQ(b->waitFor("error")["code"], "device_unavailable");

    // Removing a device signs it out of the account.
    EXPECT_EQ(httpRequest(p, "DELETE", "/api/devices/" + laptop.id, std::nullopt, token).status, 200);
    EXPECT_EQ(b->waitFor("error")["code"], "bad_token");
    list = httpRequest(p, "GET", "/api/devices", std::nullopt, token);
    ASSERT_EQ(list.body["devices"].size(), 1u);
    // The PC is offline at this point and is still listed: leaving changes `online`, and only a
    // removal takes a device off the account.
    EXPECT_EQ(list.body["devices"][0]["id"], pc.id);
}

// A permanent code is entered once by one device, and the grant it creates then serves the whole
// account, by device id and without a code, until the host withdraws it.
TEST_P(ServerSignaling, PermanentCodeGrantsAndRevocation) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string viewerToken = registerAccount(p, "invite@example.com");
    TestDevice hostDevice = TestDevice::make("PC de Mamie", "windows");
    TestDevice v1Device = TestDevice::make("Tablette"), v2Device = TestDevice::make("Téléphone", "android");
    auto host = online(p, hostDevice);
    // The host has no account, yet it is told its grants as soon as it connects. Here that is an
    // empty list, the state the later messages are compared with.
    EXPECT_EQ(host->waitFor("grants")["accounts"], Json::array());
    auto v1 = online(p, v1Device, viewerToken);
    // Both viewers use the same account. Only v1 will enter the code, so whatever v2 can do
    // afterwards comes from the grant and not from the code.
    auto v2 = online(p, v2Device, viewerToken);

    // Nobody may reach the host by id before the grant.
    v2->send(msg("connect", {{"deviceId", hostDevice.id}}));
    EXPECT_EQ(v2->waitFor("error")["code"], "device_unavailable");

    host->send(msg("code.create", {{"permanent", true}}));
    std::string digits = host->waitFor("code")["code"];
    std::string id = startSession(*v1, *host, body({{"code", digits}}), "code");
    Json grants = host->waitFor("grants");
    ASSERT_EQ(grants["accounts"].size(), 1u);
    EXPECT_EQ(grants["accounts"][0]["email"], "invite@example.com");
    // The id must be a JSON integer because it is sent back unchanged in grant.revoke, which
    // answers bad_request to a number written as text.
    EXPECT_TRUE(grants["accounts"][0]["id"].is_number_integer());
    EXPECT_EQ(grants["added"], "invite@example.com");
    for (auto* v : {v1.get(), v2.get()}) {
        Json added = v->waitFor("grant.added");
        EXPECT_EQ(added["host"]["id"], hostDevice.id);
        EXPECT_EQ(added["host"]["granted"], true);
    }
    auto list = httpRequest(p, "GET", "/api/devices", std::nullopt, viewerToken);
    // Without this flag the loop would pass quietly if the host were missing from the list, as the
    // checks inside it would never run.
    bool listed = false;
    for (const auto& d : list.body["devices"])
        if (d["id"] == hostDevice.id) {
            listed = true;
            EXPECT_EQ(d["granted"], true);
            EXPECT_EQ(d["online"], true);
        }
    EXPECT_TRUE(listed) << list.raw;
    v1->send(msg("session.end", {{"sessionId", id}}));
    // The first session must be over before v2 connects, otherwise the host could still be taken
    // up by it.
    host->waitFor("session.ended");

    // Through the grant, by id; withdrawing it ends the running session.
    id = startSession(*v2, *host, body({{"deviceId", hostDevice.id}}), "grant");
    // At this point v2 is in a running session that it opened by device id. Withdrawing the grant
    // must both empty the host's list and cut that session on the two sides.
    host->send(msg("grant.revoke", {{"accountId", grants["accounts"][0]["id"]}}));
    EXPECT_EQ(host->waitFor("grants")["accounts"], Json::array());
    EXPECT_EQ(v2->waitFor("session.ended")["reason"], "access_removed");
    EXPECT_EQ(host->waitFor("session.ended")["reason"], "access_removed");
    // v1 has no session at this moment, but its device list has just lost the host, so it is told
    // to reload as well.
    v1->waitFor("devices.changed");
    v2->send(msg("connect", {{"deviceId", hostDevice.id}}));
    EXPECT_EQ(v2->waitFor("error")["code"], "device_unavailable");
    list = httpRequest(p, "GET", "/api/devices", std::nullopt, viewerToken);
    for (const auto& d : list.body["devices"])
        EXPECT_NE(d["id"], hostDevice.id);
}

TEST_P(ServerSignaling, ReconnectWithSessionIdKeepsTheSessionElseDisconnected) {
    RendezvousServer server(quick());
    int p = server.port();
    TestDevice hostDevice = TestDevice::make("Hôte"), viewerDevice = TestDevice::make("Vue");
    auto host = online(p, hostDevice);
    auto viewer = online(p, viewerDevice);
    host->send(msg("code.create"));
    std::string id = startSession(*viewer, *host, body({{"code", host->waitFor("code")["code"]}}), "code");

    host->drop();
    // The empty token means no account; the last argument names the session to take up again. It
    // must arrive within the 800 ms that quick() gives for a reconnection.
    host = online(p, hostDevice, {}, id); // back within the grace period
    // The silence has to last longer than the grace period: 1200 ms against 800 ms. A countdown
    // left running after the return would end the session inside this window.
    EXPECT_TRUE(viewer->quietAbout("session.ended", 1200ms));
    host->send(msg("signal", {{"sessionId", id}, {"data", body({{"candidate", "x"}})}}));
    // The signal goes through under the old session id without a new request or accept, so the
    // returned connection has really taken the place of the old one.
    EXPECT_EQ(viewer->waitFor("signal")["data"]["candidate"], "x");

    viewer->drop(); // and never comes back
    // Now nobody comes back, and the same grace period runs out; the five seconds are only an
    // upper bound for the wait.
    Json ended = host->waitFor("session.ended", 5s);
    EXPECT_EQ(ended["sessionId"], id);
    EXPECT_EQ(ended["reason"], "disconnected");
}

TEST_P(ServerSignaling, DeviceSecretReplacementAndMalformedFrames) {
    RendezvousServer server(quick());
    int p = server.port();
    TestDevice d = TestDevice::make("Poste");
    auto first = online(p, d);
    auto second = online(p, d); // a newer connection replaces the older
    // The id and the secret are the same both times, so the server takes the second connection for
    // the same device coming back and closes the first.
    EXPECT_TRUE(first->closed());

    TestDevice impostor = d;
    // The copy keeps the device id and changes only the secret. The refusal must not disturb the
    // real device, whose `second` connection goes on being used below.
    impostor.secret = TestDevice::make("x").secret;
    WsClient bad(p);
    bad.send(helloFor(impostor));
    EXPECT_EQ(bad.waitFor("error")["code"], "bad_device_secret");
    EXPECT_TRUE(bad.closed());

    for (const char* junk : {"not json", "[1,2]", "{\"type\":5}", "{\"type\":\"from.the.future\"}", "{}"})
        second->sendText(junk);
    // The length is given because the text starts with a zero byte; built from the pointer alone,
    // the string would end there and the frame would be empty.
    second->sendBinary(std::string("\x00\x01", 2));
    second->send(msg("connect"));
    // A connect with neither code nor device id is a malformed request, while "12345" just below
    // is a code that matches nothing and gets invalid_code. An answer at all shows that the junk
    // before it did not close the connection.
    EXPECT_EQ(second->waitFor("error")["code"], "bad_request");
    second->send(msg("connect", {{"code", "12345"}}));
    EXPECT_EQ(second->waitFor("error")["code"], "invalid_code");
    second->send(msg("code.create"));
    EXPECT_TRUE(second->waitFor("code").contains("code")); // still served

    WsClient anonymous(p);
    anonymous.send(msg("code.create"));
    EXPECT_EQ(anonymous.waitFor("error")["code"], "hello_required");

    // Over the frame limit: that connection closes, the server carries on.
    second->send(msg("signal", {{"sessionId", "x"}, {"data", body({{"sdp", std::string(70 * 1024, 'a')}})}}));
    // The text alone is 70 * 1024 = 71680 bytes. Unlike the junk frames above, which are passed
    // over, a frame beyond the limit costs the sender its connection.
    EXPECT_TRUE(second->closed());
    auto again = online(p, d);
    again->send(msg("code.create"));
    EXPECT_TRUE(again->waitFor("code").contains("code"));
}

// Each incoming message's fields, checked as it is read: a wrong field answers its own code,
// and before a hello every known type answers hello_required while others are ignored.
TEST_P(ServerSignaling, MessageFieldsAnswerTheirErrorCodes) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "champs@example.com");
    auto device = online(p, TestDevice::make("Poste"), token);
    // Values are not converted to fit: "yes" is not taken for true, "1" is not taken for a number
    // and 1.5 is not cut to 1. A session id of the wrong type counts as a session that does not
    // exist.
    const std::vector<std::pair<Json, const char*>> cases = {
        {msg("code.create", {{"permanent", "yes"}}), "bad_request"},
        {msg("connect", {{"code", 123456789}}), "invalid_code"}, // a code that is not text is a wrong code
        {msg("connect", {{"deviceId", 5}}), "bad_request"},
        {msg("connect", {{"deviceId", "no-such-device"}}), "device_unavailable"},
        {msg("session.accept"), "unknown_session"},
        {msg("session.end", {{"sessionId", 7}}), "unknown_session"},
        {msg("signal", {{"sessionId", "nope"}, {"data", "not an object"}}), "unknown_session"},
        {msg("grant.revoke", {{"accountId", "1"}}), "bad_request"},
        {msg("grant.revoke", {{"accountId", 1.5}}), "bad_request"},
        {msg("wake"), "bad_request"},
        {msg("wake", {{"deviceId", "no-such-device"}}), "device_unavailable"},
    };
    // One connection serves all rows. The answer to each message is awaited before the next is
    // sent, so an error cannot be credited to the wrong row.
    for (const auto& [message, code] : cases) {
        device->send(message);
        EXPECT_EQ(device->waitFor("error")["code"], code) << message.dump();
    }

    TestDevice d = TestDevice::make("Neuf");
    // Each hello starts as a valid one and is spoiled in a single place, so the bad_request can be
    // traced to that field. "Linux" is refused and not lowered to "linux".
    Json noPlatform = helloFor(d);
    noPlatform.erase("platform");
    Json shortId = helloFor(d);
    shortId["deviceId"] = "short";
    Json upperPlatform = helloFor(d);
    upperPlatform["platform"] = "Linux";
    for (const Json& hello : {noPlatform, shortId, upperPlatform}) {
        WsClient ws(p);
        ws.send(hello);
        EXPECT_EQ(ws.waitFor("error")["code"], "bad_request") << hello.dump();
    }

    WsClient anonymous(p);
    anonymous.send(msg("welcome"));
    anonymous.send(msg("session.request"));
    EXPECT_TRUE(anonymous.quietAbout("error"));
    // None of these messages has any fields, so hello_required shows that the missing hello is
    // noticed before the fields are looked at; a signed-in device gets unknown_session for the
    // same bare session.accept. The connection also stays open through all eight.
    for (const char* type :
         {"code.create", "code.revoke", "connect", "session.accept", "session.end", "signal", "grant.revoke", "wake"}) {
        anonymous.send(msg(type));
        EXPECT_EQ(anonymous.waitFor("error")["code"], "hello_required") << type;
    }
}

TEST_P(ServerSignaling, WakeGoesToTheAccountsOtherOnlinePcs) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "reveil@example.com");
    TestDevice sleeper = TestDevice::make("Tour"), relay = TestDevice::make("Portable"),
               phone = TestDevice::make("Téléphone", "android"), bare = TestDevice::make("Sans réseau");
    sleeper.macs = {"00:11:22:33:44:55", "00:11:22:33:44:66"};
    // Connecting once makes the server learn the device and its MAC addresses; dropping straight
    // away leaves it known but offline, which is what a sleeping PC looks like.
    online(p, sleeper, token)->drop();
    online(p, bare, token)->drop();
    auto pc = online(p, relay, token);
    auto mobile = online(p, phone, token);
    auto mobilePeer = online(p, TestDevice::make("Autre téléphone", "android"), token);
    mobile->send(msg("wake", {{"deviceId", sleeper.id}}));
    EXPECT_EQ(pc->waitFor("wake")["macs"], Json(sleeper.macs));
    // This phone is online on the same account, as the PC is, but the request must go only to the
    // PC. The PC has already received it, so the message had its chance to arrive.
    EXPECT_TRUE(mobilePeer->quietAbout("wake"));
    mobile->send(msg("wake", {{"deviceId", bare.id}}));
    // A helper PC is online here too; what fails is that `bare` never reported a MAC address, so
    // there is nothing to send a wake for.
    EXPECT_EQ(mobile->waitFor("error")["code"], "cannot_wake");
}

// Takes two-step sign-in through its whole life: set up, enabled with a computed code, used,
// bypassed with a recovery code and switched off. Codes are spent as the test goes, so the order
// of the attempts matters.
TEST_P(ServerAccounts, TwoStepWithRealTotpAndRecoveryCodes) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "prudent@example.com");
    EXPECT_EQ(httpRequest(p, "GET", "/api/two-step", std::nullopt, token).body["enabled"], false);
    auto setup = httpRequest(p, "POST", "/api/two-step/setup", std::nullopt, token);
    ASSERT_EQ(setup.status, 200) << setup.raw;
    std::string secret = setup.body["secret"];
    // 32 base32 characters of five bits make 160 bits, which totpFor turns into a 20-byte key with
    // nothing left over.
    EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Z2-7]{32}")));
    std::string uri = setup.body["uri"];
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(uri.rfind("otpauth://totp/Velmora:prudent@example.com?", 0), 0u) << uri;
    EXPECT_NE(uri.find("secret=" + secret), std::string::npos);
    EXPECT_NE(uri.find("issuer=Velmora"), std::string::npos);

    std::int64_t step = stepNow();
    // Five steps are 150 seconds ahead, well outside the one step the server allows. The failure
    // must not discard the secret, since the next line enables two-step with the same one.
    std::string wrong = totpFor(secret, step + 5);
    EXPECT_EQ(httpRequest(p, "POST", "/api/two-step/enable", body({{"code", wrong}}), token).body["error"], "bad_totp");
    auto enabled = httpRequest(p, "POST", "/api/two-step/enable", body({{"code", totpFor(secret, step)}}), token);
    ASSERT_EQ(enabled.status, 200) << enabled.raw;
    ASSERT_EQ(enabled.body["recoveryCodes"].size(), 10u);
    EXPECT_EQ(httpRequest(p, "GET", "/api/two-step", std::nullopt, token).body["enabled"], true);
    EXPECT_EQ(httpRequest(p, "POST", "/api/two-step/setup", std::nullopt, token).body["error"], "totp_enabled");

    // The password is right in every attempt, so the outcome depends only on the code. Without one
    // the field is left out, and the server then answers totp_required, not bad_credentials.
    auto attempt = [&](const std::optional<std::string>& code) {
        Json b = body({{"email", "prudent@example.com"}, {"password", "correct horse 1"}});
        if (code)
            b["code"] = *code;
        return httpRequest(p, "POST", "/api/login", b);
    };
    EXPECT_EQ(attempt(std::nullopt).body["error"], "totp_required");
    EXPECT_EQ(attempt(totpFor(secret, step)).body["error"], "bad_totp"); // already used to enable
    // The code of `step` is spent, so a fresh one is taken from the following step. If the clock
    // moves into that step meanwhile, the code is simply the current one and still good.
    auto next = attempt(totpFor(secret, step + 1));                      // within one step ahead
    EXPECT_EQ(next.status, 200) << next.raw;
    EXPECT_EQ(attempt(totpFor(secret, step + 1)).body["error"], "bad_totp");
    std::string recovery = enabled.body["recoveryCodes"][0];
    EXPECT_EQ(attempt(recovery).status, 200);
    // Recovery codes go in the same field as the six-digit ones, and each works once.
    EXPECT_EQ(attempt(recovery).body["error"], "bad_totp");
    // Neither the seed nor a recovery code reaches the log.
    EXPECT_EQ(server.log().find(secret), std::string::npos);
    EXPECT_EQ(server.log().find(recovery), std::string::npos);

    // The first recovery code is spent, so the second is used. Switching two-step off takes a code
    // as well as the token.
    std::string second = enabled.body["recoveryCodes"][1];
    EXPECT_EQ(httpRequest(p, "POST", "/api/two-step/disable", body({{"code", second}}), token).status, 200);
    EXPECT_EQ(attempt(std::nullopt).status, 200);
}

TEST_P(ServerAccounts, GuessingIsLimitedPerAccountAndPerAddress) {
    RendezvousServer server(quick());
    int p = server.port();
    registerAccount(p, "cible@example.com");
    // All five wrong passwords get the ordinary answer; the limit shows from the sixth attempt on,
    // before the password makes any difference.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(httpRequest(p, "POST", "/api/login", body({{"email", "cible@example.com"}, {"password", "nope"}}))
                      .body["error"],
                  "bad_credentials");
    // Blocked: even the right password waits now.
    EXPECT_EQ(
        httpRequest(p, "POST", "/api/login", body({{"email", "cible@example.com"}, {"password", "correct horse 1"}}))
            .body["error"],
        "too_many_attempts");
    auto blocked = httpRequest(p, "POST", "/api/login", body({{"email", "cible@example.com"}, {"password", "x"}}));
    EXPECT_EQ(blocked.status, 429);

    // Spreading guesses over many e-mails still hits the address limit.
    int refused = 0;
    // Each of the 25 addresses is tried only once, so no single account comes near its own limit.
    // Any refusal must therefore come from counting the failures of the one client address they
    // share.
    for (int i = 0; i < 25; ++i) {
        auto r = httpRequest(p, "POST", "/api/login",
                             body({{"email", "u" + std::to_string(i) + "@example.com"}, {"password", "x"}}));
        refused += r.body["error"] == "too_many_attempts";
    }
    EXPECT_GT(refused, 0);

    // Codes: a device that keeps guessing is held back.
    auto guesser = online(p, TestDevice::make("Devin"));
    std::string last;
    for (int i = 0; i < 6; ++i) {
        // Eight zeros and a digit make a well-formed nine-digit code. No code was ever created on
        // this server, so all six are wrong guesses, and only the answer to the last one is
        // checked.
        guesser->send(msg("connect", {{"code", "00000000" + std::to_string(i)}}));
        last = guesser->waitFor("error")["code"];
    }
    EXPECT_EQ(last, "too_many_attempts");
}

// The same data must survive both a clean stop and a kill. The account, its token, the devices
// with their secrets and the finished session are all checked after the first, and the device list
// again after the second.
TEST_P(ServerStore, RestartKeepsAccountsDevicesAndHistory) {
    RendezvousServer server(quick());
    int p = server.port();
    std::string token = registerAccount(p, "fidele@example.com");
    TestDevice d = TestDevice::make("Fixe"), e = TestDevice::make("Mobile");
    {
        auto a = online(p, d, token);
        auto b = online(p, e, token);
        std::string id = startSession(*b, *a, body({{"deviceId", d.id}}), "account");
        b->send(msg("session.end", {{"sessionId", id}}));
        a->waitFor("session.ended");
    }
    EXPECT_EQ(server.stop(), 0); // SIGTERM: a clean stop
    server.start();
    // The server returns on the same port, so `p` stays valid for the rest of the test.
    EXPECT_EQ(server.port(), p);
    EXPECT_FALSE(login(p, "fidele@example.com").empty());
    // This token was issued before the stop, so signed-in devices need not log in again after a
    // restart.
    auto list = httpRequest(p, "GET", "/api/devices", std::nullopt, token);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body["devices"].size(), 2u);
    EXPECT_EQ(httpRequest(p, "GET", "/api/history", std::nullopt, token).body["sessions"].size(), 1u);
    auto back = online(p, d, token);
    TestDevice wrong = d;
    wrong.secret = TestDevice::make("y").secret;
    WsClient bad(p);
    bad.send(helloFor(wrong));
    // The device's secret was kept too: the right one was just accepted, and another one for the
    // same id is still refused.
    EXPECT_EQ(bad.waitFor("error")["code"], "bad_device_secret");

    server.kill(); // and after a crash
    server.start();
    // A killed process has no chance to save anything on its way out, so what is listed here was
    // already stored before.
    EXPECT_EQ(httpRequest(p, "GET", "/api/devices", std::nullopt, token).body["devices"].size(), 2u);
}

// What a device was told before a stop or a crash still holds after it: its code, and a request
// waiting for an answer, which each side hears again when it comes back.
TEST_P(ServerStore, RestartKeepsLiveCodesAndPendingRequests) {
    // These come after quick()'s short values for the same options, and the test needs the later
    // ones to count. With 1.5 s and 0.8 s the request could run out while the server restarts.
    RendezvousServer server(quick({"--request-timeout-ms", "60000", "--reconnect-grace-ms", "30000"}));
    int p = server.port();
    TestDevice hostDevice = TestDevice::make("Hôte"), viewerDevice = TestDevice::make("Vue");
    auto host = online(p, hostDevice);
    host->send(msg("code.create"));
    Json code = host->waitFor("code");

    EXPECT_EQ(server.stop(), 0); // the host's connection ends with the server, not by its leaving
    server.start();
    host = online(p, hostDevice);
    Json again = host->waitFor("code");
    EXPECT_EQ(again["code"], code["code"]);
    // The code comes back unasked and with its first expiry time, so a restart does not lengthen
    // its life.
    EXPECT_EQ(again["expiresAt"], code["expiresAt"]);
    auto viewer = online(p, viewerDevice);
    viewer->send(msg("connect", {{"code", code["code"]}}));
    std::string id = viewer->waitFor("session.pending")["sessionId"];
    EXPECT_EQ(host->waitFor("session.request")["sessionId"], id);

    server.kill(); // a crash this time
    // Both old clients are let go before the new process starts, so the only connections it sees
    // are the ones opened below.
    host.reset();
    viewer.reset();
    server.start();
    host = online(p, hostDevice);
    // The viewer has not reconnected yet, but the host already hears the request again, with the
    // same id and the viewer's identity. The request therefore comes from what was stored and not
    // from a live connection.
    Json request = host->waitFor("session.request");
    EXPECT_EQ(request["sessionId"], id);
    EXPECT_EQ(request["from"]["id"], viewerDevice.id);
    viewer = online(p, viewerDevice);
    EXPECT_EQ(viewer->waitFor("session.pending")["sessionId"], id);
    host->send(msg("session.accept", {{"sessionId", id}}));
    EXPECT_EQ(viewer->waitFor("session.start")["sessionId"], id);
    EXPECT_EQ(host->waitFor("session.start")["sessionId"], id);
    // The code served its one connection, before the crash.
    auto other = online(p, TestDevice::make("Autre"));
    other->send(msg("connect", {{"code", code["code"]}}));
    EXPECT_EQ(other->waitFor("error")["code"], "invalid_code");
}

// A plain TEST, so StoreTest::SetUp does not run and quick() uses whatever currentStore() holds:
// SQLite, unless a parameterised test has set it earlier in the same process.
TEST(ServerIce, StunAndTimeLimitedTurnCredentials) {
    std::string secretFile = std::filesystem::temp_directory_path() / ("turn-secret-" + std::to_string(getpid()));
    { std::ofstream(secretFile) << "partage-coturn\n"; }
    RendezvousServer server(
        quick({"--stun", "stun:stun.example.net:3478", "--turn", "turn:turn.example.net:3478?transport=udp",
               "--turn-secret-file", secretFile, "--turn-per-hour", "2"}));
    // The file can go as soon as the server runs: every credential below is made after its
    // removal, so the secret is held in memory. This server could not be started again with the
    // same arguments.
    std::filesystem::remove(secretFile);
    int p = server.port();
    TestDevice hostDevice = TestDevice::make("H");
    auto host = online(p, hostDevice);
    auto viewer = online(p, TestDevice::make("V"));
    host->send(msg("code.create"));
    viewer->send(msg("connect", {{"code", host->waitFor("code")["code"]}}));
    std::string id = viewer->waitFor("session.pending")["sessionId"];
    host->waitFor("session.request");
    host->send(msg("session.accept", {{"sessionId", id}}));
    Json ice = host->waitFor("session.start")["iceServers"];
    ASSERT_EQ(ice.size(), 2u) << ice.dump();
    EXPECT_EQ(ice[0], body({{"urls", "stun:stun.example.net:3478"}}));
    EXPECT_EQ(ice[1]["urls"], "turn:turn.example.net:3478?transport=udp");
    std::string user = ice[1]["username"];
    // The username starts with the expiry time in Unix seconds, followed by a colon. nowMs()
    // counts milliseconds, hence the division by 1000 before the two are compared.
    auto colon = user.find(':');
    ASSERT_NE(colon, std::string::npos);
    long long expiry = std::stoll(user.substr(0, colon));
    long long now = nowMs() / 1000;
    EXPECT_NEAR(static_cast<double>(expiry), static_cast<double>(now + 3600), 30.0); // an hour by default
    unsigned char mac[20];
    unsigned len = 0;
    // The file ended with a line break and this key does not, so the credentials only match if the
    // server cuts it off.
    std::string key = "partage-coturn";
    // The password is the base64 of an HMAC-SHA1 over the username, keyed with the shared secret.
    // A TURN server that knows the secret can check it without asking anyone, and changing the
    // expiry in the username would break the match.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(user.data()),
         user.size(), mac, &len);
    // 20 bytes become 28 base64 characters plus a terminator, so 64 is ample. The returned length
    // leaves out the terminator.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, mac, static_cast<int>(len));
    EXPECT_EQ(ice[1]["credential"], std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)));
    EXPECT_EQ(server.log().find("partage-coturn"), std::string::npos);

    // Each session.start hands out fresh credentials, a few an hour per device: past them, STUN only.
    std::vector<std::size_t> entries;
    // The limit is two an hour, and the session above already used one. The first round takes the
    // second and still gets both entries; the second round is past the limit and gets STUN alone,
    // hence {2, 1}.
    for (int i = 0; i < 2; ++i) {
        host->send(msg("session.end", {{"sessionId", id}}));
        host->waitFor("session.ended");
        host->send(msg("code.create"));
        viewer->send(msg("connect", {{"code", host->waitFor("code")["code"]}}));
        id = host->waitFor("session.request")["sessionId"];
        host->send(msg("session.accept", {{"sessionId", id}}));
        entries.push_back(host->waitFor("session.start")["iceServers"].size());
    }
    EXPECT_EQ(entries, (std::vector<std::size_t>{2, 1}));
}

// Runs the publish command beside a live server and checks the result as a client would: manifest,
// hashes, signature and download. The order matters, as each publication changes what the next
// check sees.
TEST(ServerUpdates, PublishSignsTheManifestAndServesTheArchive) {
    RendezvousServer server(quick());
    int p = server.port();
    auto dir = std::filesystem::path(server.dataDir()).parent_path();
    // The test's own RSA-3072 key; the real one never enters the repository.
    EVP_PKEY* key = EVP_RSA_gen(3072);
    ASSERT_NE(key, nullptr);
    std::string keyFile = (dir / "cle.pem").string();
    {
        std::FILE* f = std::fopen(keyFile.c_str(), "wb");
        // No cipher is given, so the key is written unencrypted and publish needs no passphrase.
        // Closing the file flushes it before the command reads it.
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
    std::string archive = (dir / "velmora.tar.gz").string();
    std::string bytes;
    // The pattern can be repeated exactly and covers bytes that text handling would spoil, such as
    // zero. The largest product, 199999 * 7919, is about 1.58 billion and still fits an int.
    for (int i = 0; i < 200000; ++i)
        bytes.push_back(static_cast<char>((i * 7919) & 0xff));
    std::ofstream(archive, std::ios::binary) << bytes;

    // The program is started a second time as a command on the data folder of the running server,
    // which must then serve the new release without a restart. The key path is fixed, so replacing
    // that file changes the key of later calls.
    auto publish = [&](const std::string& platform, const std::string& build) {
        return runCommand({RendezvousServer::binary(), "publish", "--data", server.dataDir(), "--key", keyFile,
                           "--archive", archive, "--build", build, "--name", "Velmora 4", "--notes",
                           "Corrections « diverses »", "--platform", platform});
    };
    ASSERT_EQ(publish("linux", "4"), 0);
    // Publishing the same build for another platform adds to the manifest, so both entries are
    // expected below.
    ASSERT_EQ(publish("windows", "4"), 0);
    auto r = httpRequest(p, "GET", "/api/update");
    ASSERT_EQ(r.status, 200) << r.raw;
    // The manifest arrives as text inside the JSON reply because the signature covers its exact
    // bytes. It is parsed only to read it; the check below uses this untouched text, since writing
    // it out again could change it.
    std::string manifestText = r.body["manifest"];
    Json manifest = Json::parse(manifestText);
    EXPECT_EQ(manifest["build"], 4);
    EXPECT_EQ(manifest["name"], "Velmora 4");
    EXPECT_EQ(manifest["notes"], "Corrections « diverses »");
    unsigned char digest[32];
    unsigned dlen = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &dlen, EVP_sha256(), nullptr);
    char hex[65];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands in hex[64], which is why the array has 65 places.
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    for (const char* platform : {"linux", "windows"}) {
        EXPECT_EQ(manifest["files"][platform]["size"], bytes.size());
        EXPECT_EQ(manifest["files"][platform]["sha256"], std::string(hex));
    }
    // PKCS#1 v1.5 with SHA-256 over the manifest text, in standard base64.
    std::string sigText = r.body["signature"];
    std::vector<unsigned char> sig(sigText.size());
    int slen = EVP_DecodeBlock(sig.data(), reinterpret_cast<const unsigned char*>(sigText.data()),
                               static_cast<int>(sigText.size()));
    // A 3072-bit RSA signature is 3072 / 8 = 384 bytes. EVP_DecodeBlock counts padding as bytes,
    // but 384 divides by three, so its 512 characters need no padding and the length is exact.
    ASSERT_EQ(slen, 384);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to md and is freed with it, so it must not be freed separately. The padding has
    // to be set after this call and before the verification.
    EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    // Only 1 means that the signature fits; a mismatch gives 0 and other failures may be negative,
    // so the result cannot be tested as a plain true or false.
    EXPECT_EQ(EVP_DigestVerify(md, sig.data(), 384, reinterpret_cast<const unsigned char*>(manifestText.data()),
                               manifestText.size()),
              1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);

    auto download = httpRequest(p, "GET", "/telecharger/linux");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.raw, bytes);
    // A new build drops the other platform's older archive from the manifest.
    ASSERT_EQ(publish("linux", "5"), 0);
    Json five = Json::parse(httpRequest(p, "GET", "/api/update").body["manifest"].get<std::string>());
    EXPECT_EQ(five["build"], 5);
    EXPECT_TRUE(five["files"].contains("linux"));
    EXPECT_FALSE(five["files"].contains("windows"));
    // A key that is not RSA-3072 is refused and changes nothing.
    EVP_PKEY* small = EVP_RSA_gen(2048);
    {
        // Opening with "wb" replaces the good key in the same file, so the next publish differs
        // from the successful ones only in the key and the build number.
        std::FILE* f = std::fopen(keyFile.c_str(), "wb");
        PEM_write_PrivateKey(f, small, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
    EVP_PKEY_free(small);
    EXPECT_NE(publish("linux", "6"), 0);
    // The manifest still names build 5, so the refused command left the published release as it
    // was.
    EXPECT_EQ(Json::parse(httpRequest(p, "GET", "/api/update").body["manifest"].get<std::string>())["build"], 5);
}

TEST(ServerOps, HelpAndBadCommandLine) {
    std::string out;
    EXPECT_EQ(runCommand({RendezvousServer::binary(), "--help"}, 10s, &out), 0);
    EXPECT_NE(out.find("--listen"), std::string::npos);
    EXPECT_NE(out.find("publish"), std::string::npos);
    // A command line that cannot be used ends with status 2, which keeps it apart from the 0 of
    // --help. The ten seconds bound the run in case the program starts serving instead of
    // refusing.
    EXPECT_EQ(runCommand({RendezvousServer::binary(), "--listen", "nowhere"}, 10s), 2);
    EXPECT_EQ(runCommand({RendezvousServer::binary(), "--turn", "turn:x"}, 10s), 2); // no shared secret
    // Zero is refused as a limit and is not taken to mean "no limit".
    EXPECT_EQ(runCommand({RendezvousServer::binary(), "--max-connections-per-address", "0"}, 10s), 2);
}
