#pragma once

// An RTCPeerConnection over one GStreamer pipeline holding webrtcbin.
// Unified-plan SDP, bundle of every section, send-only transceivers with
// stream ids, senders with their encoder chains, data channels and remote
// tracks. Every GStreamer callback is posted to the Qt event loop: the
// event members below run there, never on a streaming thread.

#include "base/json.h"
#include "webrtc/data_channel.h"
#include "webrtc/media_stream.h"
#include "webrtc/rtp_sender.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace velmora::webrtc {

struct SessionDescription {
    QString type; // "offer", "answer", "pranswer", "rollback"
    QString sdp;
};

struct IceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

enum class PeerConnectionState { new_, connecting, connected, disconnected, failed, closed };
QString stateName(PeerConnectionState state); // W3C names: "new", "failed", …

enum class TransceiverDirection { sendrecv, sendonly, recvonly, inactive };

struct RtpTransceiverInit {
    TransceiverDirection direction = TransceiverDirection::sendrecv;
    std::vector<StreamPtr> streams;
};

class RtpTransceiver {
public:
    MediaKind kind() const { return _kind; }
    TransceiverDirection direction() const { return _direction; }
    std::optional<QString> mid() const;
    SenderPtr sender() const { return _sender; }

private:
    friend class PeerConnection;
    MediaKind _kind = MediaKind::video;
    TransceiverDirection _direction = TransceiverDirection::sendrecv;
    SenderPtr _sender;
    GstElement* _webrtc = nullptr;
    unsigned _index = 0;
};

using TransceiverPtr = std::shared_ptr<RtpTransceiver>;

struct TrackEvent {
    TrackPtr track;
    std::vector<StreamPtr> streams;
};

class PeerRelay;
class ChannelRelay;
class RemoteTrack;

class PeerConnection : public QObject {
    Q_OBJECT
public:
    // `configuration` as the W3C dictionary: "iceServers" (list of
    // {"urls", "username", "credential"}), "sdpSemantics" ("unified-plan"
    // only), "iceTransportPolicy" ("all" or "relay"). VelmoraError when the
    // configuration is unusable or the pipeline cannot start.
    static std::unique_ptr<PeerConnection> create(const Json& configuration);
    ~PeerConnection() override; // disposes

    // Events (on the Qt loop).
    std::function<void(const std::optional<IceCandidate>&)> onIceCandidate; // nullopt: gathering ended
    std::function<void(PeerConnectionState)> onConnectionStateChange;
    std::function<void(const TrackEvent&)> onTrack;
    std::function<void(const ChannelPtr&)> onDataChannel;

    PeerConnectionState connectionState() const { return _state; }
    // Steady-clock milliseconds when the last packet from the peer (media,
    // RTCP or data) arrived; 0 until the first RTP or RTCP packet, since only
    // then do reports go every second. Connectivity checks do not count.
    qint64 lastReceivedMs() const;

    ChannelPtr createDataChannel(const QString& label, const DataChannelInit& init = {});
    TransceiverPtr addTransceiver(MediaKind kind, const RtpTransceiverInit& init = {});
    SenderPtr addTrack(const TrackPtr& track, const std::vector<StreamPtr>& streams = {});
    std::vector<SenderPtr> getSenders() const;
    std::vector<TransceiverPtr> getTransceivers() const { return _transceivers; }

    QCoro::Task<SessionDescription> createOffer();
    QCoro::Task<SessionDescription> createAnswer();
    // Arguments are read before the first suspension; they need not outlive the call.
    QCoro::Task<> setLocalDescription(const SessionDescription& description);
    QCoro::Task<> setRemoteDescription(const SessionDescription& description);
    QCoro::Task<> addIceCandidate(const IceCandidate& candidate);
    std::optional<SessionDescription> localDescription() const;
    std::optional<SessionDescription> remoteDescription() const;

    // Stops the connection: channels close, media stops; state "closed".
    QCoro::Task<> close();
    // Frees the pipeline; idempotent, also run by the destructor.
    void dispose();

    // The pipeline (benchmarks and tests read statistics from it).
    GstElement* webrtcbin() const { return _webrtc; }

private:
    PeerConnection();
    friend class PeerRelay;

    // Set-up, in order.
    void _configure(const Json& configuration);
    void _createPipeline();
    void _addIceServers(const Json& configuration);
    void _tuneIceAgent();
    void _connectSignals();
    // webrtcbin's events, on the loop.
    void _onIceCandidate(unsigned mline, QString candidate);
    void _onStateChanged();
    void _onGatheringComplete();
    void _onRemoteTrack(const std::shared_ptr<RemoteTrack>& track);
    void _onRemoteChannel(const std::shared_ptr<ChannelRelay>& relay);
    SenderPtr _addSender(MediaKind kind, const std::vector<StreamPtr>& streams, TransceiverDirection direction);
    ChannelPtr _wrapChannel(GstWebRTCDataChannel* channel, std::shared_ptr<ChannelRelay> relay);
    StreamPtr _remoteStream(const QString& id);

    GstElement* _pipeline = nullptr;
    GstElement* _webrtc = nullptr;
    std::shared_ptr<PeerRelay> _relay;
    PeerConnectionState _state = PeerConnectionState::new_;
    std::vector<TransceiverPtr> _transceivers;
    std::vector<ChannelPtr> _channels;
    std::map<QString, StreamPtr> _remoteStreams;
    std::vector<TrackPtr> _remoteTracks;
    int _nextSender = 0;
    bool _disposed = false;
};

} // namespace velmora::webrtc
