#include "orvane/channel_value.h"

namespace orvane {

std::optional<bool> Value::toBool() const {
    if (auto* b = std::get_if<bool>(&_v))
        return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::toInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&_v))
        return *i;
    return std::nullopt;
}

std::optional<double> Value::toDouble() const {
    if (auto* d = std::get_if<double>(&_v))
        return *d;
    if (auto* i = std::get_if<std::int64_t>(&_v))
        return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<std::string> Value::toText() const {
    if (auto* s = std::get_if<std::string>(&_v))
        return *s;
    return std::nullopt;
}

const Value::List* Value::toList() const {
    return std::get_if<List>(&_v);
}

} // namespace orvane
