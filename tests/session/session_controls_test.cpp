// The control protocol between a host and a viewer SessionControls joined by
// a pair of in-memory text channels. The host's facade is the recording host:
// it stands in for the OS and the runner, hence the "RecordingHost" names.

#include "session/session_controls.h"

#include "base/async.h"
#include "base/json.h"
#include "tests/support/recording_host.h"
#include "tests/support/task.h"

#include <QRandomGenerator>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace {

// A facade whose input blocking answers only when the test releases it.
class SlowBlockHost : public RecordingHost {
public:
    bool release = false;
    QCoro::Task<bool> setInputBlocked(bool on) override {
        calls << (on ? QStringLiteral("setInputBlocked 1") : QStringLiteral("setInputBlocked 0"));
        while (on && !release)
            co_await delay(5ms);
        co_return on&& blockResult;
    }
};

struct Pair {
    std::unique_ptr<RecordingHost> facade;
    RecordingHost viewerFacade;
    std::unique_ptr<SessionControls> host;
    std::unique_ptr<SessionControls> viewer;
    QStringList hostSent;   // texts the host put on the channel
    QStringList viewerSent; // texts the viewer put on the channel
    QStringList hostNotices, viewerNotices;
    QList<bool> unlockResults, lockChanges;
    QStringList selected;
    int viewerChanges = 0;

    // `viewerAccount`: how the viewer itself connected; by default as the host says.
    explicit Pair(SessionControls::Config config, std::unique_ptr<RecordingHost> f = nullptr,
                  std::optional<bool> viewerAccount = std::nullopt)
        : facade(f ? std::move(f) : std::make_unique<RecordingHost>()) {
        config.isHost = true;
        host = std::make_unique<SessionControls>(facade.get(), config);
        SessionControls::Config viewerConfig;
        viewerConfig.isHost = false;
        viewerConfig.accountSession = viewerAccount.value_or(config.accountSession);
        viewer = std::make_unique<SessionControls>(&viewerFacade, viewerConfig);
        SessionControls* v = viewer.get();
        SessionControls* h = host.get();
        host->setSend([this, v](QString text) -> QCoro::Task<> {
            hostSent << text;
            QTimer::singleShot(0, v, [v, text] { v->onText(text); });
            co_return;
        });
        viewer->setSend([this, h](QString text) -> QCoro::Task<> {
            viewerSent << text;
            QTimer::singleShot(0, h, [h, text] { h->onText(text); });
            co_return;
        });
        host->notice = [this](QString t) { hostNotices << t; };
        viewer->notice = [this](QString t) { viewerNotices << t; };
        host->onUnlockResult = [this](bool ok) -> QCoro::Task<> {
            unlockResults << ok;
            co_return;
        };
        host->onLockChanged = [this](bool locked) -> QCoro::Task<> {
            lockChanges << locked;
            co_return;
        };
        host->onSelectScreen = [this](QString id) -> QCoro::Task<> {
            selected << id;
            co_await facade->selectScreen(id);
        };
        QObject::connect(viewer.get(), &SessionControls::changed, [this] { ++viewerChanges; });
    }
    ~Pair() {
        host->close();
        viewer->close();
    }

    QList<Json> states() const {
        QList<Json> out;
        for (const QString& t : hostSent) {
            Json j = json::parseObject(t.toUtf8());
            if (j["type"] == "state")
                out << j;
        }
        return out;
    }
    bool waitStates(qsizetype n) {
        return waitUntil([&] { return states().size() >= n; }, 5s);
    }
    // The viewer's request handed straight to the host, awaited to its end.
    void request(const QString& text) { runTask(host->handleText(text)); }
    void hello() {
        viewer->greet();
        ASSERT_TRUE(waitStates(1));
        spinFor(20ms);
    }
};

SessionControls::Config account(bool locked = false) {
    SessionControls::Config c;
    c.accountSession = true;
    c.locked = locked;
    return c;
}

} // namespace

