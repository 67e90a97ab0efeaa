// The controller's presence, account, devices, codes and grants against a
// real velmora-serveur on loopback.

#include "tests/core/app_controller_support.h"

#include "base/async.h"
#include "base/errors.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Plays one or more installed copies of the program against one server process and checks what
// each controller, its settings and its notices show afterwards. Each test starts a LocalServer
// first and then its Copy objects, so the copies are destroyed before the server they talk to.
// Calls the test makes itself go through runTask, while news that reaches a copy from the server
// is awaited with waitUntil before it is checked. Two copies signed in to one account stand for
// two PCs of the same person. Where a test expects that nothing happens, it spins the event loop
// for a fixed time and then looks.
const QString password = QStringLiteral("un mot de passe sûr");

// Searches the list by id and returns a copy of the entry, so the result stays valid when the
// controller replaces its list. An unknown id gives nullopt, which is why the waits below test the
// result before reading a field, and why a bare dereference follows a wait that proved the entry
// exists.
std::optional<RemoteDevice> listed(const AppController& controller, const QString& id) {
    for (const RemoteDevice& device : controller.devices())
        if (device.id == id)
            return device;
    return std::nullopt;
}

QString errorCode(const std::function<void()>& run) {
    try {
        run();
    } catch (const AppException& e) {
        return e.code();
    }
    return QStringLiteral("<none>");
}

} // namespace

TEST(ControllerPresenceOnRecordingHost, SignedInCopiesListEachOtherButNeverThemselvesAndCacheOffline) {
    LocalServer server;
    Copy a(server.url(), QStringLiteral("Bureau"));
    ASSERT_TRUE(a.waitOnline());
    EXPECT_TRUE(a->devices().isEmpty());
    // The last argument chooses between creating the account (true) and signing in to an existing
    // one (false). The blanks and capitals are deliberate: the next line expects the stored
    // address trimmed and in lower case.
    runTask(a->signIn(QStringLiteral("  Alice@Example.org "), password, std::nullopt, true));
    EXPECT_EQ(a.settings->email(), QStringLiteral("alice@example.org"));
    ASSERT_TRUE(a.settings->token());
    ASSERT_TRUE(a.waitOnline());

    Copy b(server.url(), QStringLiteral("Portable"), {QStringLiteral("0a:1b:2c:3d:4e:5f")});
    runTask(b->signIn(QStringLiteral("alice@example.org"), password, std::nullopt, false));
    ASSERT_TRUE(b.waitOnline());
    // The presence test comes first in the condition because the entry is nullopt until b's
    // arrival reaches a; the dereference after && runs only once it exists.
    ASSERT_TRUE(waitUntil([&] { return listed(*a, b.id()) && listed(*a, b.id())->online; }));
    ASSERT_TRUE(waitUntil([&] { return listed(*b, a.id()).has_value(); }));
    // Two devices are signed in to the account, yet each list holds one entry: a copy leaves
    // itself out.
    EXPECT_EQ(a->devices().size(), 1);
    EXPECT_EQ(b->devices().size(), 1);
    const RemoteDevice portable = *listed(*a, b.id());
    EXPECT_EQ(portable.name, QStringLiteral("Portable"));
    EXPECT_EQ(portable.platform, QStringLiteral("linux"));
    EXPECT_EQ(portable.macs, QStringList{QStringLiteral("0a:1b:2c:3d:4e:5f")});

    // The cache holds the list with every device offline.
    ASSERT_TRUE(waitUntil([&] { return a.settings->value(QStringLiteral("knownDevices")).has_value(); }));
    const Json cached = json::parse(a.settings->value(QStringLiteral("knownDevices"))->toUtf8());
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0]["id"], b.id().toStdString());
    // b was online when this was written. The stored flag is false all the same, because a later
    // start can't know who is present.
    EXPECT_EQ(cached[0]["online"], false);

    // The server goes away: everything shows offline at once.
    server.stop();
    ASSERT_TRUE(a.waitOnline(false));
    EXPECT_FALSE(listed(*a, b.id())->online);

    // A new start without the server shows the cached list, offline.
    a.controller.reset();
    spinFor(20ms);
    // Built with default options and without the notice connection that Copy makes, so a.notices
    // and a.wakes no longer follow this controller. The list is checked without waiting: it must
    // come from the settings during construction.
    a.controller = std::make_unique<AppController>(*a.settings, a.host, QStringList{});
    ASSERT_EQ(a->devices().size(), 1);
    EXPECT_EQ(a->devices()[0].name, QStringLiteral("Portable"));
    EXPECT_FALSE(a->devices()[0].online);
}

