#pragma once

// Plain values carried by the engine's method channels, free of Qt so that
// the Win32 runner code can use them too.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

class Value {
public:
    using List = std::vector<Value>;
    enum class Kind { Null, Bool, Integer, Double, Text, List };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : _v(b) {}
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Value(I i) : _v(static_cast<std::int64_t>(i)) {}
    Value(double d) : _v(d) {}
    Value(std::string s) : _v(std::move(s)) {}
    Value(const char* s) : _v(std::string(s)) {}
    Value(List l) : _v(std::move(l)) {}

    Kind kind() const { return static_cast<Kind>(_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Typed reads: empty when the value is of another kind.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toDouble() const; // integers read as doubles too
    std::optional<std::string> toText() const;
    const List* toList() const;

    bool operator==(const Value& other) const { return _v == other._v; }
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, List> _v;
};

// One call on a channel: a method name and one value.
struct MethodCall {
    std::string method;
    Value argument;
};

// What a handler answers: a value, an error with code and message, or
// "not implemented" for a method it does not know.
class MethodReply {
public:
    enum class Kind { Success, Error, NotImplemented };

    static MethodReply success(Value v = {}) { return MethodReply(Kind::Success, std::move(v), {}, {}); }
    static MethodReply error(std::string code, std::string message = {}) {
        return MethodReply(Kind::Error, {}, std::move(code), std::move(message));
    }
    static MethodReply notImplemented() { return MethodReply(Kind::NotImplemented, {}, {}, {}); }

    Kind kind() const { return _kind; }
    const Value& value() const { return _value; }
    const std::string& errorCode() const { return _code; }
    const std::string& errorMessage() const { return _message; }

private:
    MethodReply(Kind k, Value v, std::string code, std::string message)
        : _kind(k), _value(std::move(v)), _code(std::move(code)), _message(std::move(message)) {}
    Kind _kind;
    Value _value;
    std::string _code;
    std::string _message;
};

} // namespace orvane
