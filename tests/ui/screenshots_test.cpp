// Renders every screen and dialog of the home and remote pages in light and dark, from
// this PC's real controller against the real velmora-serveur seeded with an
// account, devices in every state, grants, a pending request, a published
// update and a history. The images go to $VELMORA_SCREENSHOTS (the
// `./velmora screenshots` command), else to a temporary folder; either way
// every screen must load without a QML warning.

#include "tests/core/updater_keys.h"
#include "tests/ui/qml_warnings.h"
#include "tests/ui/ui_support.h"

#include "core/signaling_messages.h"
#include "platform/host_platform.h"
#include "session/file_transfer.h"
#include "session/session_controls.h"
#include "tests/support/recording_host.h"
#include "tests/support/sample_files.h"
#include "ui/pattern_pad.h"
#include "ui/remote_view.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString password = QStringLiteral("un mot de passe sûr");

bool listedWith(const AppController& controller, const QString& id,
                const std::function<bool(const RemoteDevice&)>& test) {
    for (const RemoteDevice& device : controller.devices())
        if (device.id == id)
            return test(device);
    return false;
}

bool listed(const AppController& controller, const QString& id) {
    return listedWith(controller, id, [](const RemoteDevice&) { return true; });
}

// Signs a copy in to the account and waits until `home` lists it.
void join(Copy& copy, const QString& email, AppController& home) {
    runTask(copy->signIn(email, password, std::nullopt, false));
    ASSERT_TRUE(waitUntil([&] { return listed(home, copy.id()); }));
}

// Scrolls the flickable around an item to its end.
void scrollToEnd(QQuickItem* item) {
    QQuickItem* flick = item;
    while (flick && !flick->inherits("QQuickFlickable"))
        flick = flick->parentItem();
    if (!flick)
        throw std::runtime_error("nothing scrolls there");
    flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toReal() - flick->height()));
    spinFor(50ms);
}

// The two-step key as the dialog shows it, without its spaces.
QString shownKey(ShellWindow& window) {
    return window.text(QStringLiteral("keyText")).remove(QLatin1Char(' '));
}

class Gallery {
public:
    explicit Gallery(QString folder) : _folder(std::move(folder)) { QDir().mkpath(_folder); }

    void shoot(ShellWindow& window, const QString& name, bool dark) {
        const QString file = QStringLiteral("%1/%2-%3.png").arg(_folder, name, dark ? "sombre" : "clair");
        ASSERT_TRUE(window.grab().save(file)) << file.toStdString();
        ++_count;
    }
    int count() const { return _count; }

private:
    QString _folder;
    int _count = 0;
};

} // namespace

