/*
 * Turns a textual GStreamer pipeline into a media track. Samples are pulled in the sink's callback
 * on a streaming thread and delivered from there, while an error or the end of the stream goes
 * through a relay and ends the track. Both callbacks hold a bare pointer to the track, so the
 * pipeline has to be stopped before the object goes, which the destructor sees to.
 */
#include "webrtc/capture_tracks.h"

#include "base/errors.h"
#include "base/log.h"

#include <gst/app/gstappsink.h>

namespace velmora::webrtc {

PipelineTrack::PipelineTrack(MediaKind kind) : MediaStreamTrack(kind, false) {}

std::shared_ptr<PipelineTrack> PipelineTrack::launch(MediaKind kind, const QString& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // gst_parse_launch can return a pipeline and an error together when it could recover; that
    // counts as failure here, so the partial pipeline is released.
    if (!pipeline || error) {
        if (pipeline)
            gst_object_unref(pipeline);
        detail::raise(QStringLiteral("capture"), error);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    if (!sink) {
        gst_object_unref(pipeline);
        throw VelmoraError(QStringLiteral("capture : pas de sortie"));
    }
    std::shared_ptr<PipelineTrack> track(new PipelineTrack(kind));
    // From here the track owns the pipeline, and a failed start is cleaned up by stop().
    track->_pipeline = pipeline;
    track->_relay = std::make_shared<detail::LoopRelay>(track.get());
    // The sink emits no signals by default, and with sync on it would hold each sample until its
    // clock time.
    g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(onSample), track.get());
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                auto* self = static_cast<PipelineTrack*>(data);
                QString text;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                    GError* e = nullptr;
                    gst_message_parse_error(message, &e, nullptr);
                    text = detail::fromGChar(e ? e->message : nullptr);
                    if (e)
                        g_error_free(e);
                }
                // The handler runs on the thread that posted the message, so the text is copied
                // and the rest left to the relay. An empty text is logged as the end of the
                // stream.
                self->_relay->post([self, text] {
                    logFailure(QStringLiteral("Capture"), text.isEmpty() ? QStringLiteral("fin du flux") : text);
                    self->markEnded();
                });
            }
            // Dropping is the handler's to finish: each message holds its source element.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        track.get(), nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        track->stop();
        throw VelmoraError(QStringLiteral("capture : le flux n’a pas démarré"));
    }
    return track;
}

PipelineTrack::~PipelineTrack() {
    stop();
}

GstFlowReturn PipelineTrack::onSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<PipelineTrack*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    // No sample at the end of the stream or once the sink stops; that is no flow error.
    if (!sample)
        return GST_FLOW_OK;
    if (self->kind() == MediaKind::video) {
        // Read from each sample, so a source that changes size midway is followed.
        if (GstCaps* caps = gst_sample_get_caps(sample)) {
            int w = 0, h = 0;
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &w);
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &h);
            self->setFrameSize(QSize(w, h));
        }
    }
    self->deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void PipelineTrack::stop() {
    if (_pipeline) {
        // The relay is cut first, while the bus handler can still fire. Going to NULL then ends
        // the streaming threads, so onSample() has finished before the references are dropped. The
        // null pointer makes a second stop(), such as the destructor's, skip all this.
        _relay->detach();
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(_pipeline);
        _pipeline = nullptr;
    }
    MediaStreamTrack::stop();
}

} // namespace velmora::webrtc
