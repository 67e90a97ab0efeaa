/*
 * Shows a stream's first video track in a QVideoSink and switches on playback of its first audio
 * track. Each decoded sample is copied or converted to a QVideoFrame where it arrives, then left
 * in a one-frame slot guarded by a mutex. A callback posted to the loop empties that slot and
 * presents the frame, so a slow loop skips pictures instead of queuing them. Detaching goes in a
 * fixed order: the track lets go of the sink, the relay is cut, and only then is the sink
 * released.
 */
#include "webrtc/video_renderer.h"

#include "webrtc/gst_support.h"
#include "webrtc/webrtc.h"

#include <gst/video/video.h>

#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QVideoFrameFormat>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::webrtc {

namespace {
// BT.601, video range, in fixed point: luma << 16, chroma << 12 (chroma
// reaches them sixteen times its level, from the interpolation's weights).
constexpr int32_t kLuma = 76309;  // 255 / 219
constexpr int32_t kRedV = 6537;   // 1.596027
constexpr int32_t kGreenU = 1605; // 0.391762
constexpr int32_t kGreenV = 3330; // 0.812968
constexpr int32_t kBlueU = 8263;  // 2.017232
// Neutral chroma, 128, after two 3:1 blends that each multiply by 4; subtracting it centres the
// samples on zero.
constexpr int32_t kChromaZero = 128 * 16;

// Drops the 16 fraction bits and clamps, since valid YUV triples can fall outside RGB. Luma 235
// with neutral chroma gives 16744439 >> 16 = 255.
inline uint32_t level(int32_t value) {
    return uint32_t(std::clamp(value >> 16, 0, 255));
}
} // namespace

// Written for the compiler's vectoriser, which -O2 alone does not let loose on these loops.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("vect-cost-model=dynamic")))
#endif
void i420ToBgrx(const I420Planes& in, uchar* out, qsizetype outStride, int first, int last) {
    // Rows first to last - 1 are written at their absolute place in out, so bands can run in
    // parallel on the same planes. Chroma sizes round up: a width of 5 has 3 chroma samples.
    const int width = in.width, chromaWidth = (in.width + 1) / 2, chromaRows = (in.height + 1) / 2;
    if (width <= 0 || first >= last)
        return;
    // A row of each chroma plane blended between its two nearest rows (3:1), with
    // one sample repeated at each end, then spread to every pixel the same way.
    std::vector<int16_t> blendU(size_t(chromaWidth) + 2), blendV(size_t(chromaWidth) + 2);
    // Twice the chroma width, not the picture width: the spreading loop writes in pairs, one entry
    // past an odd width.
    std::vector<int16_t> rowU(size_t(chromaWidth) * 2), rowV(size_t(chromaWidth) * 2);
    for (int y = first; y < last; ++y) {
        // Each chroma row covers two luma rows, and the second source is the one on the nearer
        // side: y = 2 blends rows 1 and 0, y = 3 blends rows 1 and 2. The clamp reuses the edge
        // row at the top and bottom.
        const int nearRow = y / 2, farRow = std::clamp(y % 2 ? nearRow + 1 : nearRow - 1, 0, chromaRows - 1);
        const uchar* u0 = in.u + qsizetype(nearRow) * in.uStride;
        const uchar* u1 = in.u + qsizetype(farRow) * in.uStride;
        const uchar* v0 = in.v + qsizetype(nearRow) * in.vStride;
        const uchar* v1 = in.v + qsizetype(farRow) * in.vStride;
        // Starts one entry in, so that index -1 and index chromaWidth are valid for the repeated
        // end samples.
        int16_t* bu = blendU.data() + 1;
        int16_t* bv = blendV.data() + 1;
        for (int i = 0; i < chromaWidth; ++i) {
            bu[i] = int16_t(3 * u0[i] + u1[i]);
            bv[i] = int16_t(3 * v0[i] + v1[i]);
        }
        bu[-1] = bu[0];
        bu[chromaWidth] = bu[chromaWidth - 1];
        bv[-1] = bv[0];
        bv[chromaWidth] = bv[chromaWidth - 1];
        for (int i = 0; i < chromaWidth; ++i) {
            // The weights now total 16, so results run from -2048 to 2032 and fit int16_t. A flat
            // 128 gives bu = 512, then 3 * 512 + 512 - 2048 = 0.
            rowU[size_t(2 * i)] = int16_t(3 * bu[i] + bu[i - 1] - kChromaZero);
            rowU[size_t(2 * i + 1)] = int16_t(3 * bu[i] + bu[i + 1] - kChromaZero);
            rowV[size_t(2 * i)] = int16_t(3 * bv[i] + bv[i - 1] - kChromaZero);
            rowV[size_t(2 * i + 1)] = int16_t(3 * bv[i] + bv[i + 1] - kChromaZero);
        }
        const uchar* luma = in.y + qsizetype(y) * in.yStride;
        auto* pixels = reinterpret_cast<uint32_t*>(out + qsizetype(y) * outStride);
        for (int x = 0; x < width; ++x) {
            // 32768 is half a unit in 16-bit fixed point, so the later shift rounds to nearest.
            const int32_t l = (int32_t(luma[x]) - 16) * kLuma + 32768;
            const int32_t u = rowU[size_t(x)], v = rowV[size_t(x)];
            pixels[x] = level(l + kBlueU * u) | level(l - kGreenU * u - kGreenV * v) << 8 | level(l + kRedV * v) << 16 |
                        0xFF000000u;
        }
    }
}

