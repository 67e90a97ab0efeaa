#pragma once

// Strict JSON readers over nlohmann::ordered_json (member order is kept for
// the wire and the settings). A member that is missing or of the wrong type
// raises TypeError; an optional member may also be absent or null.

#include "base/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>

namespace velmora {

using Json = nlohmann::ordered_json;

namespace json {

// Parses UTF-8 text that must hold one JSON value / one JSON object; FormatError otherwise.
Json parse(const QByteArray& utf8);
Json parseObject(const QByteArray& utf8);
// Compact UTF-8 text, members in insertion order.
QByteArray dump(const Json& value);

inline std::string toStd(const QString& s) {
    return s.toStdString();
}
inline QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

const Json& member(const Json& object, const char* key); // TypeError when not an object or missing
bool has(const Json& object, const char* key);           // present and not null

QString string(const Json& object, const char* key);
std::optional<QString> optString(const Json& object, const char* key);
bool boolean(const Json& object, const char* key);
std::optional<bool> optBoolean(const Json& object, const char* key);
qint64 integer(const Json& object, const char* key); // a whole number (no fraction)
std::optional<qint64> optInteger(const Json& object, const char* key);
double number(const Json& object, const char* key); // any finite number
std::optional<double> optNumber(const Json& object, const char* key);
const Json& array(const Json& object, const char* key);
const Json& object(const Json& object, const char* key);
QStringList stringList(const Json& object, const char* key); // every element a string

// A JSON object from key/value pairs, in order: fields("type", "hello", "n", 1).
// (Brace-initialised JSON inside a co_await expression trips GCC 12's
// coroutine lowering, so messages built there go through this.)
inline void addFields(Json&) {}
template <typename V, typename... Rest> void addFields(Json& j, const char* key, V&& value, Rest&&... rest) {
    j[key] = Json(std::forward<V>(value));
    addFields(j, std::forward<Rest>(rest)...);
}
template <typename... A> Json fields(A&&... a) {
    Json j = Json::object();
    addFields(j, std::forward<A>(a)...);
    return j;
}

// Element readers for arrays.
QString asString(const Json& value, const char* what);
const Json& asObject(const Json& value, const char* what);

} // namespace json
} // namespace velmora
