// How the controller takes messages the real server never sends: shapes that
// are wrong, codes already expired, unknown error codes. A scripted signaling
// server (Qt's WebSocket server on loopback) stands in for velmora-serveur.

#include "core/app_controller.h"
#include "core/settings.h"
#include "tests/support/recording_host.h"
#include "tests/support/task.h"

#include <QDateTime>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

class ScriptedSignalingOnRecordingHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket* socket = server.nextPendingConnection()) {
                socket->setParent(&server);
                peer = socket;
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                 [this](const QString& text) { received << json::parseObject(text.toUtf8()); });
            }
        });
        settings = runTask(Settings::load(host));
        runTask(settings->setServer(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()))));
    }

    void start(QStringList macs = {}) {
        AppControllerOptions options;
        options.signaling.backoffUnit = std::chrono::milliseconds(25);
        options.apiTimeout = 1s;
        options.wake = [this](QStringList list) -> QCoro::Task<> {
            wakes << list;
            co_return;
        };
        controller = std::make_unique<AppController>(*settings, host, std::move(macs), options);
        QObject::connect(controller.get(), &AppController::notice, controller.get(),
                         [this](const QString& text) { notices << text; });
        ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    }

    void TearDown() override {
        controller.reset();
        spinFor(20ms);
    }

    // Sends frames and lets them be handled.
    void say(std::initializer_list<const char*> frames) {
        for (const char* frame : frames)
            peer->sendTextMessage(QString::fromUtf8(frame));
        spinFor(100ms);
    }

    QWebSocketServer server{QStringLiteral("scripted"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> peer;
    QList<Json> received;
    RecordingHost host;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppController> controller;
    QStringList notices;
    QList<QStringList> wakes;
};

QByteArray codeMessage(qint64 expiresAt, const char* permanent = "true") {
    return QByteArray(R"({"type":"code","code":"123456789","permanent":)") + permanent + R"(,"expiresAt":)" +
           QByteArray::number(expiresAt) + "}";
}

} // namespace

TEST_F(ScriptedSignalingOnRecordingHost, HelloIsTheEditionsOwnAndOmitsWhatIsAbsent) {
    start();
    ASSERT_EQ(received.size(), 1);
    const Json& hello = received[0];
    std::vector<std::string> keys;
    for (auto it = hello.begin(); it != hello.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "deviceId", "deviceSecret", "name", "platform"}));
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["platform"], "linux");
    EXPECT_EQ(hello["deviceId"], settings->deviceId().toStdString());
    EXPECT_EQ(hello["name"], settings->deviceName().toStdString());

    controller.reset();
    spinFor(20ms);
    received.clear();
    runTask(settings->setAccount(QStringLiteral("jeton"), QStringLiteral("a@example.org")));
    start({QStringLiteral("01:02:03:04:05:06")});
    EXPECT_EQ(received[0]["token"], "jeton");
    EXPECT_EQ(received[0]["macs"], Json::array({"01:02:03:04:05:06"}));
    EXPECT_FALSE(received[0].contains("sessionId"));
}

TEST_F(ScriptedSignalingOnRecordingHost, CodesLapseAtTheirExpiryAndPastOnesAtOnce) {
    start();
    say({R"({"type":"welcome"})"});
    EXPECT_TRUE(controller->online());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    peer->sendTextMessage(QString::fromLatin1(codeMessage(now + 400)));
    ASSERT_TRUE(waitUntil([&] { return controller->code().has_value(); }));
    EXPECT_EQ(*controller->code(), QStringLiteral("123456789"));
    EXPECT_TRUE(controller->codePermanent());
    EXPECT_TRUE(waitUntil([&] { return !controller->code(); }, 3s));

    peer->sendTextMessage(QString::fromLatin1(codeMessage(now - 60000, "\"true\"")));
    ASSERT_TRUE(waitUntil([&] { return controller->codePermanent() || !controller->code(); }));
    spinFor(50ms);
    EXPECT_FALSE(controller->code());
    EXPECT_FALSE(controller->codePermanent()); // only the JSON value true is permanent

    // A code far in the future does not overflow the timer.
    say({codeMessage(now + 100LL * 24 * 3600 * 1000).constData()});
    EXPECT_TRUE(controller->code());
}

