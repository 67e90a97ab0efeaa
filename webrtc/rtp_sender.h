#pragma once

// A sender owns a stable encoder chain linked to webrtcbin (appsrc → encoder
// → payloader); its track only feeds that appsrc, so replacing the track
// never renegotiates. Parameters map onto the encoder's bitrate, the frame
// pacing and a scaler.

#include "webrtc/media_stream.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velmora::webrtc {

struct RtpEncodingParameters {
    bool active = true;
    std::optional<int> maxBitrate;               // bit/s
    std::optional<double> maxFramerate;          // frames per second
    std::optional<double> scaleResolutionDownBy; // >= 1
    bool operator==(const RtpEncodingParameters&) const = default;
};

struct RtpSendParameters {
    QList<RtpEncodingParameters> encodings;
    bool operator==(const RtpSendParameters&) const = default;
};

class PeerConnection;
class SenderChain;

class RtpSender {
public:
    ~RtpSender();
    const QString& id() const { return _id; }
    MediaKind kind() const { return _kind; }
    TrackPtr track() const { return _track; }
    RtpSendParameters parameters() const { return _parameters; }
    // Applies to the running encoder; raises VelmoraError on invalid values
    // (a different number of encodings, a scale below 1, a bitrate <= 0).
    QCoro::Task<> setParameters(RtpSendParameters parameters);
    // Feeds the encoder from another track (or nothing); no renegotiation.
    // Raises VelmoraError when the track's kind differs.
    QCoro::Task<> replaceTrack(TrackPtr track);

    // Size of what the encoder currently produces (video; 0x0 before a frame).
    QSize encodedSize() const;
    // Video: the path's estimated bandwidth from the peer's congestion
    // feedback, under maxBitrate (and never above 8 Mbit/s); none while the
    // peer has sent none, and the encoder then keeps the fixed rate.
    std::optional<int> bandwidthEstimate() const;
    // Video: the bitrate the encoder currently aims at.
    int encoderBitrate() const;

private:
    friend class PeerConnection;
    friend class RtpTransceiver;
    RtpSender(QString id, MediaKind kind, std::unique_ptr<SenderChain> chain);
    void detach();
    QString _id;
    MediaKind _kind;
    TrackPtr _track;
    RtpSendParameters _parameters;
    std::unique_ptr<SenderChain> _chain;
};

using SenderPtr = std::shared_ptr<RtpSender>;

} // namespace velmora::webrtc