TEST(ControllerPresenceOnRecordingHost, ADeviceThatLeavesShowsOfflineOnTheOthers) {
    LocalServer server;
    Copy a(server.url(), QStringLiteral("Bureau"));
    runTask(a->signIn(QStringLiteral("bob@example.org"), password, std::nullopt, true));
    // Held by pointer so that the test can destroy this copy while a keeps running; the id is
    // copied out first because it is still needed after that.
    auto b = std::make_unique<Copy>(server.url(), QStringLiteral("Salon"));
    runTask((*b)->signIn(QStringLiteral("bob@example.org"), password, std::nullopt, false));
    const QString id = b->id();
    ASSERT_TRUE(waitUntil([&] { return listed(*a, id) && listed(*a, id)->online; }));
    b.reset();
    // Leaving is not the same as being removed: the entry must still be there, with its online
    // flag cleared.
    EXPECT_TRUE(waitUntil([&] { return listed(*a, id) && !listed(*a, id)->online; }));
    EXPECT_TRUE(a->online());
}

TEST(ControllerAccountOnRecordingHost, RefusedSignInChangesNothingAndTwoStepAsksForTheCode) {
    LocalServer server;
    Copy a(server.url());
    ASSERT_TRUE(a.waitOnline());
    EXPECT_EQ(errorCode([&] {
                  runTask(a->signIn(QStringLiteral("x@example.org"), QStringLiteral("court"), std::nullopt, true));
              }),
              QStringLiteral("weak_password"));
    // The same address that was just refused for its short password. "bad_credentials" shows that
    // the refused attempt left no account behind.
    EXPECT_EQ(errorCode([&] { runTask(a->signIn(QStringLiteral("x@example.org"), password, std::nullopt, false)); }),
              QStringLiteral("bad_credentials"));
    EXPECT_FALSE(a.settings->token());
    EXPECT_FALSE(a.settings->email());
    EXPECT_EQ(errorCode([&] { runTask(a->twoStepEnabled()); }), QStringLiteral("bad_token"));

    runTask(a->signIn(QStringLiteral("carole@example.org"), password, std::nullopt, true));
    EXPECT_FALSE(runTask(a->twoStepEnabled()));
    const TwoStepSetup setup = runTask(a->setupTwoStep());
    EXPECT_TRUE(setup.uri.startsWith(QStringLiteral("otpauth://totp/")));
    // Two-step sign-in takes two calls: the setup hands out a secret, and enabling needs a current
    // code computed from it. The password alone is enough until the second call has succeeded.
    const QStringList recovery = runTask(a->enableTwoStep(totp(setup.secret)));
    EXPECT_EQ(recovery.size(), 10);
    EXPECT_TRUE(runTask(a->twoStepEnabled()));

    Copy b(server.url());
    EXPECT_EQ(
        errorCode([&] { runTask(b->signIn(QStringLiteral("carole@example.org"), password, std::nullopt, false)); }),
        QStringLiteral("totp_required"));
    EXPECT_FALSE(b.settings->token());
    EXPECT_EQ(errorCode([&] {
                  // A wrong code that can't be right by chance: if the next period's code happens
                  // to be 000000, the test sends 111111 instead.
                  runTask(b->signIn(QStringLiteral("carole@example.org"), password,
                                    QStringLiteral("000000") == totp(setup.secret, 1) ? QStringLiteral("111111")
                                                                                      : QStringLiteral("000000"),
                                    false));
              }),
              QStringLiteral("bad_totp"));
    // The next period's code: the current one was spent on enabling.
    runTask(b->signIn(QStringLiteral("carole@example.org"), password, totp(setup.secret, 1), false));
    EXPECT_TRUE(b.settings->token());
    EXPECT_TRUE(b.notices.isEmpty()); // sign-in failures are for the dialog to show
    ASSERT_TRUE(b.waitOnline());
    EXPECT_TRUE(runTask(b->history()).isEmpty());
}

