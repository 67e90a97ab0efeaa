#include "runner/linux/speakers_channel.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr auto kTimeout = std::chrono::seconds(3);

// One short-lived connection to the sound server, driven until a step is done.
class PulseConnection {
public:
    PulseConnection() {
        _loop = pa_mainloop_new();
        if (!_loop)
            return;
        _context = pa_context_new(pa_mainloop_get_api(_loop), "Velmora");
        if (!_context || pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        _ready = runUntil([this] {
                     const pa_context_state_t s = pa_context_get_state(_context);
                     return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                 }) &&
                 pa_context_get_state(_context) == PA_CONTEXT_READY;
    }
    ~PulseConnection() {
        if (_context) {
            pa_context_disconnect(_context);
            pa_context_unref(_context);
        }
        if (_loop)
            pa_mainloop_free(_loop);
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    bool ready() const { return _ready; }
    pa_context* context() const { return _context; }

    // Drives the loop until done() or the time runs out; false on time-out or lost connection.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            if (pa_mainloop_prepare(_loop, 50 * 1000) < 0 || pa_mainloop_poll(_loop) < 0 ||
                pa_mainloop_dispatch(_loop) < 0)
                return false;
        }
        return true;
    }
    // Waits for an operation; false when it did not complete.
    bool finish(pa_operation* op) {
        if (!op)
            return false;
        const bool ok = runUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }) &&
                        pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (!ok)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    pa_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    bool _ready = false;
};

// While a session sends the sound, the local speakers play nothing, but what
// applications play must still reach the capture. A muted PulseAudio sink
// silences its monitor too (software mute), so the sound is not muted: it is
// led into a silent sink of ours, whose monitor the capture records, and led
// back afterwards. The silent sink names the sink it stands in for, so a run
// after a crash can still lead everything back.
const char* const kSilentSink = "velmora_silence";
const char* const kRestoreProperty = "velmora.restore";

struct SinkInfo {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t monitor = PA_INVALID_INDEX;
    uint32_t module = PA_INVALID_INDEX;
    bool muted = false;
    std::string name;
    std::string restore;
};

std::optional<SinkInfo> sinkInfo(PulseConnection& pulse, const std::string& name) {
    struct Result {
        std::optional<SinkInfo> sink;
    } result;
    auto onInfo = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol != 0 || !info)
            return;
        SinkInfo sink;
        sink.index = info->index;
        sink.monitor = info->monitor_source;
        sink.module = info->owner_module;
        sink.muted = info->mute != 0;
        sink.name = info->name ? info->name : "";
        if (const char* restore = pa_proplist_gets(info->proplist, kRestoreProperty))
            sink.restore = restore;
        static_cast<Result*>(user)->sink = sink;
    };
    if (!pulse.finish(pa_context_get_sink_info_by_name(pulse.context(), name.c_str(), onInfo, &result)))
        return std::nullopt;
    return result.sink;
}

std::optional<std::string> defaultSinkName(PulseConnection& pulse) {
    struct Result {
        std::optional<std::string> name;
    } result;
    auto onInfo = [](pa_context*, const pa_server_info* info, void* user) {
        if (info && info->default_sink_name)
            static_cast<Result*>(user)->name = info->default_sink_name;
    };
    if (!pulse.finish(pa_context_get_server_info(pulse.context(), onInfo, &result)))
        return std::nullopt;
    return result.name;
}

void onSuccess(pa_context*, int ok, void* user) {
    *static_cast<int*>(user) = ok;
}