TEST(SessionControlsRecordingHost, ViewOnlyAnnouncesNothingOfferedAndStartsNoWatch) {
    SessionControls::Config c = account();
    c.viewOnly = true;
    Pair p(c);
    p.facade->stamp = 1;
    p.hello();
    Json s = p.states().at(0);
    EXPECT_EQ(s.dump(),
              R"({"type":"state","viewOnly":true,"screens":[],"screen":null,"privacy":null,)"
              R"("blocked":null,"power":false,"clipboard":false,"locked":false,"unlock":false,"secret":true})");
    EXPECT_FALSE(p.host->lockWatchRunning());
    EXPECT_FALSE(p.host->clipboardWatchRunning());
    EXPECT_EQ(p.facade->count("screens"), 0);
    EXPECT_TRUE(p.viewer->viewOnly());
    EXPECT_EQ(p.viewerChanges, 1);
}

TEST(SessionControlsRecordingHost, AccountSessionAnnouncesMembersInOrderAndStartsWatches) {
    Pair p(account());
    p.facade->selectedScreen = QStringLiteral("0");
    p.facade->screenList = {{"0", "Écran 1"}, {"1", "Écran 2"}};
    p.facade->lock = LockState{.available = true, .captures = false, .locked = false, .secret = true};
    p.hello();
    EXPECT_EQ(
        p.states().at(0).dump(),
        R"({"type":"state","viewOnly":false,"screens":[{"id":"0","name":"Écran 1"},{"id":"1","name":"Écran 2"}],)"
        R"("screen":"0","privacy":false,"blocked":false,"power":true,"clipboard":true,"locked":false,"unlock":true,"secret":true})");
    EXPECT_TRUE(p.host->lockWatchRunning());
    EXPECT_TRUE(p.host->clipboardWatchRunning());
    // The viewer applied it and started its own clipboard watch.
    EXPECT_EQ(p.viewer->screens().size(), 2);
    EXPECT_EQ(p.viewer->screen(), QStringLiteral("0"));
    EXPECT_EQ(p.viewer->privacy(), false);
    EXPECT_TRUE(p.viewer->power());
    EXPECT_TRUE(p.viewer->unlockAvailable());
    EXPECT_TRUE(p.viewer->clipboardWatchRunning());
    // A second hello answers again but starts no second timer.
    p.request(R"({"type":"hello"})");
    EXPECT_EQ(p.states().size(), 2);
}

TEST(SessionControlsRecordingHost, AViewerThatConnectedWithACodeIgnoresAHostOfferingTheClipboard) {
    // The host (modified, or mistaken) treats it as an account session.
    Pair p(account(), nullptr, /*viewerAccount=*/false);
    p.viewerFacade.clipboard = QStringLiteral("secret du viewer");
    p.facade->clipboard = QStringLiteral("du host");
    p.hello();
    ASSERT_EQ(p.states().at(0)["clipboard"], true);
    ASSERT_TRUE(waitUntil([&] { return p.viewerChanges > 0; }));
    EXPECT_FALSE(p.viewer->clipboardWatchRunning());
    // The host's clipboard changes: the viewer does not take it.
    p.facade->clipboard = QStringLiteral("poussé par le host");
    p.facade->stamp = p.facade->stamp.value_or(0) + 1;
    ASSERT_TRUE(waitUntil([&] { return !p.hostSent.filter("{\"type\":\"clipboard\"").isEmpty(); }));
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(p.viewerFacade.clipboard, QStringLiteral("secret du viewer"));
    EXPECT_TRUE(p.viewerSent.filter("\"clipboard\",\"text\"").isEmpty());
}

TEST(SessionControlsRecordingHost, NonAccountSessionOffersNothingAndIgnoresUnlock) {
    SessionControls::Config c;
    c.locked = true;
    Pair p(c);
    p.facade->lock = LockState{.available = true, .locked = true, .secret = true};
    p.hello();
    Json s = p.states().at(0);
    EXPECT_TRUE(s["privacy"].is_null());
    EXPECT_TRUE(s["blocked"].is_null());
    EXPECT_EQ(s["power"], false);
    EXPECT_EQ(s["clipboard"], false);
    EXPECT_EQ(p.facade->count("screens"), 0) << "locked: the screens are not read";
    p.request(R"({"type":"unlock","secret":"1234"})");
    p.request(R"({"type":"power","action":"shutdown"})");
    EXPECT_EQ(p.facade->count("unlock"), 0);
    EXPECT_EQ(p.facade->count("runPowerAction"), 0);
    EXPECT_FALSE(p.host->lockWatchRunning());
    EXPECT_EQ(p.states().size(), 1);
}