TEST(Screenshots, EveryScreenAndDialogInLightAndDark) {
    QmlWarnings warnings;
    QTemporaryDir scratch;
    const QByteArray wanted = qgetenv("VELMORA_SCREENSHOTS");
    Gallery gallery(wanted.isEmpty() ? scratch.filePath(QStringLiteral("screenshots"))
                                     : QString::fromLocal8Bit(wanted));

    LocalServer server;
    // A published update for this edition.
    const QString keyFile = scratch.filePath(QStringLiteral("cle.pem"));
    const QString archive = scratch.filePath(QStringLiteral("velmora.tar.gz"));
    {
        QFile key(keyFile);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write(UpdateKeys::shared().privatePem());
        key.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'v'));
    }
    ASSERT_EQ(server.publish(keyFile, archive, 4, QStringLiteral("linux"), QStringLiteral("Velmora 1.4"),
                             QStringLiteral("Les PC en veille se réveillent plus sûrement. Le transfert de fichiers "
                                            "reprend après une coupure.")),
              0);

    AppControllerOptions options;
    options.updateKey = UpdateKeys::shared().modulusHex();
    options.build = 3;
    LinuxCopy me(
        server.url(), QStringLiteral("PC du salon"), [](Settings& settings) { runTask(settings.setAutoAccept(false)); },
        options);
    ASSERT_TRUE(me.waitOnline());
    const QString alice = QStringLiteral("alice@example.org");
    runTask(me->signIn(alice, password, std::nullopt, true));
    ASSERT_TRUE(me.waitOnline());

    // The account's devices: online, a phone, offline with and without a network address.
    Copy laptop(server.url(), QStringLiteral("Portable d’Alice"));
    join(laptop, alice, *me);
    auto android = std::make_unique<RecordingHost>();
    android->platform = QStringLiteral("android");
    Copy phone(server.url(), QStringLiteral("Téléphone d’Alice"), {}, {}, std::move(android));
    join(phone, alice, *me);
    QString office, old;
    {
        Copy sleeper(server.url(), QStringLiteral("Bureau"), {QStringLiteral("0a:1b:2c:3d:4e:5f")});
        join(sleeper, alice, *me);
        office = sleeper.id();
        Copy gone(server.url(), QStringLiteral("Ancien PC"));
        join(gone, alice, *me);
        old = gone.id();
    }
    ASSERT_TRUE(waitUntil([&] {
        return listedWith(*me, office, [](const RemoteDevice& d) { return !d.online; }) &&
               listedWith(*me, old, [](const RemoteDevice& d) { return !d.online; });
    }));

    // A device of another account that gave this one permanent access.
    Copy bruno(server.url(), QStringLiteral("PC de Bruno"));
    runTask(bruno->signIn(QStringLiteral("bruno@example.org"), password, std::nullopt, true));
    ASSERT_TRUE(bruno.waitOnline());
    bruno->createCode(true);
    ASSERT_TRUE(waitUntil([&] { return bruno->code().has_value(); }));
    me->connectWithCode(*bruno->code());
    ASSERT_TRUE(
        waitUntil([&] { return listedWith(*me, bruno.id(), [](const RemoteDevice& d) { return d.granted; }); }));
    // The code also asked for a session: Bruno's PC refuses it.
    ASSERT_TRUE(waitUntil([&] { return bruno->incoming().has_value(); }));
    bruno->refuseIncoming();
    ASSERT_TRUE(waitUntil([&] { return !me->session(); }));

    // An account with permanent access to this PC.
    Copy carole(server.url(), QStringLiteral("Tablette de Carole"));
    runTask(carole->signIn(QStringLiteral("carole@example.org"), password, std::nullopt, true));
    ASSERT_TRUE(carole.waitOnline());
    me->createCode(true);
    ASSERT_TRUE(waitUntil([&] { return me->code().has_value(); }));
    Json code = Json::object();
    code["code"] = me->code()->toStdString();
    carole->signaling()->send(signaling::connect, code);
    ASSERT_TRUE(waitUntil([&] { return !me->grants().isEmpty() && me->incoming().has_value(); }));
    me->refuseIncoming();
    ASSERT_TRUE(waitUntil([&] { return !carole->session(); }));

    // The history: two sessions between devices of the account, then those devices leave it.
    {
        const QString token = runTask(ApiClient(server.url()).login(alice, password));
        BareDevice tv(server.url(), token, QStringLiteral("Salon TV"));
        BareDevice desk(server.url(), token, QStringLiteral("Poste de Paul"));
        ASSERT_TRUE(tv.waitWelcome() && desk.waitWelcome());
        for (int i = 0; i < 2; ++i) {
            desk.connectTo(tv.id());
            ASSERT_TRUE(waitUntil([&] { return !tv.sessionId().isEmpty(); }));
            spinFor(200ms);
            desk.end();
            spinFor(200ms);
        }
        runTask(ApiClient(server.url()).removeDevice(token, tv.id()));
        runTask(ApiClient(server.url()).removeDevice(token, desk.id()));
    }
    ASSERT_TRUE(waitUntil([&] { return me->devices().size() == 5; }));

    // A request waiting for an answer, and the update.
    Json ask = Json::object();
    ask["deviceId"] = me.id().toStdString();
    carole->signaling()->send(signaling::connect, ask);
    ASSERT_TRUE(waitUntil([&] { return me->incoming().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return me->availableUpdate().has_value(); }));
    // An unlock code stored and refused twice.
    runTask(me.settings->setUnlockSecret(QStringLiteral("2580")));
    runTask(me.settings->setUnlockResult(false));
    runTask(me.settings->setUnlockResult(false));
    me.notices.clear();

    // Opens a menu or dialog with `open`, shoots it, closes it with Escape.
    const auto shootOpen = [&](ShellWindow& window, const QString& name, bool dark, const std::function<void()>& open,
                               const QString& shown) {
        open();
        window.wait(shown);
        gallery.shoot(window, name, dark);
        window.key(Qt::Key_Escape);
        spinFor(300ms);
    };
    const auto deviceRow = [&](ShellWindow& window, const QString& name) -> QQuickItem* {
        for (int i = 0; i < 10; ++i)
            if (QQuickItem* row = window.find(QStringLiteral("device%1").arg(i)))
                if (row->property("name").toString() == name)
                    return row;
        return nullptr;
    };

    for (const bool dark : {false, true}) {
        {
            ShellWindow tall(*me, dark, {480, 1640});
            gallery.shoot(tall, QStringLiteral("accueil"), dark);
        }
        ShellWindow window(*me, dark);
        gallery.shoot(window, QStringLiteral("accueil-fenetre"), dark);

        shootOpen(
            window, QStringLiteral("reglages"), dark, [&] { window.click(QStringLiteral("settingsButton")); },
            QStringLiteral("serverField"));
        shootOpen(
            window, QStringLiteral("reglages-deverrouillage"), dark,
            [&] {
                window.click(QStringLiteral("settingsButton"));
                window.click(window.wait(QStringLiteral("switch"), window.wait(QStringLiteral("unlockRow"))));
                QQuickItem* entry = window.wait(QStringLiteral("unlockSecret"));
                scrollToEnd(entry);
            },
            QStringLiteral("eraseSecretButton"));
        shootOpen(
            window, QStringLiteral("permanent"), dark, [&] { window.click(QStringLiteral("permanentButton")); },
            QStringLiteral("dialogText"));

        // Scrolled to the devices.
        QQuickItem* office = deviceRow(window, QStringLiteral("Bureau"));
        ASSERT_TRUE(office);
        scrollToEnd(office);
        gallery.shoot(window, QStringLiteral("accueil-appareils"), dark);

        shootOpen(
            window, QStringLiteral("menu-appareil"), dark,
            [&] { window.click(window.find(QStringLiteral("options"), office)); }, QStringLiteral("wakeItem"));
        shootOpen(
            window, QStringLiteral("menu-compte"), dark, [&] { window.click(QStringLiteral("accountButton")); },
            QStringLiteral("signOutItem"));
        shootOpen(
            window, QStringLiteral("renommer"), dark, [&] { window.click(QStringLiteral("renameSelfButton")); },
            QStringLiteral("nameField"));
        shootOpen(
            window, QStringLiteral("retirer"), dark,
            [&] {
                window.click(window.find(QStringLiteral("options"), deviceRow(window, QStringLiteral("PC de Bruno"))));
                window.click(QStringLiteral("removeItem"));
            },
            QStringLiteral("dialogText"));
        shootOpen(
            window, QStringLiteral("historique"), dark,
            [&] {
                window.click(QStringLiteral("accountButton"));
                window.click(QStringLiteral("historyItem"));
            },
            QStringLiteral("historyRow0"));
        shootOpen(
            window, QStringLiteral("deuxieme-code"), dark,
            [&] {
                window.click(QStringLiteral("accountButton"));
                window.click(QStringLiteral("twoStepItem"));
            },
            QStringLiteral("qrImage"));

        // Turning two-step sign-in on shows the recovery codes once, then the dialog offers to turn it off.
        window.click(QStringLiteral("accountButton"));
        window.click(QStringLiteral("twoStepItem"));
        window.wait(QStringLiteral("qrImage"));
        const QString secret = shownKey(window);
        window.type(window.wait(QStringLiteral("input"), window.wait(QStringLiteral("totpCodeField"))), totp(secret));
        window.key(Qt::Key_Return);
        window.wait(QStringLiteral("recoveryCodes"));
        gallery.shoot(window, QStringLiteral("deuxieme-code-secours"), dark);
        window.click(QStringLiteral("notedButton"));
        spinFor(300ms);
        window.click(QStringLiteral("accountButton"));
        window.click(QStringLiteral("twoStepItem"));
        ASSERT_TRUE(
            waitUntil([&] { return window.text(QStringLiteral("submitButton")) == QStringLiteral("Désactiver"); }));
        gallery.shoot(window, QStringLiteral("deuxieme-code-actif"), dark);
        window.type(window.wait(QStringLiteral("input"), window.wait(QStringLiteral("totpCodeField"))),
                    totp(secret, 1));
        window.key(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));
    }

    // This PC seen by the tablet that asked: the banner.
    for (const bool dark : {false, true}) {
        ShellWindow window(*me, dark);
        if (!dark) {
            window.click(QStringLiteral("viewOnlyButton"));
            ASSERT_TRUE(waitUntil([&] { return me->session() && me->session()->peer; }, 15s));
        }
        window.wait(QStringLiteral("hostBanner"));
        gallery.shoot(window, QStringLiteral("accueil-controle"), dark);
    }
    runTask(me->endSession());
    ASSERT_TRUE(waitUntil([&] { return !me->hostPlatform().screenId(); })); // the screen is let go last

    // A shared code.
    me->createCode(false);
    ASSERT_TRUE(waitUntil([&] { return me->code().has_value(); }));
    for (const bool dark : {false, true}) {
        ShellWindow window(*me, dark);
        gallery.shoot(window, QStringLiteral("accueil-code"), dark);
    }
    me->revokeCode();

    // Signed out, and the account dialog's three faces; the last one for an account with two-step sign-in.
    Copy dora(server.url(), QStringLiteral("PC de Dora"));
    runTask(dora->signIn(QStringLiteral("dora@example.org"), password, std::nullopt, true));
    const TwoStepSetup doraSetup = runTask(dora->setupTwoStep());
    runTask(dora->enableTwoStep(totp(doraSetup.secret)));
    runTask(me->signOut());
    ASSERT_TRUE(me.waitOnline());
    for (const bool dark : {false, true}) {
        ShellWindow window(*me, dark);
        gallery.shoot(window, QStringLiteral("accueil-deconnecte"), dark);
        window.click(QStringLiteral("signInButton"));
        window.wait(QStringLiteral("emailField"));
        gallery.shoot(window, QStringLiteral("compte"), dark);
        window.click(QStringLiteral("modeButton"));
        gallery.shoot(window, QStringLiteral("compte-creation"), dark);
        window.click(QStringLiteral("modeButton"));
        window.type(window.find(QStringLiteral("input"), window.find(QStringLiteral("emailField"))),
                    QStringLiteral("dora@example.org"));
        window.type(window.find(QStringLiteral("input"), window.find(QStringLiteral("passwordField"))), password);
        window.key(Qt::Key_Return);
        QQuickItem* code = window.wait(QStringLiteral("input"), window.wait(QStringLiteral("totpField")));
        window.type(code, totp(doraSetup.secret, 0) == QStringLiteral("000000") ? QStringLiteral("111111")
                                                                                : QStringLiteral("000000"));
        window.key(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] {
            return window.text(QStringLiteral("supportingText"), window.find(QStringLiteral("totpField"))) != QString();
        }));
        gallery.shoot(window, QStringLiteral("compte-code"), dark);
        window.key(Qt::Key_Escape);
    }
    EXPECT_EQ(warnings.take(), QStringList());
    EXPECT_GT(gallery.count(), 0);
}

