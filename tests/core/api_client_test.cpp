// The HTTP API client against the scripted loopback server.

#include "core/api_client.h"

#include "base/errors.h"
#include "tests/support/scripted_server.h"
#include "tests/support/task.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using Reply = ScriptedServer::Reply;

namespace {

// Short, with room for a loaded machine to answer a loopback request in time.
constexpr auto kShortTimeout = std::chrono::milliseconds(1200);

QString errorCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppException& e) {
        return e.code();
    }
    return QStringLiteral("(no AppException)");
}

} // namespace

TEST(ApiClient, EveryEndpointSendsItsMethodPathTokenAndBody) {
    ScriptedServer server;
    server.fallback = Reply{
        200,
        R"({"token":"T","devices":[],"sessions":[],"enabled":true,"secret":"S","uri":"otpauth://x","recoveryCodes":["a","b"]})"};
    ApiClient api(server.url());
    struct Case {
        const char* what;
        std::function<void()> call;
        QByteArray method, path, body;
        bool token;
    };
    const std::vector<Case> cases{
        {"login", [&] { EXPECT_EQ(runTask(api.login("Lea@Example.org ", "pw")), "T"); }, "POST", "/api/login",
         R"({"email":"Lea@Example.org ","password":"pw"})", false},
        {"login with a code", [&] { runTask(api.login("a@b.c", "pw", QStringLiteral("123456"))); }, "POST",
         "/api/login", R"({"email":"a@b.c","password":"pw","code":"123456"})", false},
        {"register", [&] { runTask(api.registerAccount("a@b.c", "pw")); }, "POST", "/api/register",
         R"({"email":"a@b.c","password":"pw"})", false},
        {"logout", [&] { runTask(api.logout("tok")); }, "POST", "/api/logout", "", true},
        {"devices", [&] { EXPECT_TRUE(runTask(api.devices("tok")).isEmpty()); }, "GET", "/api/devices", "", true},
        {"rename", [&] { runTask(api.renameDevice("tok", "dev1", "Salon")); }, "PATCH", "/api/devices/dev1",
         R"({"name":"Salon"})", true},
        {"rename an odd id", [&] { runTask(api.renameDevice("tok", "../x?y", "n")); }, "PATCH",
         "/api/devices/..%2Fx%3Fy", R"({"name":"n"})", true},
        {"remove", [&] { runTask(api.removeDevice("tok", "dev1")); }, "DELETE", "/api/devices/dev1", "", true},
        {"history", [&] { runTask(api.history("tok")); }, "GET", "/api/history", "", true},
        {"two-step state", [&] { EXPECT_TRUE(runTask(api.twoStepEnabled("tok"))); }, "GET", "/api/two-step", "", true},
        {"two-step setup",
         [&] {
             auto setup = runTask(api.setupTwoStep("tok"));
             EXPECT_EQ(setup.uri, "otpauth://x");
         },
         "POST", "/api/two-step/setup", "", true},
        {"two-step enable",
         [&] {
             EXPECT_EQ(runTask(api.enableTwoStep("tok", "654321")), QStringList({"a", "b"}));
         },
         "POST", "/api/two-step/enable", R"({"code":"654321"})", true},
        {"two-step disable", [&] { runTask(api.disableTwoStep("tok", "654321")); }, "POST", "/api/two-step/disable",
         R"({"code":"654321"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.requests.clear();
        c.call();
        ASSERT_EQ(server.requests.size(), 1);
        const auto& request = server.requests.first();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("authorization"), c.token ? QByteArray("Bearer tok") : QByteArray());
        if (!c.body.isEmpty()) {
            EXPECT_EQ(request.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST(ApiClient, RepliesMapToResultsOrErrorCodes) {
    ScriptedServer server;
    struct Case {
        const char* what;
        Reply reply;
        const char* code;
    };
    const std::vector<Case> cases{
        {"200 with an empty body", Reply{200, ""}, "offline"},
        {"200 with a JSON array", Reply{200, "[]"}, "offline"},
        {"200 with text", Reply{200, "OK", QByteArray("text/plain")}, "offline"},
        {"401 bad_token", Reply{401, R"({"error":"bad_token"})"}, "bad_token"},
        {"429 with an error", Reply{429, R"({"error":"too_many_attempts"})"}, "too_many_attempts"},
        {"500 {}", Reply{500, "{}"}, "internal"},
        {"500 with an HTML page", Reply{500, "<html></html>", QByteArray("text/html")}, "offline"},
        {"403 without a body", Reply{403, ""}, "offline"},
        {"a slow server", Reply{200, R"({"token":"t"})", QByteArray("application/json"), 2 * kShortTimeout}, "offline"},
        {"a silent server", Reply{200, "{}", QByteArray("application/json"), {}, true}, "offline"},
        {"closed before answering",
         Reply{200, "{}", QByteArray("application/json"), {}, false, ScriptedServer::Cut::beforeAnswer}, "offline"},
        {"closed after the headers",
         Reply{200, R"({"token":"t"})", QByteArray("application/json"), {}, false, ScriptedServer::Cut::afterHeaders},
         "offline"},
        {"closed inside the body",
         Reply{200, R"({"token":"abcdefgh"})", QByteArray("application/json"), {}, false, ScriptedServer::Cut::midBody},
         "offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.route("POST", "/api/login", c.reply);
        ApiClient api(server.url(), kShortTimeout);
        EXPECT_EQ(errorCode([&] { runTask(api.login("a@b.c", "pw")); }), QString::fromUtf8(c.code));
    }

    // Nobody listening at all.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    QUrl nowhere = server.url();
    nowhere.setPort(closed.serverPort());
    closed.close();
    ApiClient api(nowhere, kShortTimeout);
    EXPECT_EQ(errorCode([&] { runTask(api.devices("tok")); }), QStringLiteral("offline"));
}

TEST(ApiClient, MembersOfTheWrongTypeAreTypeErrorsNotAppExceptions) {
    ScriptedServer server;
    ApiClient api(server.url());
    server.route("POST", "/api/login", Reply{200, R"({"token":42})"});
    EXPECT_THROW(runTask(api.login("a@b.c", "pw")), TypeError);
    server.route("GET", "/api/devices", Reply{200, R"({"devices":{"id":"x"}})"});
    EXPECT_THROW(runTask(api.devices("tok")), TypeError);
    server.route("GET", "/api/devices", Reply{200, R"({"devices":[{"id":"x","name":"n"}]})"});
    EXPECT_THROW(runTask(api.devices("tok")), TypeError);
    server.route("GET", "/api/two-step", Reply{200, R"({"enabled":"yes"})"});
    EXPECT_THROW(runTask(api.twoStepEnabled("tok")), TypeError);
    server.route("POST", "/api/logout", Reply{400, R"({"error":17})"});
    EXPECT_THROW(runTask(api.logout("tok")), TypeError);
}

TEST(ApiClient, ReplyCharsetFollowsTheContentType) {
    const QByteArray utf8 = QStringLiteral("{\"token\":\"é\"}").toUtf8();
    const QByteArray latin1 = QStringLiteral("{\"token\":\"é\"}").toLatin1();
    const QString e = QStringLiteral("{\"token\":\"é\"}");
    const QString mojibake = QString::fromLatin1(utf8);
    struct Case {
        QByteArray contentType, body;
        QString expected;
    };
    const std::vector<Case> cases{
        {"application/json", utf8, e},
        {"Application/JSON", utf8, e},
        {"application/json; charset=ISO-8859-1", latin1, e},
        {"application/json; charset=\"utf-8\"", utf8, e},
        {"text/plain; charset=utf-8", utf8, e},
        {"text/plain", utf8, mojibake},
        {"application/json; charset=x-unknown-charset", utf8, mojibake},
        {"", utf8, mojibake},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeReplyBody(c.body, c.contentType), c.expected) << c.contentType.constData();

    // End to end: the token arrives whole.
    ScriptedServer server;
    server.route("POST", "/api/login", Reply{200, latin1, QByteArray("application/json; charset=iso-8859-1")});
    EXPECT_EQ(runTask(ApiClient(server.url()).login("a", "b")), QStringLiteral("é"));
}

TEST(ApiClient, DeviceAndHistoryJson) {
    auto device = RemoteDevice::fromJson(Json::parse(R"({"id":"d1","name":"PC","platform":"android"})"));
    EXPECT_TRUE(device.online) << "a device without online counts as online";
    EXPECT_FALSE(device.granted);
    EXPECT_TRUE(device.macs.isEmpty());
    EXPECT_TRUE(device.isAndroid());

    auto listed = RemoteDevice::fromJson(Json::parse(
        R"({"id":"d2","name":"Bureau","platform":"windows","online":true,"granted":true,"macs":["aa:bb:cc:dd:ee:ff"]})"));
    EXPECT_EQ(
        json::dump(listed.toJson()),
        R"({"id":"d2","name":"Bureau","platform":"windows","online":false,"granted":true,"macs":["aa:bb:cc:dd:ee:ff"]})");
    auto cached = RemoteDevice::fromJson(listed.toJson());
    EXPECT_FALSE(cached.online) << "a cached device reads back as offline";
    EXPECT_EQ(cached.macs, listed.macs);

    for (const char* bad :
         {R"({"id":1,"name":"n","platform":"p"})", R"({"id":"i","platform":"p"})",
          R"({"id":"i","name":"n","platform":"p","online":"yes"})",
          R"({"id":"i","name":"n","platform":"p","granted":1})", R"({"id":"i","name":"n","platform":"p","macs":"aa"})",
          R"({"id":"i","name":"n","platform":"p","macs":[1]})"})
        EXPECT_THROW(RemoteDevice::fromJson(Json::parse(bad)), TypeError) << bad;

    auto running =
        HistoryEntry::fromJson(Json::parse(R"({"host":"h","viewer":"v","via":"account","startedAt":1700000000000})"));
    EXPECT_EQ(running.startedAt, 1700000000000);
    EXPECT_FALSE(running.endedAt);
    auto odd =
        HistoryEntry::fromJson(Json::parse(R"({"host":"h","viewer":"v","via":"123","startedAt":1,"endedAt":"hier"})"));
    EXPECT_FALSE(odd.endedAt);
    auto ended =
        HistoryEntry::fromJson(Json::parse(R"({"host":"h","viewer":"v","via":"grant","startedAt":1,"endedAt":2})"));
    EXPECT_EQ(ended.endedAt, 2);
    EXPECT_THROW(HistoryEntry::fromJson(Json::parse(R"({"host":"h","viewer":"v","via":"x","startedAt":"1"})")),
                 TypeError);

    // Names from elsewhere lose controls and bidirectional overrides before they are shown.
    auto named = RemoteDevice::fromJson(
        Json::parse(R"({"id":"d3","name":" PC\n\u202esalon\u0007\u2066 ☕\u2069","platform":"windows"})"));
    EXPECT_EQ(named.name, QStringLiteral("PC salon ☕"));
    auto past =
        HistoryEntry::fromJson(Json::parse(R"({"host":"\u202eTour","viewer":"Vue\r\n","via":"code","startedAt":1})"));
    EXPECT_EQ(past.host, QStringLiteral("Tour"));
    EXPECT_EQ(past.viewer, QStringLiteral("Vue"));
}

TEST(ApiClient, TheTokenNeverFollowsARedirectToAnotherServer) {
    ScriptedServer elsewhere;
    elsewhere.fallback = Reply{200, R"({"devices":[]})"};
    ScriptedServer server;
    Reply redirect{302, "{}"};
    redirect.headers.append({"Location", elsewhere.url().toString().toUtf8() + "/api/devices"});
    server.route("GET", "/api/devices", redirect);
    server.route("GET", "/api/history",
                 Reply{302,
                       "{}",
                       QByteArray("application/json"),
                       {},
                       false,
                       ScriptedServer::Cut::none,
                       {{"Location", "/api/history2"}}});
    server.route("GET", "/api/history2", Reply{200, R"({"sessions":[]})"});

    EXPECT_EQ(errorCode([&] { runTask(ApiClient(server.url()).devices("tok")); }), QStringLiteral("offline"));
    EXPECT_TRUE(elsewhere.requests.isEmpty());
    EXPECT_TRUE(runTask(ApiClient(server.url()).history("tok")).isEmpty()) << "same-server redirects still work";
    EXPECT_EQ(server.requests.last().header("authorization"), "Bearer tok");
}