TEST(ControllerAccountOnRecordingHost, ARevokedTokenIsForgottenAndTheCopyReconnectsWithoutIt) {
    LocalServer server;
    Copy a(server.url());
    runTask(a->signIn(QStringLiteral("dan@example.org"), password, std::nullopt, true));
    ASSERT_TRUE(a.waitOnline());
    // Set here so that the check further down, that it is gone, proves something: the unlock
    // secret must disappear together with the expired account.
    runTask(a.settings->setUnlockSecret(QStringLiteral("1234")));
    // The token dies on the server (signed out elsewhere); the next hello carries it.
    runTask(ApiClient(server.url()).logout(*a.settings->token()));
    // The server address stays the same, so this call has no reason of its own to forget the
    // account. If the token disappears, it is because the server refused it.
    runTask(a->updateSettings(true, QStringLiteral("PC de test"), server.url()));
    // Both conditions sit in one wait because the copy was already online before; being online
    // proves the reconnection only once the token is gone.
    ASSERT_TRUE(waitUntil([&] { return !a.settings->token().has_value() && a->online(); }));
    EXPECT_EQ(a.notices, QStringList{QStringLiteral("Votre session a expiré. Reconnectez-vous.")});
    EXPECT_FALSE(a.settings->email());
    EXPECT_FALSE(a.settings->unlockSecret());
    EXPECT_TRUE(a->devices().isEmpty());
    // Welcomed without a token, and nothing more to complain about.
    spinFor(300ms);
    EXPECT_EQ(a.notices.size(), 1);
    EXPECT_TRUE(a->online());
}

TEST(ControllerAccountOnRecordingHost, SignOutWithTheServerDownStillSignsOutHere) {
    LocalServer server;
    Copy a(server.url());
    runTask(a->signIn(QStringLiteral("eve@example.org"), password, std::nullopt, true));
    // This second device exists so that a has a list and a cache to lose. Without it the checks
    // for emptiness after signing out would hold from the start.
    Copy b(server.url(), QStringLiteral("Autre"));
    runTask(b->signIn(QStringLiteral("eve@example.org"), password, std::nullopt, false));
    ASSERT_TRUE(waitUntil([&] { return !a->devices().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return a.settings->value(QStringLiteral("knownDevices")).has_value(); }));
    server.stop();
    // The request to the server can't succeed now, and Copy allows API calls 3 s, so the 10 s
    // limit leaves room for the failure before the local data is cleared.
    runTask(a->signOut(), 10s);
    EXPECT_FALSE(a.settings->token());
    EXPECT_FALSE(a.settings->email());
    EXPECT_FALSE(a.settings->value(QStringLiteral("knownDevices")));
    EXPECT_TRUE(a->devices().isEmpty());
    EXPECT_FALSE(a->online());
    EXPECT_TRUE(a.notices.isEmpty()) << a.notices.join(QLatin1Char('|')).toStdString();
}

TEST(ControllerAccountOnRecordingHost, SignOutTellsTheServer) {
    LocalServer server;
    Copy a(server.url());
    runTask(a->signIn(QStringLiteral("fay@example.org"), password, std::nullopt, true));
    // Copied before signing out, since the settings forget it; the direct request below then shows
    // that the server rejects it too.
    const QString token = *a.settings->token();
    runTask(a->signOut());
    EXPECT_FALSE(a.settings->token());
    EXPECT_EQ(errorCode([&] { runTask(ApiClient(server.url()).devices(token)); }), QStringLiteral("bad_token"));
    EXPECT_TRUE(a.waitOnline());
}

namespace {
// Sealing that takes 100 ms, as it may on a busy PC: forgetting an account
// then spans several turns of the event loop.
class SlowSealingHost : public RecordingHost {
public:
    // Suspends instead of blocking, so the event loop goes on delivering replies and timers while
    // the settings wait for their sealed value. The bytes come back unchanged. The parameter is
    // taken by value and so lives in the coroutine across the pause.
    QCoro::Task<QByteArray> protect(QByteArray plain) override {
        co_await delay(100ms);
        co_return plain;
    }
};
} // namespace

