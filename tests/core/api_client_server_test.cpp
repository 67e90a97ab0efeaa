// The API and signaling clients against the real velmora-serveur on loopback.

#include "base/errors.h"
#include "core/api_client.h"
#include "core/settings.h"
#include "core/signaling_client.h"
#include "tests/support/rendezvous_server.h"
#include "tests/support/task.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

QString errorCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppException& e) {
        return e.code();
    }
    return QStringLiteral("(no AppException)");
}

QList<Json> ofType(const QList<Json>& messages, const char* type) {
    QList<Json> found;
    for (const Json& m : messages)
        if (m.value("type", "") == type)
            found.append(m);
    return found;
}

} // namespace

TEST(ClientsOnTheRealServer, AccountDevicesAndSignalingTogether) {
    RendezvousServer server;
    const QUrl address(QString::fromStdString(server.baseUrl()));
    ApiClient api(address);

    const QString email = QStringLiteral("lea@example.org");
    const QString password = QStringLiteral("un mot de passe solide");
    const QString token = runTask(api.registerAccount(email, password));
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(errorCode([&] { runTask(api.registerAccount(email, password)); }), QStringLiteral("email_taken"));
    EXPECT_EQ(errorCode([&] { runTask(api.registerAccount(QStringLiteral("x@y.z"), QStringLiteral("court"))); }),
              QStringLiteral("weak_password"));
    EXPECT_EQ(errorCode([&] { runTask(api.login(email, QStringLiteral("pas le bon mot"))); }),
              QStringLiteral("bad_credentials"));
    const QString second = runTask(api.login(email, password));
    EXPECT_FALSE(second.isEmpty());

    // This device comes online with the account's token.
    const QString deviceId = Settings::_random(16);
    const QString deviceSecret = Settings::_random(32);
    QList<Json> messages;
    int lost = 0;
    SignalingClient signaling(
        address,
        [&] {
            return helloFields(deviceId, deviceSecret, QStringLiteral("Portable"), QStringLiteral("linux"), token,
                               {QStringLiteral("aa:bb:cc:dd:ee:ff")}, std::nullopt);
        },
        [&](const Json& m) { messages.append(m); }, [&] { ++lost; },
        SignalingTimings{std::chrono::seconds(5), std::chrono::seconds(25), std::chrono::milliseconds(50)});
    runTask(signaling.start());
    ASSERT_TRUE(waitUntil([&] { return !ofType(messages, "welcome").isEmpty(); }));

    const QList<RemoteDevice> devices = runTask(api.devices(second));
    auto self = std::find_if(devices.begin(), devices.end(), [&](const RemoteDevice& d) { return d.id == deviceId; });
    ASSERT_NE(self, devices.end());
    EXPECT_EQ(self->name, QStringLiteral("Portable"));
    EXPECT_EQ(self->platform, QStringLiteral("linux"));
    EXPECT_TRUE(self->online);
    EXPECT_EQ(self->macs, QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")});

    runTask(api.renameDevice(second, deviceId, QStringLiteral("Salon")));
    ASSERT_TRUE(waitUntil([&] { return !ofType(messages, "renamed").isEmpty(); }));
    EXPECT_EQ(ofType(messages, "renamed").first()["name"], "Salon");
    EXPECT_EQ(errorCode([&] { runTask(api.renameDevice(second, QStringLiteral("inconnu"), QStringLiteral("x"))); }),
              QStringLiteral("not_found"));

    EXPECT_TRUE(runTask(api.history(second)).isEmpty());
    EXPECT_FALSE(runTask(api.twoStepEnabled(second)));

    // The server goes away and comes back: offline, then a new hello and welcome.
    server.kill();
    EXPECT_EQ(errorCode([&] { runTask(api.devices(second)); }), QStringLiteral("offline"));
    ASSERT_TRUE(waitUntil([&] { return lost >= 1; }));
    server.start();
    ASSERT_TRUE(waitUntil([&] { return ofType(messages, "welcome").size() >= 2; }, 20s));

    runTask(api.logout(second));
    EXPECT_EQ(errorCode([&] { runTask(api.devices(second)); }), QStringLiteral("bad_token"));
    signaling.close();
}
