#include "orvane/messenger.h"

#include <exception>
#include <memory>

namespace orvane {

void Messenger::setHandler(const std::string& channel, Handler handler) {
    if (handler)
        _handlers[channel] = std::move(handler);
    else
        _handlers.erase(channel);
}

void Messenger::setSyncHandler(const std::string& channel, SyncHandler handler) {
    if (!handler) {
        _handlers.erase(channel);
        return;
    }
    _handlers[channel] = [h = std::move(handler)](const MethodCall& call, ReplySink reply) { reply(h(call)); };
}

void Messenger::removeHandler(const std::string& channel) {
    _handlers.erase(channel);
}

bool Messenger::hasHandler(const std::string& channel) const {
    return _handlers.count(channel) != 0;
}

void Messenger::send(const std::string& channel, const MethodCall& call, ReplySink reply) const {
    auto it = _handlers.find(channel);
    if (it == _handlers.end()) {
        reply(MethodReply::notImplemented());
        return;
    }
    // Copy the handler: it may replace itself while it runs.
    Handler handler = it->second;
    auto answered = std::make_shared<bool>(false);
    ReplySink once = [answered, reply](MethodReply r) {
        if (*answered)
            return;
        *answered = true;
        reply(std::move(r));
    };
    try {
        handler(call, once);
    } catch (const std::exception& e) {
        once(MethodReply::error("handler_failed", e.what()));
    } catch (...) {
        once(MethodReply::error("handler_failed"));
    }
}

} // namespace orvane