// Runs the same race for the two ways of forgetting an account, signing out and moving to another
// server. A device list that lands in the middle must not bring back the devices or the cache that
// are being cleared.
TEST(ControllerAccountOnRecordingHost, ADeviceListThatArrivesWhileTheAccountIsForgottenIsDropped) {
    LocalServer server;
    LocalServer other;
    int n = 0;
    for (const bool changeServer : {false, true}) {
        SCOPED_TRACE(changeServer ? "server changed" : "signed out");
        // The turns share one server, and each one creates its account, so each needs its own
        // address: oubli1 and then oubli2.
        const QString email = QStringLiteral("oubli%1@example.org").arg(++n);
        Copy a(server.url(), QStringLiteral("Bureau"), {}, {}, std::make_unique<SlowSealingHost>());
        runTask(a->signIn(email, password, std::nullopt, true), 10s);
        Copy b(server.url(), QStringLiteral("Salon"));
        runTask(b->signIn(email, password, std::nullopt, false));
        ASSERT_TRUE(waitUntil([&] { return listed(*a, b.id()).has_value(); }));
        // The first list must be on disk before the race starts; otherwise its own late write
        // could be mistaken for the one under test.
        ASSERT_TRUE(waitUntil([&] { return a.settings->value(QStringLiteral("knownDevices")).has_value(); }));

        // The list asked for now comes back while the account's settings are being written away,
        // and so does one asked for once that has begun, while the token is still there.
        spawn(a->refreshDevices());
        // 50 ms is half of one 100 ms pause in protect(), so this request starts while a sealing
        // that began at once is still waiting. The lambda refers to a, which outlives the timer
        // because the rest of the turn runs the event loop for longer than that.
        QTimer::singleShot(50ms, [&] { spawn(a->refreshDevices()); });
        if (changeServer)
            runTask(a->updateSettings(true, QStringLiteral("Bureau"), other.url()), 10s);
        else
            runTask(a->signOut(), 10s);
        // A write that must not happen can't be waited for, so the loop simply runs on before the
        // checks.
        spinFor(300ms); // room for a late list and its write
        EXPECT_FALSE(a.settings->token());
        EXPECT_TRUE(a->devices().isEmpty());
        EXPECT_FALSE(a.settings->value(QStringLiteral("knownDevices")));
    }
}

TEST(ControllerSettingsOnRecordingHost, ANewNameKeepsTheAccountAndANewServerForgetsIt) {
    LocalServer server;
    // A second running server, not just another address, so that the copy can really come online
    // there at the end.
    LocalServer other;
    Copy a(server.url(), QStringLiteral("Ancien nom"));
    runTask(a->signIn(QStringLiteral("gus@example.org"), password, std::nullopt, true));
    Copy b(server.url(), QStringLiteral("Témoin"));
    runTask(b->signIn(QStringLiteral("gus@example.org"), password, std::nullopt, false));
    ASSERT_TRUE(waitUntil([&] { return listed(*b, a.id()).has_value(); }));

    runTask(a->updateSettings(false, QStringLiteral("Nouveau nom"), server.url()));
    EXPECT_TRUE(a.settings->token());
    EXPECT_FALSE(a.settings->autoAccept());
    // The new name is checked on the other copy, which can learn it only through the server.
    EXPECT_TRUE(
        waitUntil([&] { return listed(*b, a.id()) && listed(*b, a.id())->name == QStringLiteral("Nouveau nom"); }));

    runTask(a->updateSettings(true, QStringLiteral("Nouveau nom"), other.url()));
    EXPECT_FALSE(a.settings->token());
    EXPECT_EQ(a.settings->server(), other.url());
    EXPECT_TRUE(a->devices().isEmpty());
    EXPECT_TRUE(a.waitOnline());
}

