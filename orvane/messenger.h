#pragma once

// The engine's messenger: the runner registers one handler per channel name,
// the application sends calls to them. Free of Qt.

#include "orvane/channel_value.h"

#include <functional>
#include <map>
#include <string>

namespace orvane {

class Messenger {
public:
    using ReplySink = std::function<void(MethodReply)>;
    // A handler answers through the sink exactly once, now or later.
    using Handler = std::function<void(const MethodCall&, ReplySink)>;
    using SyncHandler = std::function<MethodReply(const MethodCall&)>;

    void setHandler(const std::string& channel, Handler handler);
    void setSyncHandler(const std::string& channel, SyncHandler handler);
    void removeHandler(const std::string& channel);
    bool hasHandler(const std::string& channel) const;

    // Delivers a call; a channel without a handler answers not implemented.
    // A handler that throws answers an error with code "handler_failed".
    void send(const std::string& channel, const MethodCall& call, ReplySink reply) const;

private:
    std::map<std::string, Handler> _handlers;
};

} // namespace orvane