TEST(SessionControlsRecordingHost, SavedSecretIsTriedFirstThenReportedAsFailed) {
    SessionControls::Config c = account(true);
    c.savedSecret = QStringLiteral("0000");
    Pair p(c);
    p.facade->lock = LockState{.available = true, .locked = true, .secret = true};
    p.facade->unlockResult = false;
    p.hello();
    ASSERT_TRUE(p.waitStates(2));
    auto states = p.states();
    EXPECT_EQ(states[0]["locked"], true);
    EXPECT_EQ(states[0]["secret"], false) << "the host is trying its saved secret";
    EXPECT_EQ(states[1]["failed"], "unlock_saved");
    EXPECT_EQ(states[1]["secret"], true);
    EXPECT_EQ(p.facade->count("unlock"), 1);
    EXPECT_EQ(p.unlockResults, QList<bool>{false});
    ASSERT_TRUE(waitUntil([&] { return !p.viewerNotices.isEmpty(); }));
    EXPECT_EQ(p.viewerNotices.at(0), QStringLiteral("Le code enregistré sur l’appareil n’a pas fonctionné. "
                                                    "Saisissez-le, puis corrigez-le dans ses réglages."));
    // Secrets never reach the channel from the host.
    for (const QString& t : p.hostSent)
        EXPECT_FALSE(t.contains(QStringLiteral("0000")));
}

TEST(SessionControlsRecordingHost, SavedSecretSuccessAnnouncesTheUnlockedHost) {
    SessionControls::Config c = account(true);
    c.savedSecret = QStringLiteral("0000");
    auto facade = std::make_unique<RecordingHost>();
    RecordingHost* f = facade.get();
    Pair p(c, std::move(facade));
    f->lock = LockState{.available = true, .locked = true, .secret = true};
    f->unlockResult = true;
    // The service unlocks the PC: the next lock check sees it.
    p.host->onUnlockResult = [&](bool ok) -> QCoro::Task<> {
        p.unlockResults << ok;
        f->lock.locked = false;
        co_return;
    };
    p.hello();
    ASSERT_TRUE(waitUntil([&] { return !p.host->locked(); }));
    ASSERT_TRUE(p.waitStates(3));
    EXPECT_EQ(p.unlockResults, QList<bool>{true});
    EXPECT_EQ(p.lockChanges, QList<bool>{false});
    EXPECT_EQ(p.states().last()["locked"], false);
    EXPECT_FALSE(p.states().last().contains("failed"));
}

TEST(SessionControlsRecordingHost, FifthUnlockAndOverlongSecretHitTheLimitWithoutTheService) {
    Pair p(account(true));
    p.facade->lock = LockState{.available = true, .locked = true, .secret = true};
    p.hello();
    for (int i = 0; i < 4; ++i)
        p.request(R"({"type":"unlock","secret":"1111"})");
    EXPECT_EQ(p.facade->count("unlock"), 4);
    p.request(R"({"type":"unlock","secret":"1111"})");
    EXPECT_EQ(p.facade->count("unlock"), 4);
    EXPECT_EQ(p.states().last()["failed"], "unlock_limit");

    Pair q(account(true));
    q.facade->lock = LockState{.available = true, .locked = true, .secret = true};
    q.hello();
    q.request(QStringLiteral(R"({"type":"unlock","secret":"%1"})").arg(QString(129, QLatin1Char('7'))));
    EXPECT_EQ(q.facade->count("unlock"), 0);
    EXPECT_EQ(q.states().last()["failed"], "unlock_limit");
    q.request(QStringLiteral(R"({"type":"unlock","secret":"%1"})").arg(QString(128, QLatin1Char('7'))));
    EXPECT_EQ(q.facade->count("unlock"), 1);
    EXPECT_EQ(q.states().last()["failed"], "unlock");
    ASSERT_TRUE(waitUntil([&] { return q.viewerNotices.size() == 2; }));
    EXPECT_EQ(q.viewerNotices.at(0),
              QStringLiteral("Trop d’essais. Terminez la session et reconnectez-vous pour réessayer."));
    EXPECT_EQ(q.viewerNotices.at(1), QStringLiteral("L’appareil ne s’est pas déverrouillé. Vérifiez le code."));
}