// Moves every playing stream of one sink, and every recording of its
// monitor, to another sink and its monitor.
void moveStreams(PulseConnection& pulse, const SinkInfo& from, const SinkInfo& to) {
    std::vector<uint32_t> inputs, outputs;
    auto onInput = [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
        auto* self = static_cast<std::pair<const SinkInfo*, std::vector<uint32_t>*>*>(user);
        if (eol == 0 && info && info->sink == self->first->index)
            self->second->push_back(info->index);
    };
    auto onOutput = [](pa_context*, const pa_source_output_info* info, int eol, void* user) {
        auto* self = static_cast<std::pair<const SinkInfo*, std::vector<uint32_t>*>*>(user);
        if (eol == 0 && info && info->source == self->first->monitor)
            self->second->push_back(info->index);
    };
    std::pair<const SinkInfo*, std::vector<uint32_t>*> in{&from, &inputs}, out{&from, &outputs};
    pulse.finish(pa_context_get_sink_input_info_list(pulse.context(), onInput, &in));
    pulse.finish(pa_context_get_source_output_info_list(pulse.context(), onOutput, &out));
    // A stream that ended meanwhile cannot move, and need not.
    int ok = 0;
    for (uint32_t input : inputs)
        pulse.finish(pa_context_move_sink_input_by_index(pulse.context(), input, to.index, onSuccess, &ok));
    for (uint32_t output : outputs)
        pulse.finish(pa_context_move_source_output_by_index(pulse.context(), output, to.monitor, onSuccess, &ok));
}

// Leads the default sink's sound into the silent sink; true when this call did.
bool silence(PulseConnection& pulse) {
    const std::optional<std::string> current = defaultSinkName(pulse);
    if (!current || *current == kSilentSink)
        return false;
    const std::optional<SinkInfo> speakers = sinkInfo(pulse, *current);
    if (!speakers || speakers->muted)
        return false; // already silent: the user's choice stays
    struct Loaded {
        uint32_t index = PA_INVALID_INDEX;
    } loaded;
    auto onLoaded = [](pa_context*, uint32_t index, void* user) { static_cast<Loaded*>(user)->index = index; };
    const std::string arguments = std::string("sink_name=") + kSilentSink + " rate=48000 channels=2 sink_properties='" +
                                  kRestoreProperty + "=\"" + *current + "\" device.description=\"Velmora\"'";
    if (!pulse.finish(
            pa_context_load_module(pulse.context(), "module-null-sink", arguments.c_str(), onLoaded, &loaded)) ||
        loaded.index == PA_INVALID_INDEX)
        return false;
    const std::optional<SinkInfo> silent = sinkInfo(pulse, kSilentSink);
    int ok = 0;
    if (!silent || !pulse.finish(pa_context_set_default_sink(pulse.context(), kSilentSink, onSuccess, &ok)) ||
        ok == 0) {
        pulse.finish(pa_context_unload_module(pulse.context(), loaded.index, onSuccess, &ok));
        return false;
    }
    moveStreams(pulse, *speakers, *silent);
    return true;
}

// Leads the sound back to the sink the silent one stood in for; true when
// there was a silent sink.
bool restore(PulseConnection& pulse) {
    const std::optional<SinkInfo> silent = sinkInfo(pulse, kSilentSink);
    if (!silent)
        return false;
    std::optional<SinkInfo> speakers = silent->restore.empty() ? std::nullopt : sinkInfo(pulse, silent->restore);
    int ok = 0;
    if (speakers) {
        pulse.finish(pa_context_set_default_sink(pulse.context(), speakers->name.c_str(), onSuccess, &ok));
        moveStreams(pulse, *silent, *speakers);
    }
    // Whatever is left moves to the new default when the module goes.
    pulse.finish(pa_context_unload_module(pulse.context(), silent->module, onSuccess, &ok));
    return true;
}

} // namespace

std::optional<bool> speakersSilenced() {
    PulseConnection pulse;
    if (!pulse.ready())
        return std::nullopt;
    const std::optional<std::string> current = defaultSinkName(pulse);
    if (!current)
        return std::nullopt;
    if (*current == kSilentSink)
        return true;
    const std::optional<SinkInfo> speakers = sinkInfo(pulse, *current);
    if (!speakers)
        return std::nullopt;
    return speakers->muted;
}

bool setSpeakersSilenced(bool silenced) {
    PulseConnection pulse;
    if (!pulse.ready())
        return false;
    return silenced ? silence(pulse) : restore(pulse);
}

LinuxSpeakersChannel::LinuxSpeakersChannel(orvane::Messenger& messenger) : _messenger(&messenger) {
    _messenger->setSyncHandler(std::string(channels::speakers::channel),
                               [this](const orvane::MethodCall& call) { return handle(call); });
}

// The handler goes first; the routes then give back what this channel muted.
LinuxSpeakersChannel::~LinuxSpeakersChannel() {
    _messenger->removeHandler(std::string(channels::speakers::channel));
}

} // namespace velmora