// Copies decoded I420 planes into a QVideoFrame on the media thread and
// hands only the newest frame to the loop.
class RendererSink : public TrackSink, public std::enable_shared_from_this<RendererSink> {
public:
    explicit RendererSink(VideoRenderer* renderer) : relay(renderer), _renderer(renderer) {
        // A 1080p picture takes about 3 ms of one core: up to half the
        // cores share it, so that it reaches the window little later.
        _pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 8) - 1);
    }

    void onSample(GstSample* sample) override {
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstVideoInfo info;
        if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
            GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
            return;
        GstVideoFrame source;
        if (!gst_video_frame_map(&source, &info, buffer, GST_MAP_READ))
            return;
        const int width = GST_VIDEO_INFO_WIDTH(&info);
        const int height = GST_VIDEO_INFO_HEIGHT(&info);
        QVideoFrame frame = rgb ? _rgb(source, width, height) : _yuv(source, width, height);
        gst_video_frame_unmap(&source);
        // Nanoseconds to microseconds, the unit of QVideoFrame; -1 survives the trip through the
        // unsigned type and means no start time.
        frame.setStartTime(qint64(GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) / 1000 : -1));
        bool post;
        {
            std::lock_guard lock(_mutex);
            // A valid frame in the slot means a callback is already queued and will take whatever
            // is there when it runs. Three samples before the loop turns cause one post, and the
            // third is shown.
            post = !_pending.isValid();
            _pending = std::move(frame);
        }
        // A frame already posted may arrive after the renderer let this sink go.
        if (post)
            relay.post([weak = weak_from_this()] {
                const auto self = weak.lock();
                if (!self)
                    return;
                QVideoFrame next;
                {
                    std::lock_guard lock(self->_mutex);
                    next = std::move(self->_pending);
                    // Leaves the slot invalid for certain after the move; otherwise the next
                    // sample would not post and the picture would freeze.
                    self->_pending = QVideoFrame();
                }
                if (next.isValid())
                    self->_renderer->_present(std::move(next));
            });
    }

    detail::LoopRelay relay;
    // Atomic because the renderer sets it while onSample may be reading it on another thread.
    std::atomic<bool> rgb{false};

private:
    // The decoder's planes as they are. What every VP8 sender encodes (the
    // stream says nothing): left undefined, Qt would guess BT.709 for tall pictures.
    static QVideoFrame _yuv(const GstVideoFrame& source, int width, int height) {
        QVideoFrameFormat format(QSize(width, height), QVideoFrameFormat::Format_YUV420P);
        format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
        format.setColorRange(QVideoFrameFormat::ColorRange_Video);
        QVideoFrame frame(format);
        if (!frame.map(QVideoFrame::WriteOnly))
            return frame;
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? height : (height + 1) / 2;
            const int bytes = plane == 0 ? width : (width + 1) / 2;
            const auto* from = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
            const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
            uchar* to = frame.bits(plane);
            const int toStride = frame.bytesPerLine(plane);
            // Equal strides allow one copy, padding included; otherwise only the visible bytes of
            // each row are copied.
            if (fromStride == toStride) {
                std::memcpy(to, from, size_t(toStride) * size_t(rows));
            } else {
                for (int y = 0; y < rows; ++y)
                    std::memcpy(to + size_t(y) * size_t(toStride), from + size_t(y) * size_t(fromStride),
                                size_t(bytes));
            }
        }
        frame.unmap();
        return frame;
    }

    // One RGB plane, made in bands of rows on a few threads so that the frame is not much later.
    QVideoFrame _rgb(const GstVideoFrame& source, int width, int height) {
        QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_BGRX8888));
        if (!frame.map(QVideoFrame::WriteOnly))
            return frame;
        I420Planes planes;
        planes.y = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, 0));
        planes.u = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, 1));
        planes.v = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, 2));
        planes.yStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, 0);
        planes.uStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, 1);
        planes.vStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, 2);
        planes.width = width;
        planes.height = height;
        uchar* out = frame.bits(0);
        const qsizetype stride = frame.bytesPerLine(0);
        // The calling thread counts as one worker, and bands aim for at least 64 rows. With 3
        // helpers, 1080 rows make 4 bands of 270: helpers start at 270, 540 and 810. With no
        // helpers there is one band and the pool is not used.
        const int bands = std::min(_pool.maxThreadCount() + 1, std::max(1, height / 64));
        const int step = (height + bands - 1) / bands;
        QSemaphore done;
        int helpers = 0;
        for (int first = step; first < height; first += step, ++helpers)
            _pool.start([&, first] {
                i420ToBgrx(planes, out, stride, first, std::min(height, first + step));
                done.release();
            });
        i420ToBgrx(planes, out, stride, 0, std::min(height, step));
        // The helpers use this function's locals by reference and write into the mapped frame, so
        // all must finish before unmapping or returning.
        done.acquire(helpers);
        frame.unmap();
        return frame;
    }

    VideoRenderer* _renderer;
    std::mutex _mutex;
    QVideoFrame _pending;
    QThreadPool _pool;
};

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() {
    dispose();
}