TEST(SessionControlsRecordingHost, AttemptsStartAgainOnlyAfterTheHostIsSeenUnlocked) {
    Pair p(account(true));
    p.facade->lock = LockState{.available = true, .locked = true, .secret = true};
    p.hello();
    for (int i = 0; i < 4; ++i)
        p.request(R"({"type":"unlock","secret":"1"})");
    p.facade->lock.locked = false;
    runTask(p.host->checkLock());
    p.facade->lock.locked = true;
    runTask(p.host->checkLock());
    p.request(R"({"type":"unlock","secret":"1"})");
    EXPECT_EQ(p.facade->count("unlock"), 5);
    EXPECT_EQ(p.lockChanges, (QList<bool>{false, true}));
}

TEST(SessionControlsRecordingHost, ScreenRequestOnlyForAnotherListedScreen) {
    Pair p(account());
    p.facade->selectedScreen = QStringLiteral("0");
    p.facade->screenList = {{"0", "Écran 1"}, {"1", "Écran 2"}};
    p.hello();
    p.request(R"({"type":"screen","id":"0"})");
    p.request(R"({"type":"screen","id":"7"})");
    EXPECT_TRUE(p.selected.isEmpty());
    EXPECT_EQ(p.states().size(), 1);
    p.request(R"({"type":"screen","id":"1"})");
    EXPECT_EQ(p.selected, QStringList{"1"});
    EXPECT_EQ(p.states().last()["screen"], "1");
}

TEST(SessionControlsRecordingHost, WhileLockedOnlyPowerIsObeyed) {
    Pair p(account(true));
    p.facade->lock = LockState{.available = false, .locked = true, .secret = true};
    p.hello();
    ASSERT_EQ(p.states().at(0)["privacy"], false);
    p.request(R"({"type":"screen","id":"0"})");
    p.request(R"({"type":"privacy","on":true})");
    p.request(R"({"type":"block","on":true})");
    EXPECT_EQ(p.facade->count("setPrivacy"), 0);
    EXPECT_EQ(p.facade->count("setInputBlocked"), 0);
    EXPECT_TRUE(p.selected.isEmpty());
    p.request(R"({"type":"power","action":"lock"})");
    EXPECT_EQ(p.facade->count("runPowerAction lock"), 1);
    EXPECT_EQ(p.states().size(), 1) << "an accepted power action is not answered";
    p.facade->powerResult = false;
    p.request(R"({"type":"power","action":"restart"})");
    EXPECT_EQ(p.states().last()["failed"], "power");
}

TEST(SessionControlsRecordingHost, PrivacyAndBlockFailuresOnlyWhenTurningOn) {
    Pair p(account());
    p.hello();
    p.facade->privacyResult = false;
    p.request(R"({"type":"privacy","on":true})");
    EXPECT_EQ(p.states().last()["failed"], "privacy");
    p.request(R"({"type":"privacy","on":false})");
    EXPECT_FALSE(p.states().last().contains("failed"));
    p.facade->blockResult = false;
    p.request(R"({"type":"block","on":true})");
    EXPECT_EQ(p.states().last()["failed"], "block");
    EXPECT_EQ(p.states().last()["blocked"], false);
    p.facade->blockResult = true;
    p.request(R"({"type":"block","on":true})");
    EXPECT_EQ(p.states().last()["blocked"], true);
    EXPECT_FALSE(p.states().last().contains("failed"));
    ASSERT_TRUE(waitUntil([&] { return p.viewerNotices.size() == 2; }));
    EXPECT_EQ(p.viewerNotices,
              (QStringList{"Ce PC ne peut pas masquer son écran.", "Cet appareil n’a pas pu être bloqué."}));
}

