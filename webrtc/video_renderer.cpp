#include "webrtc/video_renderer.h"

#include "webrtc/gst_support.h"
#include "webrtc/webrtc.h"

#include <gst/video/video.h>

#include <QVideoFrameFormat>

#include <cstring>
#include <memory>
#include <mutex>

namespace velmora::webrtc {

// Copies decoded I420 planes into a QVideoFrame on the media thread and
// hands only the newest frame to the loop.
class RendererSink : public TrackSink, public std::enable_shared_from_this<RendererSink> {
public:
    explicit RendererSink(VideoRenderer* renderer) : relay(renderer), _renderer(renderer) {}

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
        // What every VP8 sender encodes (the stream says nothing): left
        // undefined, Qt would guess BT.709 for tall pictures.
        QVideoFrameFormat format(QSize(width, height), QVideoFrameFormat::Format_YUV420P);
        format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
        format.setColorRange(QVideoFrameFormat::ColorRange_Video);
        QVideoFrame frame(format);
        if (frame.map(QVideoFrame::WriteOnly)) {
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? height : (height + 1) / 2;
                const int bytes = plane == 0 ? width : (width + 1) / 2;
                const auto* from = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
                const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
                uchar* to = frame.bits(plane);
                const int toStride = frame.bytesPerLine(plane);
                if (fromStride == toStride) {
                    std::memcpy(to, from, size_t(toStride) * size_t(rows));
                } else {
                    for (int y = 0; y < rows; ++y)
                        std::memcpy(to + size_t(y) * size_t(toStride), from + size_t(y) * size_t(fromStride),
                                    size_t(bytes));
                }
            }
            frame.unmap();
        }
        gst_video_frame_unmap(&source);
        frame.setStartTime(qint64(GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) / 1000 : -1));
        bool post;
        {
            std::lock_guard lock(_mutex);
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
                    self->_pending = QVideoFrame();
                }
                if (next.isValid())
                    self->_renderer->_present(std::move(next));
            });
    }

    detail::LoopRelay relay;

private:
    VideoRenderer* _renderer;
    std::mutex _mutex;
    QVideoFrame _pending;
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

void VideoRenderer::setVideoSink(QVideoSink* sink) {
    if (_sink == sink)
        return;
    _sink = sink;
    if (_sink && _last.isValid())
        _sink->setVideoFrame(_last);
    emit changed();
}

void VideoRenderer::_detach() {
    if (_video && _frameSink)
        _video->removeSink(_frameSink.get());
    if (_frameSink)
        _frameSink->relay.detach();
    _frameSink.reset();
    if (_audio)
        _audio->setPlayback(false);
    _video.reset();
    _audio.reset();
}

void VideoRenderer::setSrcObject(StreamPtr stream) {
    if (stream == _stream)
        return;
    _detach();
    _stream = std::move(stream);
    _frames = 0;
    if (_stream) {
        auto videos = _stream->getVideoTracks();
        auto audios = _stream->getAudioTracks();
        if (!videos.empty()) {
            _video = videos.front();
            _frameSink = std::make_shared<RendererSink>(this);
            _video->addSink(_frameSink.get());
        }
        if (!audios.empty()) {
            _audio = audios.front();
            _audio->setPlayback(true);
        }
        // The viewer gets the host's tracks one by one: follow tracks that come later.
        connect(_stream.get(), &MediaStream::trackAdded, this, [this, s = _stream.get()](const TrackPtr& track) {
            if (!_stream || _stream.get() != s)
                return;
            if (track->kind() == MediaKind::video && !_video) {
                _video = track;
                _frameSink = std::make_shared<RendererSink>(this);
                _video->addSink(_frameSink.get());
            } else if (track->kind() == MediaKind::audio && !_audio) {
                _audio = track;
                _audio->setPlayback(true);
            }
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
    if (size != _size) {
        _size = size;
        emit changed();
    }
}

void VideoRenderer::dispose() {
    if (_stream)
        disconnect(_stream.get(), nullptr, this, nullptr);
    _detach();
    _stream.reset();
    _last = QVideoFrame();
}

} // namespace velmora::webrtc
