#include "session/input_event.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace velmora {

namespace {

constexpr std::array<std::string_view, 3> pointerActions{"down", "move", "up"};
constexpr std::array<std::string_view, 3> pointerButtons{"left", "right", "middle"};
constexpr std::array<std::string_view, 4> keyModifiers{"ctrl", "alt", "shift", "meta"};
constexpr std::array<std::string_view, 3> navActions{"back", "home", "recents"};

template <class Enum, std::size_t N>
std::string_view wireName(const std::array<std::string_view, N>& names, Enum value) {
    return names.at(static_cast<std::size_t>(value));
}

template <class Enum, std::size_t N> QString qName(const std::array<std::string_view, N>& names, Enum value) {
    std::string_view n = wireName(names, value);
    return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

// The enumeration value a JSON string names; none for anything else.
template <class Enum, std::size_t N>
std::optional<Enum> enumMember(const Json& object, const char* key, const std::array<std::string_view, N>& names) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return static_cast<Enum>(i);
    return std::nullopt;
}

std::optional<double> finiteNumber(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> unit(const Json& object, const char* key) {
    auto value = finiteNumber(object, key);
    if (!value)
        return std::nullopt;
    return std::clamp(*value, 0.0, 1.0);
}

std::optional<InputEvent> decodePointer(const Json& o) {
    auto action = enumMember<PointerAction>(o, "a", pointerActions);
    auto x = unit(o, "x");
    auto y = unit(o, "y");
    auto button = enumMember<PointerButton>(o, "b", pointerButtons);
    if (!action || !x || !y || !button)
        return std::nullopt;
    return PointerInput{*action, *x, *y, *button};
}

std::optional<InputEvent> decodeWheel(const Json& o) {
    auto delta = finiteNumber(o, "d");
    auto x = unit(o, "x");
    auto y = unit(o, "y");
    if (!delta || !x || !y)
        return std::nullopt;
    return WheelInput{*x, *y, std::clamp(*delta, -10.0, 10.0)};
}

std::optional<InputEvent> decodeText(const Json& o) {
    auto it = o.find("s");
    if (it == o.end() || !it->is_string())
        return std::nullopt;
    const std::string& utf8 = it->get_ref<const std::string&>();
    // Cheap bounds before converting: a code unit takes 1 to 3 bytes of UTF-8.
    if (utf8.empty() || utf8.size() > 2000 * 3)
        return std::nullopt;
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (text.isEmpty() || text.size() > 2000)
        return std::nullopt;
    return TextInputEvent{text};
}

std::optional<InputEvent> decodeKey(const Json& o) {
    auto it = o.find("k");
    if (it == o.end() || !it->is_string())
        return std::nullopt;
    const std::string& k = it->get_ref<const std::string&>();
    QString key = QString::fromUtf8(k.data(), static_cast<qsizetype>(k.size()));
    if (!isValidKeyName(key))
        return std::nullopt;
    KeyModifiers modifiers;
    auto m = o.find("m");
    if (m != o.end() && !m->is_null()) {
        if (!m->is_array())
            return std::nullopt;
        for (const Json& item : *m) {
            if (!item.is_string())
                return std::nullopt;
            const std::string& text = item.get_ref<const std::string&>();
            auto found = std::find(keyModifiers.begin(), keyModifiers.end(), text);
            if (found == keyModifiers.end())
                return std::nullopt;
            addModifier(modifiers, static_cast<KeyModifier>(found - keyModifiers.begin()));
        }
    }
    return KeyInput{key, modifiers};
}

std::optional<InputEvent> decodeNav(const Json& o) {
    auto action = enumMember<NavAction>(o, "a", navActions);
    if (!action)
        return std::nullopt;
    return NavInput{*action};
}

std::string std8(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

} // namespace

QString name(PointerAction value) {
    return qName(pointerActions, value);
}
QString name(PointerButton value) {
    return qName(pointerButtons, value);
}
QString name(KeyModifier value) {
    return qName(keyModifiers, value);
}
QString name(NavAction value) {
    return qName(navActions, value);
}

void addModifier(KeyModifiers& set, KeyModifier modifier) {
    if (!set.contains(modifier))
        set.append(modifier);
}

bool isValidKeyName(const QString& key) {
    auto lowerOrDigit = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    auto alnum = [&](QChar c) { return lowerOrDigit(c) || (c >= u'A' && c <= u'Z'); };
    if (key.size() == 1)
        return lowerOrDigit(key[0]);
    if (key.size() < 2 || key.size() > 16 || key[0] < u'a' || key[0] > u'z')
        return false;
    return std::all_of(key.begin() + 1, key.end(), alnum);
}

Json PointerInput::toJson() const {
    Json j = Json::object();
    j["t"] = "pointer";
    j["a"] = wireName(pointerActions, action);
    j["x"] = x;
    j["y"] = y;
    j["b"] = wireName(pointerButtons, button);
    return j;
}

Json WheelInput::toJson() const {
    Json j = Json::object();
    j["t"] = "wheel";
    j["x"] = x;
    j["y"] = y;
    j["d"] = delta;
    return j;
}

Json TextInputEvent::toJson() const {
    Json j = Json::object();
    j["t"] = "text";
    j["s"] = std8(text);
    return j;
}

Json KeyInput::toJson() const {
    Json j = Json::object();
    j["t"] = "key";
    j["k"] = std8(key);
    if (!modifiers.isEmpty()) {
        Json m = Json::array();
        for (KeyModifier modifier : modifiers)
            m.push_back(wireName(keyModifiers, modifier));
        j["m"] = std::move(m);
    }
    return j;
}

Json NavInput::toJson() const {
    Json j = Json::object();
    j["t"] = "nav";
    j["a"] = wireName(navActions, action);
    return j;
}

Json toJson(const InputEvent& event) {
    return std::visit([](const auto& record) { return record.toJson(); }, event);
}

QString encode(const InputEvent& event) {
    return QString::fromUtf8(json::dump(toJson(event)));
}

std::optional<InputEvent> decode(const QString& text) {
    try {
        QByteArray utf8 = text.toUtf8();
        Json o = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
        if (o.is_discarded() || !o.is_object())
            return std::nullopt;
        auto t = o.find("t");
        if (t == o.end() || !t->is_string())
            return std::nullopt;
        const std::string& type = t->get_ref<const std::string&>();
        if (type == "pointer")
            return decodePointer(o);
        if (type == "wheel")
            return decodeWheel(o);
        if (type == "text")
            return decodeText(o);
        if (type == "key")
            return decodeKey(o);
        if (type == "nav")
            return decodeNav(o);
        return std::nullopt;
    } catch (...) {
        // Whatever the peer sends, a bad message is only dropped.
        return std::nullopt;
    }
}

} // namespace velmora