TEST(SessionControlsRecordingHost, BlockAnsweredAfterCloseIsUndone) {
    auto facade = std::make_unique<SlowBlockHost>();
    SlowBlockHost* f = facade.get();
    Pair p(account(), std::move(facade));
    p.hello();
    qsizetype before = p.states().size();
    bool done = false;
    auto handle = [&]() -> QCoro::Task<> {
        co_await p.host->handleText(QStringLiteral(R"({"type":"block","on":true})"));
        done = true;
    };
    auto task = handle();
    spinFor(20ms);
    p.host->close();
    f->release = true;
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(f->calls.filter("setInputBlocked").join(','), QStringLiteral("setInputBlocked 1,setInputBlocked 0"));
    EXPECT_EQ(p.states().size(), before);
}

TEST(SessionControlsRecordingHost, LockingResetsCoverAndBlockingAndKeepsTheScreenList) {
    Pair p(account());
    p.facade->lock = LockState{.available = true, .locked = false, .secret = true};
    p.facade->privacyResult = true;
    p.hello();
    p.request(R"({"type":"privacy","on":true})");
    p.request(R"({"type":"block","on":true})");
    ASSERT_EQ(p.states().last()["privacy"], true);
    ASSERT_EQ(p.states().last()["blocked"], true);
    int screenReads = p.facade->count("screens");
    p.facade->lock.locked = true;
    runTask(p.host->checkLock());
    Json s = p.states().last();
    EXPECT_EQ(s["locked"], true);
    EXPECT_EQ(s["privacy"], false);
    EXPECT_EQ(s["blocked"], false);
    EXPECT_EQ(s["screens"].size(), 1u);
    EXPECT_EQ(p.facade->count("screens"), screenReads);
    EXPECT_EQ(p.facade->calls.filter("setInputBlocked").last(), QStringLiteral("setInputBlocked 0"));
    EXPECT_EQ(p.lockChanges, QList<bool>{true});
    // Unchanged lock state: nothing announced.
    qsizetype n = p.states().size();
    runTask(p.host->checkLock());
    EXPECT_EQ(p.states().size(), n);
}

TEST(SessionControlsRecordingHost, EmptySecretUnlockOnceOnSecondConsecutiveCheck) {
    Pair p(account(true));
    p.facade->lock = LockState{.available = true, .locked = true, .secret = false};
    p.hello();
    runTask(p.host->checkLock());
    EXPECT_EQ(p.facade->count("unlock"), 0);
    runTask(p.host->checkLock());
    EXPECT_EQ(p.facade->count("unlock"), 1);
    runTask(p.host->checkLock());
    runTask(p.host->checkLock());
    EXPECT_EQ(p.facade->count("unlock"), 1) << "once per locked period";
    // Not counted as an attempt: four typed secrets still go through.
    for (int i = 0; i < 4; ++i)
        p.request(R"({"type":"unlock","secret":"1"})");
    EXPECT_EQ(p.facade->count("unlock"), 5);
}

TEST(SessionControlsRecordingHost, LockWatchTimerRunsChecks) {
    SessionControls::Config c = account();
    Pair p(c);
    p.host->lockPeriod = 20ms;
    p.hello();
    int before = p.facade->count("lockState");
    ASSERT_TRUE(waitUntil([&] { return p.facade->count("lockState") >= before + 3; }, 2s));
    p.host->close();
    spinFor(30ms);
    int after = p.facade->count("lockState");
    spinFor(60ms);
    EXPECT_EQ(p.facade->count("lockState"), after) << "close stops the watch";
}

