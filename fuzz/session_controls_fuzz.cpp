// The `control` channel on both sides. The first line sets the session up
// (letters: h host, a account session, l locked, v view-only, s a saved
// unlock secret, u unlocking succeeds, k an unlock service answers, n the
// lock screen asks no secret, b input can be blocked); each further line is
// one message from the other side, or a local event: "!clip <text>" (the
// clipboard changed); on the host "!lock", "!unlock" (its lock watch sees
// the change) and "!capture"; on the viewer "!unlock <secret>",
// "!screen <id>", "!privacy", "!block", "!power" (the user's tools).
//
// Whatever arrives, what this side sends is one JSON object of its own
// catalogue, and the host's state never carries the saved secret.

#include "fuzz/support.h"
#include "session/control_messages.h"
#include "session/session_controls.h"
#include "tests/support/recording_host.h"

#include <cstdlib>
#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

const QString savedSecret = QStringLiteral("sauvé-0427");

void checkSent(const QStringList& sent, bool host) {
    for (const QString& text : sent) {
        Json message;
        try {
            message = json::parseObject(text.toUtf8());
        } catch (...) {
            fuzz::fail("not a JSON object:", text);
        }
        auto type = message.find("type");
        if (type == message.end() || !type->is_string())
            fuzz::fail("no type:", text);
        const std::string t = type->get<std::string>();
        if (host) {
            if (t != control::state && t != control::clipboard)
                fuzz::fail("the host sent another type:", text);
            if (t == control::state && text.contains(savedSecret))
                fuzz::fail("the host's state carries the saved secret:", text);
        } else if (t == control::state) {
            fuzz::fail("the viewer sent a state:", text);
        }
    }
}

void run(QCoro::Task<> task) {
    try {
        test::runTask(std::move(task), 2s);
    } catch (...) {
        // A refused or malformed request ends its task; the session goes on.
    }
}

} // namespace

namespace {

// Not in the extern "C" entry itself: GCC 12 gives coroutine lambdas in such a function clashing names.
int fuzzOne(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    const auto input = fuzz::lines(data, size);
    if (input.empty() || input.size() > 64)
        return 0;
    const std::string_view flags = input[0];
    auto has = [&](char c) { return flags.find(c) != std::string_view::npos; };
    const bool isHost = has('h');

    test::RecordingHost facade;
    facade.lock.locked = has('l');
    facade.lock.available = has('k');
    facade.lock.secret = !has('n');
    facade.unlockResult = has('u');
    facade.stamp = 1;
    facade.clipboard = QStringLiteral("copié");
    if (!has('b'))
        facade.blockResult = false;

    SessionControls::Config config;
    config.isHost = isHost;
    config.locked = has('l');
    config.accountSession = has('a');
    config.viewOnly = has('v');
    if (has('s'))
        config.savedSecret = savedSecret;
    QStringList sent;
    {
        auto controls = std::make_unique<SessionControls>(&facade, config);
        controls->lockPeriod = 1h; // the harness checks the lock itself
        controls->clipboardPeriod = 1h;
        controls->unlockPollPeriod = 0ms;
        controls->setSend([&sent](QString text) -> QCoro::Task<> {
            sent << text;
            co_return;
        });
        controls->notice = [](QString) {};
        controls->onLockChanged = [](bool) -> QCoro::Task<> { co_return; };
        controls->onSelectScreen = [&facade](QString id) -> QCoro::Task<> {
            facade.selectedScreen = id;
            co_return;
        };
        controls->onUnlockResult = [](bool) -> QCoro::Task<> { co_return; };

        for (std::size_t i = 1; i < input.size(); ++i) {
            const std::string_view line = input[i];
            if (line.size() > 100000)
                continue;
            if (isHost && (line == "!lock" || line == "!unlock")) {
                facade.lock.locked = line == "!lock";
                run(controls->checkLock());
            } else if (line.substr(0, 6) == "!clip ") {
                facade.clipboard = fuzz::utf8(line.substr(6));
                facade.stamp = *facade.stamp + 1;
                run(controls->checkClipboard());
            } else if (line == "!capture" && isHost) {
                run(controls->reportCaptureFailure());
            } else if (!isHost && line.substr(0, 8) == "!unlock ") {
                run(controls->unlock(fuzz::utf8(line.substr(8))));
            } else if (!isHost && line.substr(0, 8) == "!screen ") {
                run(controls->selectScreen(fuzz::utf8(line.substr(8))));
            } else if (!isHost && line == "!privacy") {
                run(controls->setPrivacy(!controls->privacy().value_or(false)));
            } else if (!isHost && line == "!block") {
                run(controls->setBlocked(!controls->blocked().value_or(false)));
            } else if (!isHost && line == "!power") {
                run(controls->runPowerAction(PowerAction::lock));
            } else {
                run(controls->handleText(fuzz::utf8(line)));
            }
            fuzz::settle();
        }
        controls->close();
        fuzz::settle();
    }
    fuzz::settle();
    checkSent(sent, isHost);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzOne(data, size);
}
