#pragma once

// Two real PeerSessions in one process, host and viewer, ICE on 127.0.0.1,
// with each side's onSignal relayed to the other's handleSignal. The
// endpoints record what the session hands them (doubles of the neighbours).

#include "session/channel_endpoints.h"
#include "session/input_event.h"
#include "session/media_setup.h"
#include "session/peer_session.h"
#include "tests/support/task.h"
#include "webrtc/webrtc.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace velmora::test {

struct RecordingControls : ControlEndpoint {
    TextSender send;
    QStringList texts;
    int greets = 0;
    bool closed = false;
    void setSend(TextSender s) override { send = std::move(s); }
    void onText(const QString& text) override { texts << text; }
    void greet() override { ++greets; }
    void close() override { closed = true; }
};

struct RecordingTransfers : TransferEndpoint {
    TextSender sendText;
    BytesSender sendBytes;
    QStringList texts;
    QList<QByteArray> bytes;
    qint64 byteCount = 0;
    int greets = 0;
    bool closed = false;
    bool keepBytes = true;
    void attach(TextSender t, BytesSender b) override {
        sendText = std::move(t);
        sendBytes = std::move(b);
    }
    void onText(const QString& text) override { texts << text; }
    void onBytes(const QByteArray& data) override {
        byteCount += data.size();
        if (keepBytes)
            bytes << data;
    }
    void greet() override { ++greets; }
    QCoro::Task<> close() override {
        closed = true;
        co_return;
    }
};

struct Side {
    RecordingControls controls;
    RecordingTransfers transfers;
    std::unique_ptr<PeerSession> peer;
    std::vector<InputEvent> inputs;
    std::vector<webrtc::StreamPtr> streams;
    std::vector<Json> sent; // every payload this side signalled
    int failed = 0;
    int closed = 0;
    int descriptionsSent() const {
        int n = 0;
        for (const Json& j : sent)
            n += j.contains("description");
        return n;
    }
};

// Relays signals synchronously unless `hold` is set, in which case they wait
// in `held` until released.
class SessionPair {
public:
    struct Options {
        webrtc::StreamPtr stream;
        webrtc::TrackPtr sound;
        bool hostHasTransfers = true;
    };

    SessionPair() : SessionPair(Options{}) {}
    explicit SessionPair(Options options) {
        static bool prepared = [] {
            webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
            prepareMedia();
            return true;
        }();
        (void)prepared;
        host.peer = make(host, viewer, true, options);
        viewer.peer = make(viewer, host, false, {});
    }

    ~SessionPair() {
        for (Side* side : {&host, &viewer})
            if (side->peer && !side->peer->closed())
                try {
                    runTask(side->peer->close(), std::chrono::seconds(10));
                } catch (...) {
                }
    }

    void start() {
        runTask(viewer.peer->start(Json::array()));
        runTask(host.peer->start(Json::array()));
    }

    // Both sides see all three channels open (the viewer greeted on files and
    // control); the host's `input` may open on the viewer after those two.
    bool channelsOpen(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitUntil(
            [&] {
                return viewer.controls.greets == 1 && viewer.transfers.greets == 1 && host.controls.send &&
                       host.transfers.sendText && viewer.peer->inputOpen() && host.peer->inputOpen();
            },
            timeout);
    }

    Side host;
    Side viewer;
    bool hold = false;
    std::vector<std::pair<Side*, Json>> held; // (receiver, payload)

    void release(const std::function<bool(const Json&)>& which = {}) {
        auto pending = std::move(held);
        held.clear();
        for (auto& [to, payload] : pending) {
            if (!which || which(payload))
                to->peer->handleSignal(payload);
            else
                held.emplace_back(to, payload);
        }
    }

private:
    std::unique_ptr<PeerSession> make(Side& self, Side& other, bool isHost, const Options& options) {
        PeerSessionOptions o;
        o.controls = &self.controls;
        o.transfers = (isHost && !options.hostHasTransfers) ? nullptr : &self.transfers;
        o.isHost = isHost;
        o.stream = options.stream;
        o.sound = options.sound;
        o.onClosed = [&self] { ++self.closed; };
        o.onFailed = [&self] { ++self.failed; };
        if (isHost)
            o.onInput = [&self](const InputEvent& e) { self.inputs.push_back(e); };
        o.onStream = [&self](const webrtc::StreamPtr& s) { self.streams.push_back(s); };
        o.onSignal = [this, &self, &other](const Json& payload) {
            self.sent.push_back(payload);
            if (hold)
                held.emplace_back(&other, payload);
            else
                other.peer->handleSignal(payload);
        };
        return std::make_unique<PeerSession>(std::move(o));
    }
};

} // namespace velmora::test
