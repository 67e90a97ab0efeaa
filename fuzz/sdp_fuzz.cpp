// The two SDP rewrites, on any text a peer or webrtcbin may hand them: they
// never fail, they only ever add, and a description GStreamer could read
// before a rewrite it can still read after it, with the same sections.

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
        std::abort();
    if (after == before)
        return;
    if (sections(before) != sections(after))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString sdp = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString sound = preferHighQualitySound(sdp);
    check(sdp, sound);
    // Rewriting twice adds nothing more.
    if (preferHighQualitySound(sound) != sound)
        std::abort();
    const QString video = startAtFullRate(sdp);
    check(sdp, video);
    if (startAtFullRate(video) != video)
        std::abort();
    return 0;
}