// The remote page in full screen, its floating tools closed and open, over
// the image of a device that captures this display.
TEST(Screenshots, RemotePageInFullScreen) {
    QmlWarnings warnings;
    QTemporaryDir scratch;
    const QByteArray wanted = qgetenv("VELMORA_SCREENSHOTS");
    Gallery gallery(wanted.isEmpty() ? scratch.filePath(QStringLiteral("screenshots"))
                                     : QString::fromLocal8Bit(wanted));
    LocalServer server;
    LinuxCopy me(server.url());
    auto facade = std::make_unique<RecordingHost>();
    facade->constraints = {
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}}}}};
    Copy helper(server.url(), QStringLiteral("PC d’Hélène"), QStringList{}, {}, std::move(facade));
    ASSERT_TRUE(me.waitOnline() && helper.waitOnline());
    helper->createCode(false);
    ASSERT_TRUE(waitUntil([&] { return helper->code().has_value(); }));
    me->connectWithCode(*helper->code());
    ASSERT_TRUE(waitUntil([&] { return helper->incoming().has_value(); }));
    runTask(helper->acceptIncoming(false));

    for (const bool dark : {false, true}) {
        ShellWindow window(*me, dark, {1280, 720});
        QQuickItem* box = window.wait(QStringLiteral("remoteVideoBox"));
        ASSERT_TRUE(waitUntil([&] { return box->property("view").value<RemoteView*>()->videoWidth() > 0; }, 15s));
        window.click(QStringLiteral("remoteFullScreen"));
        window.wait(QStringLiteral("floatingTools"));
        ASSERT_FALSE(window.find(QStringLiteral("remoteTitle")));
        gallery.shoot(window, QStringLiteral("plein-ecran"), dark);
        window.click(QStringLiteral("floatingToolsToggle"));
        window.wait(QStringLiteral("remoteEndButton"), window.find(QStringLiteral("floatingTools")));
        gallery.shoot(window, QStringLiteral("plein-ecran-commandes"), dark);
        // Leaving from the floating tools brings the title bar and its tools back.
        window.click(QStringLiteral("remoteFullScreen"));
        window.wait(QStringLiteral("remoteTitle"));
        EXPECT_FALSE(window.find(QStringLiteral("floatingTools")));
    }
    runTask(me->endSession());
    ASSERT_TRUE(waitUntil([&] { return !me->session() && !helper->session(); }));
    spinFor(200ms);
    EXPECT_EQ(warnings.take(), QStringList());
}

