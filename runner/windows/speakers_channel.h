#pragma once

// The runner's `velmora/speakers` channel, Windows edition: the default
// render endpoint's mute state through Core Audio. The calling thread must
// have initialised COM.

#include "orvane/messenger.h"
#include "platform/channel_dispatch.h"

namespace velmora::win {

// Sets the default speakers' mute state; true only when this call changed it.
bool setSpeakersMuted(bool muted);

class SpeakersChannel {
public:
    explicit SpeakersChannel(orvane::Messenger& messenger);
    ~SpeakersChannel(); // unmutes when this object muted
    SpeakersChannel(const SpeakersChannel&) = delete;
    SpeakersChannel& operator=(const SpeakersChannel&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call) const { return _routes.handle(call); }
    bool mutedByUs() const { return _routes.mutedByUs(); }

private:
    orvane::Messenger* _messenger;
    channels::SpeakersRoutes _routes{setSpeakersMuted};
};

} // namespace velmora::win