TEST(SessionControlsRecordingHost, ClipboardLengthLimitAndNoEcho) {
    Pair p(account());
    p.facade->stamp = 10;
    p.facade->clipboard = QStringLiteral("déjà là");
    p.hello();
    // What was already there is not sent.
    runTask(p.host->checkClipboard());
    EXPECT_TRUE(p.hostSent.filter("\"clipboard\",\"text\"").isEmpty());

    p.facade->clipboard = QString(60001, QLatin1Char('x'));
    p.facade->stamp = 11;
    runTask(p.host->checkClipboard());
    runTask(p.host->checkClipboard());
    EXPECT_EQ(p.hostNotices, QStringList{"Texte copié trop long pour être transmis."});

    p.facade->clipboard = QString(60000, QLatin1Char('y'));
    p.facade->stamp = 12;
    runTask(p.host->checkClipboard());
    ASSERT_EQ(p.hostSent.filter("{\"type\":\"clipboard\"").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return p.viewerFacade.clipboard == QString(60000, QLatin1Char('y')); }));

    // The viewer wrote the received text into its clipboard (its stamp moved): not sent back.
    p.viewerFacade.stamp = 5;
    p.viewerFacade.clipboard = QStringLiteral("copié côté viewer");
    runTask(p.viewer->checkClipboard());
    ASSERT_TRUE(waitUntil([&] { return p.facade->clipboard == QStringLiteral("copié côté viewer"); }));
    int hostSentBefore = p.hostSent.filter("{\"type\":\"clipboard\"").size();
    runTask(p.host->checkClipboard());
    EXPECT_EQ(p.hostSent.filter("{\"type\":\"clipboard\"").size(), hostSentBefore);
}

