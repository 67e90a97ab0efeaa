/*
 * Prepares GStreamer for the process and holds the settings shared by its callers. The set-up runs
 * library initialisation, then a check for each required element, then the DTLS warm-up, and marks
 * itself done only at the end. The address list is independent of that and can be set or read
 * before or after it.
 */
#include "webrtc/webrtc.h"

#include "webrtc/gst_support.h"

#include <gst/gst.h>

#include <mutex>

namespace velmora::webrtc {

namespace {
std::mutex settingsMutex;
InitOptions currentOptions;
QStringList addresses;
bool ready = false;

const char* const requiredElements[] = {"webrtcbin",    "appsrc",        "appsink", "queue",      "videoconvert",
                                        "videoscale",   "capsfilter",    "vp8enc",  "vp8dec",     "rtpvp8pay",
                                        "rtpvp8depay",  "opusenc",       "opusdec", "rtpopuspay", "rtpopusdepay",
                                        "audioconvert", "audioresample", "volume",  "fakesink"};
} // namespace

void initialize(const InitOptions& options) {
    {
        std::lock_guard lock(settingsMutex);
        // Stored before the ready test, so a repeat call still changes the options; they also stay
        // stored if the set-up below throws.
        currentOptions = options;
        if (ready)
            return;
    }
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error))
        detail::raise(QStringLiteral("GStreamer"), error);
    for (const char* name : requiredElements) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory)
            throw VelmoraError(QStringLiteral("élément GStreamer absent : ") + QString::fromLatin1(name));
        // The find returned a reference that we own; only the element's presence matters here.
        gst_object_unref(factory);
    }
    // The first DTLS certificate of the process takes a few hundred
    // milliseconds; the DTLS elements keep it, so make it now, not at connect.
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr))
        gst_object_unref(dtls);
    // A missing element throws before this point, so ready stays false and the next call runs the
    // checks again.
    std::lock_guard lock(settingsMutex);
    ready = true;
}

bool initialized() {
    std::lock_guard lock(settingsMutex);
    return ready;
}

const InitOptions& options() {
    return currentOptions;
}

void setLocalAddresses(const QStringList& list) {
    std::lock_guard lock(settingsMutex);
    addresses = list;
}

QStringList localAddresses() {
    std::lock_guard lock(settingsMutex);
    // Returns a copy made under the lock, so a later setLocalAddresses does not alter a list
    // already handed out.
    return addresses;
}

} // namespace velmora::webrtc
