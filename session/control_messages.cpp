#include "session/control_messages.h"

#include "base/errors.h"

namespace velmora::control {

namespace {

Json jsonText(const QString& s) {
    return Json(s.toStdString());
}

struct PowerActionName {
    PowerAction action;
    std::string_view name;
};
constexpr PowerActionName powerActions[] = {
    {PowerAction::lock, "lock"},
    {PowerAction::restart, "restart"},
    {PowerAction::shutdown, "shutdown"},
};

} // namespace

QString powerActionName(PowerAction action) {
    for (const PowerActionName& p : powerActions)
        if (p.action == action)
            return QString::fromLatin1(p.name.data(), qsizetype(p.name.size()));
    return {};
}

PowerAction powerActionFromName(const QString& name) {
    const std::string text = name.toStdString();
    for (const PowerActionName& p : powerActions)
        if (p.name == text)
            return p.action;
    throw FormatError(QStringLiteral("action d’alimentation inconnue"));
}

UnlockRequest UnlockRequest::read(const Json& message) {
    return {json::string(message, "secret")};
}

ScreenRequest ScreenRequest::read(const Json& message) {
    return {json::string(message, "id")};
}

SwitchRequest SwitchRequest::read(const Json& message) {
    return {json::boolean(message, "on")};
}

PowerRequest PowerRequest::read(const Json& message) {
    return {powerActionFromName(json::string(message, "action"))};
}

ClipboardText ClipboardText::read(const Json& message) {
    return {json::string(message, "text")};
}

Json stateMembers(const HostState& state, std::optional<std::string_view> failed) {
    Json screens = Json::array();
    for (const ScreenEntry& s : state.screens)
        screens.push_back(json::fields("id", s.id.toStdString(), "name", s.name.toStdString()));
    Json m = Json::object();
    m["viewOnly"] = state.viewOnly;
    m["screens"] = std::move(screens);
    m["screen"] = state.screen ? jsonText(*state.screen) : Json(nullptr);
    m["privacy"] = state.privacy ? Json(*state.privacy) : Json(nullptr);
    m["blocked"] = state.blocked ? Json(*state.blocked) : Json(nullptr);
    m["power"] = state.power;
    m["clipboard"] = state.clipboard;
    m["locked"] = state.locked;
    m["unlock"] = state.unlockAvailable;
    m["secret"] = state.secretNeeded;
    if (failed)
        m["failed"] = std::string(*failed);
    return m;
}

std::optional<QString> readState(const Json& message, HostState& state) {
    state.viewOnly = json::boolean(message, "viewOnly");
    QList<ScreenEntry> screens;
    for (const Json& item : json::array(message, "screens")) {
        const Json& entry = json::asObject(item, "screens");
        screens.append(ScreenEntry{json::string(entry, "id"), json::string(entry, "name")});
    }
    state.screens = std::move(screens);
    state.screen = json::optString(message, "screen");
    state.privacy = json::optBoolean(message, "privacy");
    state.blocked = json::optBoolean(message, "blocked");
    state.power = json::boolean(message, "power");
    state.clipboard = json::boolean(message, "clipboard");
    auto isTrue = [&](const char* key) {
        auto it = message.find(key);
        return it != message.end() && it->is_boolean() && it->get<bool>();
    };
    auto isFalse = [&](const char* key) {
        auto it = message.find(key);
        return it != message.end() && it->is_boolean() && !it->get<bool>();
    };
    state.locked = isTrue("locked");
    state.unlockAvailable = isTrue("unlock");
    state.secretNeeded = !isFalse("secret");
    auto failed = message.find("failed");
    if (failed != message.end() && failed->is_string())
        return QString::fromStdString(failed->get<std::string>());
    return std::nullopt;
}

} // namespace velmora::control