namespace {

// A device whose screen is this test's display, captured by the Linux edition.
std::unique_ptr<RecordingHost> capturingHost(const QString& platform) {
    auto host = std::make_unique<RecordingHost>();
    host->platform = platform;
    host->constraints = {
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}},
                     {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 15.0}}}}}};
    return host;
}

} // namespace

// The remote page, from this PC controlling devices of its account: a
// Windows PC with two screens, and a locked phone in each of its lock states.
TEST(Screenshots, TheRemotePageInLightAndDark) {
    QmlWarnings warnings;
    QTemporaryDir scratch;
    const QByteArray wanted = qgetenv("VELMORA_SCREENSHOTS");
    Gallery gallery(wanted.isEmpty() ? scratch.filePath(QStringLiteral("screenshots"))
                                     : QString::fromLocal8Bit(wanted));
    LocalServer server;
    LinuxCopy me(server.url());
    ASSERT_TRUE(me.waitOnline());
    const QString alice = QStringLiteral("alice@example.org");
    runTask(me->signIn(alice, password, std::nullopt, true));
    ASSERT_TRUE(me.waitOnline());

    auto pcHost = capturingHost(QStringLiteral("windows"));
    pcHost->screenList = {{QStringLiteral("0"), QStringLiteral("Écran 1")},
                          {QStringLiteral("1"), QStringLiteral("Écran 2")}};
    pcHost->selectedScreen = QStringLiteral("0");
    pcHost->lock.available = true;
    Copy pc(server.url(), QStringLiteral("Bureau de Paul"), {}, {}, std::move(pcHost));
    join(pc, alice, *me);
    auto phoneHost = capturingHost(QStringLiteral("android"));
    phoneHost->desktop = false;
    Copy phone(server.url(), QStringLiteral("Téléphone d’Alice"), {}, {}, std::move(phoneHost));
    join(phone, alice, *me);

    ShellWindow window(*me, false, {900, 760});
    // Opens a session with the device, the page shown once the host's first state is in.
    const auto open = [&](Copy& device) {
        for (const RemoteDevice& d : me->devices())
            if (d.id == device.id())
                me->connectToDevice(d);
        ASSERT_TRUE(waitUntil([&] { return me->session() && me->session()->controls && device->session(); }, 15s));
        ASSERT_TRUE(waitUntil([&] { return me->session()->controls->clipboard(); }, 15s));
    };
    const auto close = [&](Copy& device) {
        runTask(me->endSession());
        ASSERT_TRUE(waitUntil([&] { return !me->session() && !device->session(); }));
        spinFor(200ms);
    };
    // Shoots in light then dark; `show` opens what is shot, `hide` closes it.
    const auto both = [&](const QString& name, const std::function<void()>& show, const std::function<void()>& hide) {
        for (const bool dark : {false, true}) {
            window.setDark(dark);
            show();
            gallery.shoot(window, name, dark);
            hide();
        }
        window.setDark(false);
    };
    const auto nothing = [] {};
    const auto escape = [&] {
        window.key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));
    };

    // Only the screen.
    pc->createCode(false);
    ASSERT_TRUE(waitUntil([&] { return pc->code().has_value(); }));
    me->connectWithCode(*pc->code());
    ASSERT_TRUE(waitUntil([&] { return pc->incoming().has_value(); }));
    runTask(pc->acceptIncoming(true));
    ASSERT_TRUE(waitUntil(
        [&] {
            return window.text(QStringLiteral("remoteTitle")).endsWith(QStringLiteral(" (écran seul)")) &&
                   window.find(QStringLiteral("remoteVideoBox"));
        },
        15s));
    both(QStringLiteral("distant-ecran-seul"), nothing, nothing);
    close(pc);

    // The locked phone: no unlock service, a pattern drawn, opening without a secret.
    phone.host.lock = LockState{false, false, true, true};
    open(phone);
    window.wait(QStringLiteral("unlockPanel"));
    both(QStringLiteral("distant-verrouille"), nothing, nothing);
    close(phone);

    phone.host.lock = LockState{true, false, true, true};
    open(phone);
    window.wait(QStringLiteral("unlockPanel"));
    window.click(QStringLiteral("patternChip"));
    QQuickItem* pad = window.wait(QStringLiteral("patternPad"));
    QQuickWindow* w = &window.window();
    const auto dot = [&](int n) { return pad->mapToScene(ui::pattern::centre(n)).toPoint(); };
    QTest::mousePress(w, Qt::LeftButton, {}, dot(0));
    for (int n : {4, 2, 5, 7})
        QTest::mouseMove(w, dot(n), 10);
    QTest::mouseRelease(w, Qt::LeftButton, {}, dot(7), 10);
    both(QStringLiteral("distant-schema"), nothing, nothing);
    // Half drawn, the pointer between two dots.
    QTest::mousePress(w, Qt::LeftButton, {}, dot(6));
    QTest::mouseMove(w, dot(3), 10);
    QTest::mouseMove(w, dot(1), 10);
    QTest::mouseMove(w, (dot(1) + dot(5)) / 2 + QPoint(6, -10), 10);
    both(QStringLiteral("distant-schema-trace"), nothing, nothing);
    QTest::mouseRelease(w, Qt::LeftButton, {}, (dot(1) + dot(5)) / 2, 10);
    close(phone);

    phone.host.lock = LockState{true, false, true, false};
    open(phone);
    window.wait(QStringLiteral("unlockPanel"));
    both(QStringLiteral("distant-ouverture"), nothing, nothing);
    close(phone);

    // The Windows PC: its image, the device menu, a power question, both transfer rows.
    open(pc);
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem* box = window.find(QStringLiteral("remoteVideoBox"));
            return box && box->property("view").value<RemoteView*>()->videoWidth() > 0;
        },
        15s));
    both(QStringLiteral("distant"), nothing, nothing);
    both(
        QStringLiteral("distant-menu"),
        [&] {
            window.click(QStringLiteral("deviceMenuButton"));
            window.wait(QStringLiteral("deviceEntry0"));
        },
        escape);
    both(
        QStringLiteral("distant-redemarrer"),
        [&] {
            window.click(QStringLiteral("deviceMenuButton"));
            for (int i = 0; i < 12; ++i)
                if (QQuickItem* item = window.find(QStringLiteral("deviceEntry%1").arg(i)))
                    if (item->property("text").toString() == QStringLiteral("Redémarrer"))
                        window.click(item);
            window.wait(QStringLiteral("dialogText"));
        },
        escape);
    {
        QTemporaryDir files;
        ASSERT_TRUE(waitUntil([&] { return me->session()->transfers->peerReady() && pc->session()->transfers; }));
        me->session()->transfers->sendAll(
            filesIn(files, {{QStringLiteral("Présentation du projet.mp4"), longTransferSize()},
                            {QStringLiteral("notes.txt"), 4096},
                            {QStringLiteral("budget.xlsx"), 4096}}));
        pc->session()->transfers->sendAll(
            filesIn(files, {{QStringLiteral("Photos de vacances.zip"), longTransferSize()}}));
        ASSERT_TRUE(waitUntil([&] {
            return me->session()->transfers->outgoing() && me->session()->transfers->incoming() &&
                   me->session()->transfers->incoming()->transferred > 0;
        }));
        // Some way in, if the link is fast enough.
        waitUntil(
            [&] {
                const auto& out = me->session()->transfers->outgoing();
                const auto& in = me->session()->transfers->incoming();
                return out && in && out->fraction().value_or(0) > 0.03 && in->fraction().value_or(0) > 0.03;
            },
            10s);
        both(QStringLiteral("distant-transferts"), nothing, nothing);
        close(pc);
    }

    EXPECT_EQ(warnings.take(), QStringList());
}