TEST(ControllerDevicesOnRecordingHost, RenameRemoveAndTheRenamedMessage) {
    LocalServer server;
    Copy a(server.url(), QStringLiteral("Bureau"));
    runTask(a->signIn(QStringLiteral("hal@example.org"), password, std::nullopt, true));
    Copy b(server.url(), QStringLiteral("Salon"));
    runTask(b->signIn(QStringLiteral("hal@example.org"), password, std::nullopt, false));
    ASSERT_TRUE(waitUntil([&] { return listed(*a, b.id()).has_value(); }));

    runTask(a->renameDevice(b.id(), QStringLiteral("Salon du haut")));
    // No wait is needed here: the list is already up to date when the task ends. The renamed
    // device hears of it later, hence the wait that follows.
    EXPECT_EQ(listed(*a, b.id())->name, QStringLiteral("Salon du haut"));
    // The renamed device hears it and stores the name itself.
    EXPECT_TRUE(
        waitUntil([&] { return b.settings->value(QStringLiteral("deviceName")) == QStringLiteral("Salon du haut"); }));

    const RemoteDevice salon = *listed(*a, b.id());
    runTask(a->removeDevice(salon));
    EXPECT_FALSE(listed(*a, b.id()));
    EXPECT_TRUE(a.notices.isEmpty());

    // An unknown device: the server's refusal becomes a notice, the list stays.
    runTask(a->renameDevice(QStringLiteral("inconnu"), QStringLiteral("x")));
    EXPECT_EQ(a.notices.size(), 1);

    // Unreachable server: "Serveur injoignable." and the list kept.
    Copy c(server.url(), QStringLiteral("Cuisine"));
    // The earlier device was removed from the account, so a new one joins to give the list
    // something to keep when the server stops.
    runTask(c->signIn(QStringLiteral("hal@example.org"), password, std::nullopt, false));
    ASSERT_TRUE(waitUntil([&] { return listed(*a, c.id()).has_value(); }));
    server.stop();
    a.notices.clear();
    runTask(a->refreshDevices());
    EXPECT_EQ(a.notices, QStringList{QStringLiteral("Serveur injoignable.")});
    EXPECT_TRUE(listed(*a, c.id()));
}

TEST(ControllerCodesOnRecordingHost, CodesArriveAndAreWithdrawn) {
    LocalServer server;
    Copy a(server.url());
    ASSERT_TRUE(a.waitOnline());
    a->createCode(false);
    ASSERT_TRUE(waitUntil([&] { return a->code().has_value(); }));
    EXPECT_EQ(a->code()->size(), 9);
    EXPECT_FALSE(a->codePermanent());
    // Withdrawing takes effect locally at once, so the next line checks without waiting.
    a->revokeCode();
    EXPECT_FALSE(a->code());

    runTask(a->signIn(QStringLiteral("ian@example.org"), password, std::nullopt, true));
    ASSERT_TRUE(a.waitOnline());
    a->createCode(true);
    ASSERT_TRUE(waitUntil([&] { return a->code().has_value(); }));
    // The length tells the kinds apart: 9 characters for a temporary code, 12 for a permanent one.
    EXPECT_EQ(a->code()->size(), 12);
    EXPECT_TRUE(a->codePermanent());

    // Losing the connection withdraws the shared code.
    server.stop();
    ASSERT_TRUE(a.waitOnline(false));
    EXPECT_FALSE(a->code());
}

