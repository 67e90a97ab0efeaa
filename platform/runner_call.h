#pragma once

// The app side's call of one declared runner method: the channel and the
// method name come from its declaration.

#include "orvane/method_channel.h"
#include "platform/runner_channels.h"

#include <qcoro/qcorotask.h>

#include <string>

namespace velmora {

template <channels::Kind A, channels::Kind R>
QCoro::Task<orvane::Value> callRunner(const orvane::Messenger& messenger, channels::Method<A, R> method,
                                      orvane::Value argument = {}) {
    orvane::MethodChannel channel(messenger, std::string(method.channel));
    co_return co_await channel.invokeMethod(std::string(method.name), std::move(argument));
}

} // namespace velmora