TEST_F(ScriptedSignalingOnRecordingHost, MalformedMessagesAreDroppedAndChangeNothing) {
    start();
    say({R"({"type":"welcome"})", R"({"type":"grants","accounts":[{"id":7,"email":"z@example.org"}]})"});
    peer->sendTextMessage(QString::fromLatin1(codeMessage(QDateTime::currentMSecsSinceEpoch() + 600000)));
    ASSERT_TRUE(waitUntil([&] { return controller->code().has_value(); }));
    const QString name = settings->deviceName();
    say({
        R"({"type":"code"})",
        R"({"type":"code","code":5,"expiresAt":1})",
        R"({"type":"code","code":"987654321","expiresAt":"soon"})",
        R"({"type":"grants","accounts":"all"})",
        R"({"type":"grants","accounts":[{"id":"8","email":"y@example.org"}]})",
        R"({"type":"grants","accounts":[],"added":5})",
        R"({"type":"grant.added","host":{"id":1}})",
        R"({"type":"grant.added"})",
        R"({"type":"error","code":7})",
        R"({"type":"error"})",
        R"({"type":"wake","macs":"aa:bb:cc:dd:ee:ff"})",
        R"({"type":"wake","macs":[1,2]})",
        R"({"type":"renamed"})",
        R"({"type":"renamed","name":["x"]})",
        R"({"type":5})",
        R"({"no":"type"})",
        R"([1,2,3])",
        R"(not json)",
        R"({"type":"something.new","x":1})",
    });
    EXPECT_TRUE(notices.isEmpty()) << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(controller->code(), QStringLiteral("123456789"));
    ASSERT_EQ(controller->grants().size(), 1);
    EXPECT_EQ(controller->grants()[0], (Grant{7, QStringLiteral("z@example.org")}));
    EXPECT_EQ(settings->deviceName(), name);
    EXPECT_TRUE(wakes.isEmpty());
    EXPECT_TRUE(controller->online());

    // The connection is still good.
    say({R"({"type":"wake","macs":["aa:bb:cc:dd:ee:ff"]})", R"({"type":"renamed","name":"Nouveau"})"});
    EXPECT_EQ(wakes, QList<QStringList>{{QStringLiteral("aa:bb:cc:dd:ee:ff")}});
    EXPECT_TRUE(waitUntil([&] { return settings->value(QStringLiteral("deviceName")) == QStringLiteral("Nouveau"); }));
}

TEST_F(ScriptedSignalingOnRecordingHost, ErrorsAndGrantsPostTheirTexts) {
    start();
    say({R"({"type":"welcome"})"});
    peer->sendTextMessage(QString::fromLatin1(codeMessage(QDateTime::currentMSecsSinceEpoch() + 600000)));
    ASSERT_TRUE(waitUntil([&] { return controller->code().has_value(); }));
    say({R"({"type":"error","code":"unknown_session"})", R"({"type":"error","code":"device_busy"})",
         R"({"type":"error","code":"BAD_TOKEN"})", R"({"type":"error","code":"cannot_wake"})"});
    EXPECT_EQ(notices,
              (QStringList{QStringLiteral("Cet appareil est déjà contrôlé."),
                           QStringLiteral("Une erreur est survenue (BAD_TOKEN)."),
                           QStringLiteral("Ce PC n’a pas encore indiqué son adresse réseau. Ouvrez-y cette version de "
                                          "Velmora une fois.")}));
    notices.clear();

    // Without `added`: a new list, nothing posted, the code kept.
    say({R"({"type":"grants","accounts":[{"id":1,"email":"a@example.org"},{"id":2,"email":"b@example.org"}]})"});
    EXPECT_EQ(controller->grants(),
              (QList<Grant>{{1, QStringLiteral("a@example.org")}, {2, QStringLiteral("b@example.org")}}));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(controller->code());
    // With `added`: the code is spent.
    say({R"({"type":"grants","accounts":[{"id":3,"email":"c@example.org"}],"added":"c@example.org"})"});
    EXPECT_EQ(controller->grants(), (QList<Grant>{{3, QStringLiteral("c@example.org")}}));
    EXPECT_EQ(notices, QStringList{QStringLiteral("c@example.org a maintenant un accès permanent.")});
    EXPECT_FALSE(controller->code());
}

TEST_F(ScriptedSignalingOnRecordingHost, ACorruptDeviceCacheStartsWithAnEmptyList) {
    runTask(settings->setAccount(QStringLiteral("jeton"), QStringLiteral("a@example.org")));
    for (const char* cache : {"pas du json", R"({"id":"x"})", R"([{"id":"x","name":"X"}])"}) {
        runTask(settings->setKnownDevices(QString::fromLatin1(cache)));
        received.clear();
        start();
        EXPECT_TRUE(controller->devices().isEmpty()) << cache;
        controller.reset();
        spinFor(20ms);
    }
    runTask(settings->setKnownDevices(
        QStringLiteral(R"([{"id":"x","name":"X","platform":"windows","online":true,"granted":false,"macs":[]}])")));
    received.clear();
    start();
    ASSERT_EQ(controller->devices().size(), 1);
    EXPECT_EQ(controller->devices()[0].name, QStringLiteral("X"));
}

TEST_F(ScriptedSignalingOnRecordingHost, StartingRestoresSpeakersMutedByAnEarlierRunAndAppliesStayOnline) {
    runTask(settings->setMutedByApp(true));
    runTask(settings->setStayOnline(false));
    start();
    ASSERT_TRUE(waitUntil([&] { return !settings->mutedByApp(); }));
    EXPECT_EQ(host.count(QStringLiteral("unmuteSpeakers")), 1);
    EXPECT_EQ(host.count(QStringLiteral("setStayOnline")), 1);
    EXPECT_TRUE(host.calls.contains(QStringLiteral("setStayOnline 0")));

    // Nothing muted: nothing to restore.
    controller.reset();
    spinFor(20ms);
    host.calls.clear();
    start();
    spinFor(50ms);
    EXPECT_EQ(host.count(QStringLiteral("unmuteSpeakers")), 0);
}
