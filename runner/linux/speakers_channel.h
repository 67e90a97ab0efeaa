#pragma once

// The runner's `velmora/speakers` channel, Linux edition. Muting must not
// silence what the session sends: a muted PulseAudio sink (PipeWire's
// PulseAudio server too) silences its monitor, which the capture records. So
// "mute" leads the default sink's sound into a silent sink of ours (the
// capture then records its monitor) and "unmute" leads it back; destruction
// leads it back when this object muted.

#include "orvane/messenger.h"
#include "platform/channel_dispatch.h"

#include <optional>

namespace velmora {

// Whether the speakers play nothing: the silent sink stands in for them, or
// the default sink is muted; none when the sound server does not answer.
std::optional<bool> speakersSilenced();
// Leads the sound into the silent sink (true) or back (false); true only
// when this call changed something. Already muted speakers are left alone.
bool setSpeakersSilenced(bool silenced);

class LinuxSpeakersChannel {
public:
    explicit LinuxSpeakersChannel(orvane::Messenger& messenger);
    ~LinuxSpeakersChannel();
    LinuxSpeakersChannel(const LinuxSpeakersChannel&) = delete;
    LinuxSpeakersChannel& operator=(const LinuxSpeakersChannel&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call) const { return _routes.handle(call); }
    bool mutedByUs() const { return _routes.mutedByUs(); }

private:
    orvane::Messenger* _messenger;
    channels::SpeakersRoutes _routes{setSpeakersSilenced};
};

} // namespace velmora
