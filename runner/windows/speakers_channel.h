#pragma once

// The runner's `velmora/speakers` channel, Windows edition: the default
// render endpoint's mute state through Core Audio. The calling thread must
// have initialised COM.

#include "orvane/messenger.h"

namespace velmora::win {

// Sets the default speakers' mute state; true only when this call changed it.
bool setSpeakersMuted(bool muted);

class SpeakersChannel {
public:
    static constexpr const char* channelName = "velmora/speakers";

    explicit SpeakersChannel(orvane::Messenger& messenger);
    ~SpeakersChannel(); // unmutes when this object muted
    SpeakersChannel(const SpeakersChannel&) = delete;
    SpeakersChannel& operator=(const SpeakersChannel&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call);
    bool mutedByUs() const { return _mutedByUs; }

private:
    orvane::Messenger* _messenger;
    bool _mutedByUs = false;
};

} // namespace velmora::win
