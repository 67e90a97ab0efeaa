#pragma once

// The application's side of a runner channel: calls are delivered on the
// event loop and awaited; an error reply or "not implemented" is raised.

#include "orvane/channel_value.h"
#include "orvane/messenger.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

namespace orvane {

// An error answered by the handler.
class ChannelError : public std::runtime_error {
public:
    ChannelError(std::string code, std::string message)
        : std::runtime_error(code + ": " + message), _code(std::move(code)), _message(std::move(message)) {}
    const std::string& code() const { return _code; }
    const std::string& message() const { return _message; }

private:
    std::string _code;
    std::string _message;
};

// The handler does not know the method (or no handler serves the channel).
class NotImplemented : public std::runtime_error {
public:
    NotImplemented(const std::string& channel, const std::string& method)
        : std::runtime_error("not implemented: " + channel + " " + method) {}
};

class MethodChannel {
public:
    MethodChannel(const Messenger& messenger, std::string name) : _messenger(&messenger), _name(std::move(name)) {}

    const std::string& name() const { return _name; }

    // Sends the call on the next turn of the event loop and waits for the reply.
    QCoro::Task<Value> invokeMethod(std::string method, Value argument = {}) const;

private:
    const Messenger* _messenger;
    std::string _name;
};

} // namespace orvane
