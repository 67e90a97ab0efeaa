// The two SDP rewrites, on any text a peer or webrtcbin may hand them: they
// never fail, they only ever add, and a description GStreamer could read
// before a rewrite it can still read after it, with the same sections.
// (Each runs once on a description, so a second run is not checked.)

#include "fuzz/support.h"
#include "session/peer_session.h"

#include <gst/sdp/sdp.h>

#include <cstdlib>
#include <optional>

using namespace velmora;

namespace {

// The number of media sections GStreamer reads in the text, or none when it reads none.
std::optional<guint> sections(const QString& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    std::optional<guint> count;
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()), message) ==
        GST_SDP_OK)
        count = gst_sdp_message_medias_len(message);
    gst_sdp_message_free(message);
    return count;
}

void check(const QString& before, const QString& after) {
    if (after.size() < before.size())
        fuzz::fail("a rewrite took something away");
    if (after == before)
        return;
    if (sections(before) != sections(after))
        fuzz::fail("a rewrite changed what GStreamer reads:", after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString sdp = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    check(sdp, preferHighQualitySound(sdp));
    check(sdp, startAtFullRate(sdp));
    return 0;
}
