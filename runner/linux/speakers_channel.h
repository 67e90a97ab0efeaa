#pragma once

// The runner's `velmora/speakers` channel, Linux edition: mutes and unmutes
// the default PulseAudio sink (PipeWire's PulseAudio server too), and unmutes
// it at destruction when this object muted it.

#include "orvane/messenger.h"

#include <optional>

namespace velmora {

// The default sink's mute state; none when the sound server does not answer.
std::optional<bool> defaultSinkMuted();
// Sets the default sink's mute state; true only when this call changed it.
bool setDefaultSinkMuted(bool muted);

class LinuxSpeakersChannel {
public:
    static constexpr const char* channelName = "velmora/speakers";

    explicit LinuxSpeakersChannel(orvane::Messenger& messenger);
    ~LinuxSpeakersChannel();
    LinuxSpeakersChannel(const LinuxSpeakersChannel&) = delete;
    LinuxSpeakersChannel& operator=(const LinuxSpeakersChannel&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call);
    bool mutedByUs() const { return _mutedByUs; }

private:
    orvane::Messenger* _messenger;
    bool _mutedByUs = false;
};

} // namespace velmora
