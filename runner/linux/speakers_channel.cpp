#include "runner/linux/speakers_channel.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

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
        }) && pa_context_get_state(_context) == PA_CONTEXT_READY;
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

const char* const kDefaultSink = "@DEFAULT_SINK@";

std::optional<bool> readMuted(PulseConnection& pulse) {
    struct Result {
        std::optional<bool> muted;
    } result;
    auto onInfo = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol == 0 && info)
            static_cast<Result*>(user)->muted = info->mute != 0;
    };
    if (!pulse.finish(pa_context_get_sink_info_by_name(pulse.context(), kDefaultSink, onInfo, &result)))
        return std::nullopt;
    return result.muted;
}

} // namespace

std::optional<bool> defaultSinkMuted() {
    PulseConnection pulse;
    if (!pulse.ready())
        return std::nullopt;
    return readMuted(pulse);
}

bool setDefaultSinkMuted(bool muted) {
    PulseConnection pulse;
    if (!pulse.ready())
        return false;
    const std::optional<bool> before = readMuted(pulse);
    if (!before || *before == muted)
        return false;
    int success = 0;
    auto onDone = [](pa_context*, int ok, void* user) { *static_cast<int*>(user) = ok; };
    if (!pulse.finish(pa_context_set_sink_mute_by_name(pulse.context(), kDefaultSink, muted ? 1 : 0, onDone, &success)))
        return false;
    return success != 0;
}

LinuxSpeakersChannel::LinuxSpeakersChannel(orvane::Messenger& messenger) : _messenger(&messenger) {
    _messenger->setSyncHandler(channelName, [this](const orvane::MethodCall& call) { return handle(call); });
}

LinuxSpeakersChannel::~LinuxSpeakersChannel() {
    _messenger->removeHandler(channelName);
    if (_mutedByUs)
        setDefaultSinkMuted(false);
}

orvane::MethodReply LinuxSpeakersChannel::handle(const orvane::MethodCall& call) {
    if (call.method == "mute") {
        const bool changed = setDefaultSinkMuted(true);
        _mutedByUs = _mutedByUs || changed;
        return orvane::MethodReply::success(changed);
    }
    if (call.method == "unmute") {
        _mutedByUs = false;
        return orvane::MethodReply::success(setDefaultSinkMuted(false));
    }
    return orvane::MethodReply::notImplemented();
}

} // namespace velmora
