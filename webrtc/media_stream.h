#pragma once

// Media streams and their tracks. A local track is a capture pipeline of its
// own; senders and renderers subscribe to its buffers, so one track can be
// swapped behind a sender without touching the connection.

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GstSample GstSample;

namespace velmora::webrtc {

enum class MediaKind { audio, video };
QString kindName(MediaKind kind); // "audio" / "video"

enum class TrackState { live, ended };

// Receives a track's buffers on a media thread. Keep it short: copy or push on.
class TrackSink {
public:
    virtual ~TrackSink() = default;
    virtual void onSample(GstSample* sample) = 0;
    // The most frames per second this sink takes; 0 = no limit. Capture
    // that follows screen damage paces itself by it.
    virtual double maxFramerate() const { return 0; }
    // The sink asks for a fresh frame (a key frame was requested).
    virtual void onAttached() {}
};

class MediaStreamTrack : public QObject {
    Q_OBJECT
public:
    ~MediaStreamTrack() override;

    const QString& id() const { return _id; }
    MediaKind kind() const { return _kind; }
    QString kindName() const { return webrtc::kindName(_kind); }
    bool remote() const { return _remote; }
    TrackState readyState() const { return _state; }
    // Size of the last video frame (0x0 before the first one or for audio).
    QSize frameSize() const;

    // Ends the track and frees its pipeline; idempotent.
    virtual void stop();

    // Sinks (senders, renderers); removeSink returns once no delivery to it is running.
    void addSink(TrackSink* sink);
    void removeSink(TrackSink* sink);
    // Asks the source for a frame now even when nothing changed (key frame requests).
    virtual void requestFrame() {}
    // Remote audio: plays on the default output while on (off at first).
    virtual void setPlayback(bool on) { (void)on; }
    // The smallest frame interval the sinks ask for, in seconds (0 = none).
    double minFrameInterval() const;

signals:
    void ended();

protected:
    MediaStreamTrack(MediaKind kind, bool remote, QString id = {});
    // Called on media threads by the source.
    void deliver(GstSample* sample);
    void setFrameSize(QSize size);
    void markEnded();

private:
    QString _id;
    MediaKind _kind;
    bool _remote;
    TrackState _state = TrackState::live;
    mutable std::mutex _mutex;
    std::vector<TrackSink*> _sinks;
    QSize _frameSize;
};

using TrackPtr = std::shared_ptr<MediaStreamTrack>;

class MediaStream : public QObject {
    Q_OBJECT
public:
    // An empty stream with a fresh id (or the given one).
    static std::shared_ptr<MediaStream> create(QString id = {});
    ~MediaStream() override;

    const QString& id() const { return _id; }
    std::vector<TrackPtr> getTracks() const { return _tracks; }
    std::vector<TrackPtr> getAudioTracks() const;
    std::vector<TrackPtr> getVideoTracks() const;
    void addTrack(TrackPtr track);
    void removeTrack(const TrackPtr& track);
    // Stops every track (audio first, then video) and empties the stream.
    void dispose();

signals:
    void trackAdded(const velmora::webrtc::TrackPtr& track);

private:
    explicit MediaStream(QString id);
    QString _id;
    std::vector<TrackPtr> _tracks;
};

using StreamPtr = std::shared_ptr<MediaStream>;

} // namespace velmora::webrtc
