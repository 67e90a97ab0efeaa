#pragma once

// Shows a stream: its video track's frames go to a QVideoSink (the decoder's
// YUV planes copied into QVideoFrames, or turned into one RGB plane for a
// software OpenGL), its audio track plays on the default output while the
// stream is the renderer's source.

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

// The planes of an I420 picture (chroma at half the width and height, rounded up).
struct I420Planes {
    const uchar* y = nullptr;
    const uchar* u = nullptr;
    const uchar* v = nullptr;
    int yStride = 0, uStride = 0, vStride = 0;
    int width = 0, height = 0;
};

// Rows [first, last) of the picture as 32-bit pixels B, G, R, 255 (Format_BGRX8888),
// BT.601 with the video range; each chroma sample is interpolated between sample
// centres, as a GPU's linear filtering of the half-size planes does.
void i420ToBgrx(const I420Planes& in, uchar* out, qsizetype outStride, int first, int last);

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
    // Frames from now on as one RGB plane (Format_BGRX8888) instead of three
    // YUV planes: dearer to make, cheaper for a software OpenGL to draw.
    void setRgbFrames(bool on);
    bool rgbFrames() const { return _rgbFrames; }

    void dispose();

signals:
    void changed();
    void frameRendered(const QVideoFrame& frame);

private:
    friend class RendererSink;
    void _present(QVideoFrame frame);
    void _detach();
    // Shows a video track or plays an audio track of the source.
    void _attach(const TrackPtr& track);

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
    bool _rgbFrames = false;
};

} // namespace velmora::webrtc
