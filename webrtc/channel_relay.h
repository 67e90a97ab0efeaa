#pragma once

// Internal: the GStreamer side of one data channel. Its signal handlers run
// on SCTP threads and forward through a LoopRelay; they are connected as soon
// as the channel exists (before the Qt-side DataChannel), so no message is lost.

#include "webrtc/data_channel.h"
#include "webrtc/gst_support.h"

#include <gst/webrtc/webrtc.h>

#include <atomic>

namespace velmora::webrtc {

class ChannelRelay {
public:
    explicit ChannelRelay(GstWebRTCDataChannel* channel);
    ~ChannelRelay();
    void attach(DataChannel* target);
    void detach();

    GstWebRTCDataChannel* channel() const { return _channel; }
    detail::LoopRelay relay;
    DataChannel* target = nullptr; // only read on the Qt loop

private:
    static void onOpen(GstWebRTCDataChannel*, gpointer self);
    static void onClose(GstWebRTCDataChannel*, gpointer self);
    static void onError(GstWebRTCDataChannel*, GError*, gpointer self);
    static void onString(GstWebRTCDataChannel*, gchar* text, gpointer self);
    static void onData(GstWebRTCDataChannel*, GBytes* data, gpointer self);
    static void onLow(GstWebRTCDataChannel*, gpointer self);
    static void onStateNotify(GObject*, GParamSpec*, gpointer self);
    void postState(DataChannelState state);

    GstWebRTCDataChannel* _channel;
    std::atomic<bool> _connected{false};
};

} // namespace velmora::webrtc
