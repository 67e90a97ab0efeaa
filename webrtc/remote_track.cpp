/*
 * Builds the receiving end of a remote track: a decoder chain hung on a pad inside the running
 * pipeline, feeding decoded media to the track's listeners. link() reads the pad's caps, picks a
 * VP8 or an audio chain and returns the track, or null when neither fits. From then on the
 * GStreamer callbacks wrap or pull each decoded buffer as a GstSample and hand it to deliver(), on
 * whichever streaming thread carries it. The stop flag is shared between stop() and those
 * callbacks, while the volume element is what setPlayback() acts on.
 */
#include "webrtc/remote_track.h"

#include "base/errors.h"
#include "webrtc/capture_source.h"
#include "webrtc/gst_support.h"
#include "webrtc/webrtc.h"

#include <gst/app/gstappsink.h>

#include <QThread>

namespace velmora::webrtc {

using detail::makeElement;

RemoteTrack::RemoteTrack(MediaKind kind, QString streamId)
    : MediaStreamTrack(kind, true), _streamId(std::move(streamId)) {}

// Releases the track's own reference to the volume element; a video track has none.
RemoteTrack::~RemoteTrack() {
    if (_volume)
        gst_object_unref(_volume);
}

namespace {
GstElement* audioOutput(bool zeroDelay) {
    // The default output; without one the sound is dropped.
    GstElement* sink = captureSource()->makeSoundOutput();
    // Going to READY makes the sink open its device, so an unusable output shows up here and not
    // once the pipeline is playing. It is put back to NULL because the chain is started later as a
    // whole.
    if (sink && gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink, GST_STATE_NULL);
        if (zeroDelay)
            g_object_set(sink, "sync", FALSE, nullptr);
        return sink;
    }
    if (sink)
        gst_object_unref(sink);
    sink = makeElement("fakesink");
    g_object_set(sink, "sync", FALSE, nullptr);
    return sink;
}
} // namespace

std::shared_ptr<RemoteTrack> RemoteTrack::link(GstElement* pipeline, GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad has no current caps until they are negotiated; the query then gives what it could
    // carry.
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    QString encoding = QString::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper();
    QString media = QString::fromUtf8(gst_structure_get_string(s, "media"));
    gst_caps_unref(caps);
    gchar* msid = nullptr;
    g_object_get(pad, "msid", &msid, nullptr);
    QString streamId = detail::fromGChar(msid);
    g_free(msid);
    bool zeroDelay = options().zeroPlayoutDelay;

    GstBin* bin = GST_BIN(pipeline);
    std::shared_ptr<RemoteTrack> track;
    std::vector<GstElement*> chain;
    GstElement* queue = makeElement("queue");
    if (encoding == QLatin1String("VP8")) {
        track.reset(new RemoteTrack(MediaKind::video, streamId));
        GstElement* depay = makeElement("rtpvp8depay");
        // After packet loss the depayloader asks the sender for a keyframe and drops frames until
        // one comes, so the decoder is not fed pictures with missing references.
        g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
        GstElement* decoder = makeElement("vp8dec");
        // libvpx's row threads spin while they wait for each other: a few
        // threads at most, and one on small machines, or they starve the rest.
        g_object_set(decoder, "threads", std::clamp(QThread::idealThreadCount() / 4, 1, 2), nullptr);
        GstElement* sink = makeElement("appsink");
        GstCaps* raw = gst_caps_from_string("video/x-raw,format=I420");
        // One buffer with drop on keeps just the newest frame: a slow consumer loses old frames
        // and does not build up delay.
        g_object_set(sink, "caps", raw, "sync", zeroDelay ? FALSE : TRUE, "max-buffers", 1u, "drop", TRUE,
                     "emit-signals", TRUE, nullptr);
        gst_caps_unref(raw);
        g_signal_connect(sink, "new-sample", G_CALLBACK(onVideoSample), track.get());
        chain = {queue, depay, decoder, sink};
    } else if (encoding == QLatin1String("OPUS") || media == QLatin1String("audio")) {
        track.reset(new RemoteTrack(MediaKind::audio, streamId));
        GstElement* depay = makeElement("rtpopusdepay");
        GstElement* decoder = makeElement("opusdec");
        GstElement* convert = makeElement("audioconvert");
        GstElement* resample = makeElement("audioresample");
        // The additional reference belongs to the track, so setPlayback() can use the element
        // independently of the bin's ownership.
        track->_volume = GST_ELEMENT(gst_object_ref(makeElement("volume")));
        // Sound starts muted and is heard only after setPlayback(true).
        g_object_set(track->_volume, "mute", TRUE, nullptr);
        GstElement* out = audioOutput(zeroDelay);
        GstPad* decoded = gst_element_get_static_pad(decoder, "src");
        // The probe sits on the decoder's output, ahead of the volume element, so listeners get
        // full-level audio even while playback is muted.
        gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, onAudioBuffer, track.get(), nullptr);
        gst_object_unref(decoded);
        chain = {queue, depay, decoder, convert, resample, track->_volume, out};
    } else {
        gst_object_unref(queue);
        return nullptr;
    }
    for (GstElement* e : chain)
        gst_bin_add(bin, e);
    for (size_t i = 1; i < chain.size(); ++i)
        gst_element_link(chain[i - 1], chain[i]);
    // Elements added to a running bin do not take on its state by themselves. This comes before
    // the pad is linked, so the queue is ready when the first packet arrives.
    for (GstElement* e : chain)
        gst_element_sync_state_with_parent(e);
    GstPad* sinkPad = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    return track;
}

GstFlowReturn RemoteTrack::onVideoSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<RemoteTrack*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    // The sample is pulled even after stop(), which empties the sink; it is then just discarded.
    if (!self->_stopped) {
        if (GstCaps* caps = gst_sample_get_caps(sample)) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            int w = 0, h = 0;
            gst_structure_get_int(s, "width", &w);
            gst_structure_get_int(s, "height", &h);
            // The size is set before delivery, so it already matches the frame that listeners
            // receive.
            self->setFrameSize(QSize(w, h));
        }
        self->deliver(sample);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstPadProbeReturn RemoteTrack::onAudioBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<RemoteTrack*>(data);
    if (self->_stopped)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // The sample holds its own references to buffer and caps, so both local ones can be dropped
    // after delivery; the buffer itself travels on to the output.
    GstSample* sample = gst_sample_new(GST_PAD_PROBE_INFO_BUFFER(info), caps, nullptr, nullptr);
    self->deliver(sample);
    gst_sample_unref(sample);
    if (caps)
        gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
}

void RemoteTrack::setPlayback(bool on) {
    if (_volume)
        g_object_set(_volume, "mute", on ? FALSE : TRUE, nullptr);
}

// The flag goes up first so that callbacks stop delivering. The chain stays in the pipeline and
// keeps decoding, muted.
void RemoteTrack::stop() {
    _stopped = true;
    setPlayback(false);
    MediaStreamTrack::stop();
}

} // namespace velmora::webrtc
