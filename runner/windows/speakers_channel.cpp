#include "runner/windows/speakers_channel.h"

#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

namespace velmora::win {

namespace {
template <typename T> struct Released {
    T* p = nullptr;
    ~Released() {
        if (p)
            p->Release();
    }
};
} // namespace

bool setSpeakersMuted(bool muted) {
    Released<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator.p))))
        return false;
    Released<IMMDevice> device;
    if (FAILED(enumerator.p->GetDefaultAudioEndpoint(eRender, eConsole, &device.p)))
        return false;
    Released<IAudioEndpointVolume> volume;
    if (FAILED(device.p->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(&volume.p))))
        return false;
    // S_OK when the state changed, S_FALSE when it already was the one asked.
    return volume.p->SetMute(muted ? TRUE : FALSE, nullptr) == S_OK;
}

SpeakersChannel::SpeakersChannel(orvane::Messenger& messenger) : _messenger(&messenger) {
    _messenger->setSyncHandler(channelName, [this](const orvane::MethodCall& call) { return handle(call); });
}

SpeakersChannel::~SpeakersChannel() {
    _messenger->removeHandler(channelName);
    if (_mutedByUs)
        setSpeakersMuted(false);
}

orvane::MethodReply SpeakersChannel::handle(const orvane::MethodCall& call) {
    if (call.method == "mute") {
        const bool changed = setSpeakersMuted(true);
        _mutedByUs = _mutedByUs || changed;
        return orvane::MethodReply::success(changed);
    }
    if (call.method == "unmute") {
        _mutedByUs = false;
        return orvane::MethodReply::success(setSpeakersMuted(false));
    }
    return orvane::MethodReply::notImplemented();
}

} // namespace velmora::win