QCoro::Task<> VideoRenderer::initialize() {
    if (!webrtc::initialized())
        webrtc::initialize();
    _ready = true;
    co_return;
}

// Kept in the renderer too, so that a sink attached later starts with the same choice.
void VideoRenderer::setRgbFrames(bool on) {
    _rgbFrames = on;
    if (_frameSink)
        _frameSink->rgb = on;
}

void VideoRenderer::setVideoSink(QVideoSink* sink) {
    if (_sink == sink)
        return;
    _sink = sink;
    // Replays the last picture, as an idle source might not send another for a while.
    if (_sink && _last.isValid())
        _sink->setVideoFrame(_last);
    emit changed();
}

void VideoRenderer::_detach() {
    if (_video && _frameSink)
        _video->removeSink(_frameSink.get());
    // Done before the reset, while the relay still exists. Callbacks hold only a weak pointer, so
    // one that runs after the reset finds nothing and returns.
    if (_frameSink)
        _frameSink->relay.detach();
    _frameSink.reset();
    if (_audio)
        _audio->setPlayback(false);
    _video.reset();
    _audio.reset();
}

void VideoRenderer::_attach(const TrackPtr& track) {
    if (track->kind() == MediaKind::video) {
        _video = track;
        _frameSink = std::make_shared<RendererSink>(this);
        // Set before addSink, so the first sample already has the chosen format.
        _frameSink->rgb = _rgbFrames;
        _video->addSink(_frameSink.get());
    } else {
        _audio = track;
        _audio->setPlayback(true);
    }
}

void VideoRenderer::setSrcObject(StreamPtr stream) {
    if (stream == _stream)
        return;
    // The last picture and size stay when one stream replaces another, so the view holds until a
    // new frame comes; only a null stream blanks it.
    _detach();
    _stream = std::move(stream);
    _frames = 0;
    if (_stream) {
        auto videos = _stream->getVideoTracks();
        auto audios = _stream->getAudioTracks();
        if (!videos.empty())
            _attach(videos.front());
        if (!audios.empty())
            _attach(audios.front());
        // The viewer gets the host's tracks one by one: follow tracks that come later.
        connect(_stream.get(), &MediaStream::trackAdded, this, [this, s = _stream.get()](const TrackPtr& track) {
            // Connections to earlier streams are not cut here, so a track added to one of them
            // must be ignored.
            if (!_stream || _stream.get() != s)
                return;
            // The first track of each kind keeps its place; later ones are not attached.
            if (!(track->kind() == MediaKind::video ? _video : _audio))
                _attach(track);
        });
    } else {
        _size = QSize();
        _last = QVideoFrame();
        if (_sink)
            _sink->setVideoFrame(QVideoFrame());
    }
    emit changed();
}

void VideoRenderer::_present(QVideoFrame frame) {
    ++_frames;
    QSize size = frame.size();
    _last = frame;
    if (_sink)
        _sink->setVideoFrame(frame);
    emit frameRendered(frame);
    // Announces a change of size only, not each frame; frameRendered serves for that.
    if (size != _size) {
        _size = size;
        emit changed();
    }
}

void VideoRenderer::dispose() {
    // Unlike setting a null stream, this neither blanks the sink nor emits changed. The destructor
    // calls it as well, so it must tolerate a second run with everything already empty.
    if (_stream)
        disconnect(_stream.get(), nullptr, this, nullptr);
    _detach();
    _stream.reset();
    _last = QVideoFrame();
}

} // namespace velmora::webrtc
