#include "webrtc/media_stream.h"

#include <QCoreApplication>
#include <QThread>
#include <QUuid>

#include <algorithm>

namespace velmora::webrtc {

QString kindName(MediaKind kind) {
    return kind == MediaKind::audio ? QStringLiteral("audio") : QStringLiteral("video");
}

namespace {
QString freshId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

MediaStreamTrack::MediaStreamTrack(MediaKind kind, bool remote, QString id)
    : _id(id.isEmpty() ? freshId() : std::move(id)), _kind(kind), _remote(remote) {
    // Remote tracks are made on a streaming thread; their events belong to the loop.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

MediaStreamTrack::~MediaStreamTrack() = default;

QSize MediaStreamTrack::frameSize() const {
    std::lock_guard lock(_mutex);
    return _frameSize;
}

void MediaStreamTrack::stop() {
    markEnded();
}

void MediaStreamTrack::markEnded() {
    if (_state == TrackState::ended)
        return;
    _state = TrackState::ended;
    emit ended();
}

void MediaStreamTrack::addSink(TrackSink* sink) {
    {
        std::lock_guard lock(_mutex);
        if (std::find(_sinks.begin(), _sinks.end(), sink) == _sinks.end())
            _sinks.push_back(sink);
    }
    sink->onAttached();
    requestFrame();
}

void MediaStreamTrack::removeSink(TrackSink* sink) {
    std::lock_guard lock(_mutex);
    _sinks.erase(std::remove(_sinks.begin(), _sinks.end(), sink), _sinks.end());
}

double MediaStreamTrack::minFrameInterval() const {
    std::lock_guard lock(_mutex);
    double interval = 0;
    for (TrackSink* sink : _sinks) {
        double rate = sink->maxFramerate();
        if (rate > 0)
            interval = std::max(interval, 1.0 / rate);
    }
    return interval;
}

void MediaStreamTrack::deliver(GstSample* sample) {
    std::lock_guard lock(_mutex);
    for (TrackSink* sink : _sinks)
        sink->onSample(sample);
}

void MediaStreamTrack::setFrameSize(QSize size) {
    std::lock_guard lock(_mutex);
    _frameSize = size;
}

std::shared_ptr<MediaStream> MediaStream::create(QString id) {
    return std::shared_ptr<MediaStream>(new MediaStream(id.isEmpty() ? freshId() : std::move(id)));
}

MediaStream::MediaStream(QString id) : _id(std::move(id)) {}

MediaStream::~MediaStream() = default;

std::vector<TrackPtr> MediaStream::getAudioTracks() const {
    std::vector<TrackPtr> out;
    for (const auto& t : _tracks)
        if (t->kind() == MediaKind::audio)
            out.push_back(t);
    return out;
}

std::vector<TrackPtr> MediaStream::getVideoTracks() const {
    std::vector<TrackPtr> out;
    for (const auto& t : _tracks)
        if (t->kind() == MediaKind::video)
            out.push_back(t);
    return out;
}

void MediaStream::addTrack(TrackPtr track) {
    if (!track || std::find(_tracks.begin(), _tracks.end(), track) != _tracks.end())
        return;
    _tracks.push_back(track);
    emit trackAdded(track);
}

void MediaStream::removeTrack(const TrackPtr& track) {
    _tracks.erase(std::remove(_tracks.begin(), _tracks.end(), track), _tracks.end());
}

void MediaStream::dispose() {
    for (const auto& t : getAudioTracks())
        t->stop();
    for (const auto& t : getVideoTracks())
        t->stop();
    _tracks.clear();
}

} // namespace velmora::webrtc
