#pragma once

// The one peer connection of a remote-control session. The host offers (its
// screen and sound, the `input` channel); the viewer answers and opens
// `files` and `control`. Descriptions and candidates travel through
// onSignal / handleSignal, applied one at a time on the signal chain.

#include "base/json.h"
#include "session/channel_endpoints.h"
#include "session/input_event_fwd.h"
#include "webrtc/peer_connection.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

namespace detail {
// Completion of one step of the signal chain (or of the whole chain).
class StepGate : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    void finish() {
        finished = true;
        emit done();
    }
signals:
    void done();
};
} // namespace detail

// The two SDP rewrites: high-quality Opus in the viewer's answer, and the
// VP8 start bitrate the host writes into the answer it receives.
QString preferHighQualitySound(const QString& sdp);
QString startAtFullRate(const QString& sdp);

struct PeerSessionOptions {
    ControlEndpoint* controls = nullptr;   // required
    TransferEndpoint* transfers = nullptr; // none on a view-only host
    bool isHost = false;
    webrtc::TrackPtr sound;   // host: the system-sound track, if any
    webrtc::StreamPtr stream; // host: the captured screen, if capture already ran
    std::function<void()> onClosed;
    std::function<void()> onFailed;
    std::function<void(const InputEvent&)> onInput; // host; none when view-only
    std::function<void(const webrtc::StreamPtr&)> onStream;
    std::function<void(const Json&)> onSignal;
};

class PeerSession : public QObject {
    Q_OBJECT
public:
    explicit PeerSession(PeerSessionOptions options);
    ~PeerSession() override;

    // Appends the start step to the signal chain; completes when it has run.
    QCoro::Task<> start(Json iceServers);
    // Appends the handling of one received payload to the signal chain.
    void handleSignal(Json payload);
    // Host: changes what the senders send, without renegotiation.
    QCoro::Task<> replaceStream(webrtc::StreamPtr stream, webrtc::TrackPtr sound = nullptr);
    // Viewer: one input event on `input`; dropped unless it is open.
    void sendInput(const InputEvent& event);
    // Ends everything; completes when all is released.
    QCoro::Task<> close();

    bool isHost() const { return _options.isHost; }
    bool closed() const { return _closed; }
    webrtc::PeerConnection* connection() const { return _connection.get(); }
    // `input` is open: the viewer's sendInput sends from then on.
    bool inputOpen() const { return _inputChannel && _inputChannel->readyState() == webrtc::DataChannelState::open; }
    // True when every step appended so far has run.
    bool idle() const { return !_draining && _steps.empty(); }

    // A peer that has gone sends nothing more, while one that is there sends
    // RTP or RTCP every second: this much silence fails the connection.
    static constexpr std::chrono::milliseconds silenceLimit{5000};

private:
    using Step = std::function<QCoro::Task<>()>;
    QCoro::Task<> _enqueue(Step step);
    QCoro::Task<> _drain();
    QCoro::Task<> _startStep(Json iceServers);
    QCoro::Task<> _handleStep(Json payload);
    void _openInputChannel();
    void _addLocalMedia();
    QCoro::Task<> _applyRemoteDescription(const Json& description);
    QCoro::Task<> _answerOffer();
    QCoro::Task<> _addRemoteCandidate(const Json& candidate);
    QCoro::Task<> _tuneVideo();
    void _installHandlers();
    void _watchInput(const webrtc::ChannelPtr& channel);
    void _attachControl(const webrtc::ChannelPtr& channel);
    void _attachFiles(const webrtc::ChannelPtr& channel);
    std::optional<QString> _kindOf(const webrtc::SenderPtr& sender) const;
    void _checkLiveness();

    PeerSessionOptions _options;
    std::unique_ptr<webrtc::PeerConnection> _connection;
    webrtc::ChannelPtr _inputChannel;
    webrtc::ChannelPtr _filesChannel;
    webrtc::ChannelPtr _controlChannel;
    std::vector<webrtc::IceCandidate> _pendingCandidates;
    bool _remoteDescriptionSet = false;
    bool _closed = false;
    std::deque<std::pair<Step, std::shared_ptr<detail::StepGate>>> _steps;
    bool _draining = false;
    std::shared_ptr<detail::StepGate> _drained;
    webrtc::StreamPtr _localStream;
    std::map<QString, QString> _senderKinds;
    QTimer _liveness;
    bool _silenceReported = false;
};

} // namespace velmora
