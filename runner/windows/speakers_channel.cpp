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
    _messenger->setSyncHandler(std::string(channels::speakers::channel),
                               [this](const orvane::MethodCall& call) { return handle(call); });
}

// The handler goes first; the routes then give back what this channel muted.
SpeakersChannel::~SpeakersChannel() {
    _messenger->removeHandler(std::string(channels::speakers::channel));
}

} // namespace velmora::win