TEST(SessionControlsRecordingHost, ViewerStateTypeRulesAndNotices) {
    RecordingHost facade;
    SessionControls viewer(&facade, SessionControls::Config{});
    QStringList notices;
    viewer.notice = [&](QString t) { notices << t; };
    int changes = 0;
    QObject::connect(&viewer, &SessionControls::changed, [&] { ++changes; });
    viewer.setSend([](QString) -> QCoro::Task<> { co_return; });

    // A bad `privacy` stops there: what came before is applied, listeners are not told.
    runTask(viewer.handleText(R"({"type":"state","viewOnly":true,"screens":[{"id":"a","name":"A"}],"screen":"a",)"
                              R"("privacy":"oui","blocked":true,"power":true,"clipboard":false})"));
    EXPECT_TRUE(viewer.viewOnly());
    EXPECT_EQ(viewer.screen(), QStringLiteral("a"));
    EXPECT_FALSE(viewer.blocked().has_value());
    EXPECT_FALSE(viewer.power());
    EXPECT_EQ(changes, 0);

    // Loose members: anything but true is false, anything but false keeps the secret needed.
    runTask(viewer.handleText(
        R"({"type":"state","viewOnly":false,"screens":[],"screen":null,"privacy":null,)"
        R"("blocked":null,"power":false,"clipboard":false,"locked":"yes","unlock":1,"secret":0,"failed":"mystery"})"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(viewer.locked());
    EXPECT_FALSE(viewer.unlockAvailable());
    EXPECT_TRUE(viewer.secretNeeded());
    EXPECT_TRUE(notices.isEmpty()) << "an unknown failure code shows nothing";

    // An element of `screens` without a name is refused.
    runTask(viewer.handleText(
        R"({"type":"state","viewOnly":false,"screens":[{"id":"x"}],"power":false,"clipboard":false})"));
    EXPECT_EQ(changes, 1);

    struct Case {
        const char* code;
        const char* notice;
    };
    const Case cases[] = {
        {"privacy", "Ce PC ne peut pas masquer son écran."},
        {"block", "Cet appareil n’a pas pu être bloqué."},
        {"power", "Le PC a refusé cette action."},
        {"capture", "L’appareil est déverrouillé, mais il n’a pas pu partager son écran. Sur un Xiaomi, autorisez "
                    "l’ouverture en arrière-plan dans les réglages de Velmora."},
        {"unlock", "L’appareil ne s’est pas déverrouillé. Vérifiez le code."},
        {"unlock_saved",
         "Le code enregistré sur l’appareil n’a pas fonctionné. Saisissez-le, puis corrigez-le dans ses réglages."},
        {"unlock_limit", "Trop d’essais. Terminez la session et reconnectez-vous pour réessayer."},
    };
    for (const Case& c : cases) {
        notices.clear();
        runTask(viewer.handleText(
            QStringLiteral(R"({"type":"state","viewOnly":false,"screens":[],"power":false,)"
                           R"("clipboard":false,"locked":true,"unlock":true,"secret":false,"failed":"%1"})")
                .arg(QLatin1String(c.code))));
        EXPECT_EQ(notices, QStringList{QString::fromUtf8(c.notice)}) << c.code;
        EXPECT_TRUE(viewer.locked());
        EXPECT_FALSE(viewer.secretNeeded());
    }
}

TEST(SessionControlsRecordingHost, ViewerOperationsSendOneMessageEach) {
    RecordingHost facade;
    SessionControls viewer(&facade, SessionControls::Config{});
    EXPECT_THROW(runTask(viewer.selectScreen("1")), StateError) << "no channel yet";
    QStringList sent;
    viewer.setSend([&](QString t) -> QCoro::Task<> {
        sent << t;
        co_return;
    });
    int changes = 0;
    QObject::connect(&viewer, &SessionControls::changed, [&] { ++changes; });
    viewer.greet();
    viewer.greet();
    runTask(viewer.unlock(QStringLiteral("4321")));
    EXPECT_TRUE(viewer.unlocking());
    EXPECT_EQ(changes, 1);
    runTask(viewer.selectScreen("1"));
    runTask(viewer.setPrivacy(true));
    runTask(viewer.setBlocked(false));
    runTask(viewer.runPowerAction(PowerAction::shutdown));
    EXPECT_EQ(sent, (QStringList{R"({"type":"hello"})", R"({"type":"unlock","secret":"4321"})",
                                 R"({"type":"screen","id":"1"})", R"({"type":"privacy","on":true})",
                                 R"({"type":"block","on":false})", R"({"type":"power","action":"shutdown"})"}));
    // The next state ends the attempt.
    runTask(viewer.handleText(R"({"type":"state","viewOnly":false,"screens":[],"power":false,"clipboard":false})"));
    EXPECT_FALSE(viewer.unlocking());
}

TEST(SessionControlsRecordingHost, MalformedRequestsAreDroppedWithoutAnswer) {
    Pair p(account());
    p.hello();
    qsizetype n = p.hostSent.size();
    for (const char* text :
         {"", "not json", "[1,2]", R"({"no":"type"})", R"({"type":5})", R"({"type":"screen","id":1})",
          R"({"type":"privacy","on":"yes"})", R"({"type":"power","action":"hibernate"})", R"({"type":"unlock"})",
          R"({"type":"clipboard","text":42})", R"({"type":"state","viewOnly":true})", R"({"type":"whatever"})"})
        p.request(QString::fromUtf8(text));
    EXPECT_EQ(p.hostSent.size(), n);
    EXPECT_EQ(p.facade->count("runPowerAction"), 0);
    EXPECT_EQ(p.facade->count("setClipboardText"), 0);
    // After close nothing is handled at all.
    p.host->close();
    p.request(R"({"type":"hello"})");
    EXPECT_EQ(p.hostSent.size(), n);
}

TEST(SessionControlsRecordingHost, RandomMessagesOnBothSidesAreHandledOrDropped) {
    Pair p(account(true));
    p.facade->lock = LockState{.available = true, .locked = true, .secret = true};
    QRandomGenerator gen(99);
    const char* types[] = {"hello", "unlock", "screen", "privacy", "block", "power", "clipboard", "state", "x"};
    const Json values[] = {
        Json(nullptr), Json(true),    Json(3),        Json("0"),
        Json("lock"),  Json::array(), Json::object(), Json(QString(200, QLatin1Char('s')).toStdString())};
    const char* keys[] = {"secret",   "id",      "on",    "action",    "text",
                          "viewOnly", "screens", "power", "clipboard", "failed"};
    for (int i = 0; i < 1500; ++i) {
        Json m = Json::object();
        m["type"] = types[gen.bounded(9)];
        for (int k = gen.bounded(4); k > 0; --k)
            m[keys[gen.bounded(10)]] = values[gen.bounded(8)];
        const QString text = QString::fromUtf8(json::dump(m));
        runTask(p.host->handleText(text));
        runTask(p.viewer->handleText(text));
    }
    EXPECT_LE(p.facade->count("unlock"), 4) << "never more than four secrets per locked period";
    spinFor(20ms);
}
