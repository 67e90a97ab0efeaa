#pragma once

// Shows a stream: its video track's frames go to a QVideoSink (planes copied
// into QVideoFrames, no image conversion), its audio track plays on the
// default output while the stream is the renderer's source.

#include "webrtc/media_stream.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velmora::webrtc {

class RendererSink;

class VideoRenderer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int videoWidth READ videoWidth NOTIFY changed)
    Q_PROPERTY(int videoHeight READ videoHeight NOTIFY changed)
    Q_PROPERTY(int rotation READ rotation NOTIFY changed)
    Q_PROPERTY(QVideoSink* videoSink READ videoSink WRITE setVideoSink NOTIFY changed)
public:
    explicit VideoRenderer(QObject* parent = nullptr);
    ~VideoRenderer() override;

    QCoro::Task<> initialize();
    bool ready() const { return _ready; }

    StreamPtr srcObject() const { return _stream; }
    // Null clears the source: video stops, sound is muted.
    void setSrcObject(StreamPtr stream);

    QVideoSink* videoSink() const { return _sink; }
    void setVideoSink(QVideoSink* sink);

    int videoWidth() const { return _size.width(); }
    int videoHeight() const { return _size.height(); }
    QSize videoSize() const { return _size; }
    // Degrees clockwise the image must be turned (0, 90, 180, 270).
    int rotation() const { return _rotation; }
    // Frames delivered since the source was set.
    quint64 framesRendered() const { return _frames; }
    // The last frame handed to the sink (invalid before the first).
    QVideoFrame lastFrame() const { return _last; }

    void dispose();

signals:
    void changed();
    void frameRendered(const QVideoFrame& frame);

private:
    friend class RendererSink;
    void _present(QVideoFrame frame);
    void _detach();

    bool _ready = false;
    StreamPtr _stream;
    TrackPtr _video;
    TrackPtr _audio;
    std::shared_ptr<RendererSink> _frameSink;
    QPointer<QVideoSink> _sink;
    QSize _size;
    int _rotation = 0;
    quint64 _frames = 0;
    QVideoFrame _last;
};

} // namespace velmora::webrtc