TEST(ControllerGrantsOnRecordingHost, APermanentCodeGrantsAccessAndRevokingIsQuiet) {
    LocalServer server;
    Copy host(server.url(), QStringLiteral("PC de Jeanne"));
    runTask(host->signIn(QStringLiteral("jeanne@example.org"), password, std::nullopt, true));
    Copy viewer(server.url(), QStringLiteral("Tablette"));
    // A different account from the host's, so the viewer can't see that PC as one of its own
    // devices. Its appearance in the list must come from the grant.
    runTask(viewer->signIn(QStringLiteral("karim@example.org"), password, std::nullopt, true));
    ASSERT_TRUE(host.waitOnline());
    ASSERT_TRUE(viewer.waitOnline());

    host->createCode(true);
    ASSERT_TRUE(waitUntil([&] { return host->code().has_value(); }));
    Json fields = Json::object();
    fields["code"] = host->code()->toStdString();
    // Sends the connect message directly over the signaling connection. Using the permanent code
    // creates the grant, and the code is then gone from the host.
    viewer->signaling()->send(signaling::connect, fields);

    ASSERT_TRUE(waitUntil([&] { return !host->grants().isEmpty(); }));
    EXPECT_EQ(host->grants().size(), 1);
    EXPECT_EQ(host->grants()[0].email, QStringLiteral("karim@example.org"));
    EXPECT_FALSE(host->code());
    ASSERT_TRUE(waitUntil([&] { return !host.notices.isEmpty(); }));
    EXPECT_EQ(host.notices, QStringList{QStringLiteral("karim@example.org a maintenant un accès permanent.")});
    ASSERT_TRUE(waitUntil([&] { return !viewer.notices.isEmpty(); }));
    EXPECT_EQ(viewer.notices, QStringList{QStringLiteral("PC de Jeanne est ajouté à « Mes appareils ».")});
    EXPECT_TRUE(waitUntil([&] { return listed(*viewer, host.id()) && listed(*viewer, host.id())->granted; }));

    host->revokeGrant(host->grants()[0]);
    EXPECT_TRUE(waitUntil([&] { return host->grants().isEmpty(); }));
    spinFor(200ms);
    // Still the single notice from when access was granted: revoking adds none, even after 200 ms.
    EXPECT_EQ(host.notices.size(), 1);
}

TEST(ControllerWakeOnRecordingHost, WakingRelaysThroughTheServerAndReachesTheRecordedWakeSender) {
    LocalServer server;
    const QStringList sleeperMacs{QStringLiteral("aa:bb:cc:dd:ee:01"), QStringLiteral("aa:bb:cc:dd:ee:02")};
    Copy a(server.url(), QStringLiteral("Bureau"));
    runTask(a->signIn(QStringLiteral("lea@example.org"), password, std::nullopt, true));
    Copy relay(server.url(), QStringLiteral("Relais"), {QStringLiteral("10:20:30:40:50:60")});
    runTask(relay->signIn(QStringLiteral("lea@example.org"), password, std::nullopt, false));
    QString sleeperId;
    {
        // The block keeps this device alive just long enough for the server to learn its hardware
        // addresses. Leaving the block destroys it, which makes it an offline device that can be
        // woken; its id is saved outside for that.
        Copy sleeper(server.url(), QStringLiteral("Dort"), sleeperMacs);
        runTask(sleeper->signIn(QStringLiteral("lea@example.org"), password, std::nullopt, false));
        ASSERT_TRUE(sleeper.waitOnline());
        sleeperId = sleeper.id();
    }
    ASSERT_TRUE(waitUntil([&] { return listed(*a, sleeperId) && !listed(*a, sleeperId)->online; }));
    ASSERT_TRUE(relay.waitOnline());

    runTask(a->wakeDevice(*listed(*a, sleeperId)));
    ASSERT_FALSE(a.wakes.isEmpty());
    EXPECT_EQ(a.wakes.first(), sleeperMacs);
    EXPECT_EQ(a.notices,
              QStringList{QStringLiteral("Signal d’allumage envoyé à Dort. Il apparaîtra en ligne une fois démarré.")});
    // The asking copy sends from its own network and the server passes the request on to the
    // relay. That second path goes through the server, so it has to be awaited.
    EXPECT_TRUE(waitUntil([&] { return relay.wakes.contains(sleeperMacs); }));

    // Offline: no wake message, the local broadcast still goes, and the
    // reconnection comes forward to two back-off units.
    server.stop();
    ASSERT_TRUE(a.waitOnline(false));
    a.wakes.clear();
    a.notices.clear();
    // Let the back-off grow past two units, with a retry waiting.
    ASSERT_TRUE(waitUntil([&] {
        return a->signaling()->retryPending() && a->signaling()->retryDelay() > std::chrono::milliseconds(50);
    }));
    runTask(a->wakeDevice(*listed(*a, sleeperId)));
    EXPECT_EQ(a.wakes, QList<QStringList>{sleeperMacs});
    EXPECT_EQ(a.notices.size(), 1);
    EXPECT_TRUE(a->signaling()->retryPending());
    EXPECT_EQ(a->signaling()->retryDelay(), std::chrono::milliseconds(50));
}
