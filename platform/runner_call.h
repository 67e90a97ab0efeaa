#pragma once

// The app side's call of one declared runner method: the channel, the method
// name and the argument's type come from its declaration.

#include "orvane/method_channel.h"
#include "platform/runner_channels.h"

#include <qcoro/qcorotask.h>

#include <string>

namespace velmora {

template <channels::Kind R>
QCoro::Task<orvane::Value> callRunner(const orvane::Messenger& messenger,
                                      channels::Method<channels::Kind::Null, R> method) {
    orvane::MethodChannel channel(messenger, std::string(method.channel));
    co_return co_await channel.invokeMethod(std::string(method.name));
}

template <channels::Kind A, channels::Kind R>
requires(A != channels::Kind::Null) QCoro::Task<orvane::Value> callRunner(
    const orvane::Messenger& messenger, channels::Method<A, R> method, typename channels::Carried<A>::type argument) {
    orvane::MethodChannel channel(messenger, std::string(method.channel));
    co_return co_await channel.invokeMethod(std::string(method.name), orvane::Value(std::move(argument)));
}

} // namespace velmora
