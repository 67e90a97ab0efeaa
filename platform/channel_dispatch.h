#pragma once

// How the runner's handlers of both editions answer a channel: a table from
// method to handler, written against the declarations of runner_channels.h.
// The table reads the argument as the method declares it, so a handler gets
// a value of the right kind or is not called at all. Qt-free.

#include "orvane/channel_value.h"
#include "platform/runner_channels.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::channels {

class MethodTable {
public:
    // A method that takes no argument.
    template <Kind A, Kind R, typename Handler> MethodTable& on(const Method<A, R>& method, Handler handler) {
        static_assert(A == Kind::Null, "a method that takes an argument says what answers one of another kind");
        _add(method, [handler = std::move(handler)](const orvane::Value&) { return answer<R>(handler); });
        return *this;
    }

    // A method that takes an argument: the handler gets it read as its kind;
    // `otherwise` answers a call that carries another kind.
    template <Kind A, Kind R, typename Handler, typename Otherwise>
    MethodTable& on(const Method<A, R>& method, Handler handler, Otherwise otherwise) {
        static_assert(A != Kind::Null, "a method without argument has no other kind to answer");
        _add(method, [handler = std::move(handler), otherwise = std::move(otherwise)](const orvane::Value& argument) {
            if constexpr (A == Kind::List) {
                if (const orvane::Value::List* list = argument.toList())
                    return answer<R>([&] { return handler(*list); });
            } else if (auto value = read<A>(argument)) {
                return answer<R>([&] { return handler(*value); });
            }
            return answer<R>(otherwise);
        });
        return *this;
    }

    // Not implemented for a method the table does not hold.
    orvane::MethodReply handle(const orvane::MethodCall& call) const {
        for (const Route& route : _routes)
            if (route.name == call.method)
                return route.handle(call.argument);
        return orvane::MethodReply::notImplemented();
    }

private:
    using Handle = std::function<orvane::MethodReply(const orvane::Value&)>;
    struct Route {
        std::string_view name;
        Handle handle;
    };

    template <Kind A, Kind R> void _add(const Method<A, R>& method, Handle handle) {
        _routes.push_back({method.name, std::move(handle)});
    }

    template <Kind K> static auto read(const orvane::Value& v) {
        if constexpr (K == Kind::Bool)
            return v.toBool();
        else if constexpr (K == Kind::Integer)
            return v.toInteger();
        else if constexpr (K == Kind::Double)
            return v.toDouble();
        else
            return v.toText();
    }

    template <Kind R, typename F> static orvane::MethodReply answer(F&& produce) {
        if constexpr (R == Kind::Null) {
            produce();
            return orvane::MethodReply::success();
        } else {
            typename Carried<R>::type value = produce();
            return orvane::MethodReply::success(orvane::Value(std::move(value)));
        }
    }

    std::vector<Route> _routes;
};

// The speakers channel is the same in both editions over their own switch:
// `setMuted(true)` silences the speakers, and each answers whether it changed
// anything. What the channel muted is given back when it closes.
class SpeakersRoutes {
public:
    using Switch = std::function<bool(bool muted)>;

    explicit SpeakersRoutes(Switch setMuted) : _setMuted(std::move(setMuted)) {
        _table.on(speakers::mute, [this] {
            const bool changed = _setMuted(true);
            _mutedByUs = _mutedByUs || changed;
            return changed;
        });
        _table.on(speakers::unmute, [this] {
            _mutedByUs = false;
            return _setMuted(false);
        });
    }
    ~SpeakersRoutes() {
        if (_mutedByUs)
            _setMuted(false);
    }
    SpeakersRoutes(const SpeakersRoutes&) = delete;
    SpeakersRoutes& operator=(const SpeakersRoutes&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call) const { return _table.handle(call); }
    bool mutedByUs() const { return _mutedByUs; }

private:
    Switch _setMuted;
    bool _mutedByUs = false;
    MethodTable _table;
};

} // namespace velmora::channels
