/*
 * Reads typed members out of JSON and answers a misfit with TypeError. The member readers go
 * through find, which treats a null member as absent: the optional readers then return nullopt,
 * and their required twins call them and turn nullopt into the error. Text enters through parse,
 * which raises FormatError instead, and leaves through dump. Readers that return a reference point
 * into the caller's JSON, which must outlive that reference.
 */
#include "base/json.h"

#include <cmath>

namespace velmora::json {

namespace {

[[noreturn]] void wrongType(const char* key, const char* expected) {
    // Passing both strings to one arg call fills the two places in a single pass, so a "%2" inside
    // the key is not taken for a placeholder.
    throw TypeError(
        QStringLiteral("membre « %1 » : %2 attendu").arg(QString::fromUtf8(key), QString::fromUtf8(expected)));
}

const Json* find(const Json& object, const char* key) {
    if (!object.is_object())
        throw TypeError(QStringLiteral("objet JSON attendu"));
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool isWhole(const Json& v) {
    if (v.is_number_integer())
        return true;
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A float counts as whole when it has no fraction: 3.0 passes, 3.5 does not. The limit
        // lies just under 2^63 (about 9.223e18), so the cast in wholeValue cannot overflow.
        return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18;
    }
    return false;
}

qint64 wholeValue(const Json& v) {
    // Unsigned comes first because is_number_integer is true for unsigned values too, and 2^63
    // read as signed would turn negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw TypeError(QStringLiteral("entier trop grand"));
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    return static_cast<qint64>(v.get<double>());
}

} // namespace

Json parse(const QByteArray& utf8) {
    // The last argument turns the library's exceptions off: malformed or empty input gives a
    // discarded value, reported below as FormatError.
    Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded())
        throw FormatError(QStringLiteral("JSON illisible"));
    return value;
}

Json parseObject(const QByteArray& utf8) {
    Json value = parse(utf8);
    if (!value.is_object())
        throw FormatError(QStringLiteral("objet JSON attendu"));
    return value;
}

QByteArray dump(const Json& value) {
    // With the replace handler, invalid UTF-8 inside a string becomes U+FFFD; the default handler
    // would throw.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

const Json& member(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v)
        wrongType(key, "valeur");
    return *v;
}

bool has(const Json& object, const char* key) {
    // find throws on a non-object, so testing first is what lets has answer false there.
    return object.is_object() && find(object, key) != nullptr;
}

QString string(const Json& object, const char* key) {
    auto v = optString(object, key);
    if (!v)
        wrongType(key, "texte");
    return *v;
}

std::optional<QString> optString(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongType(key, "texte");
    return fromStd(v->get_ref<const std::string&>());
}

bool boolean(const Json& object, const char* key) {
    auto v = optBoolean(object, key);
    if (!v)
        wrongType(key, "booléen");
    return *v;
}

std::optional<bool> optBoolean(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        wrongType(key, "booléen");
    return v->get<bool>();
}

qint64 integer(const Json& object, const char* key) {
    auto v = optInteger(object, key);
    if (!v)
        wrongType(key, "entier");
    return *v;
}

std::optional<qint64> optInteger(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!isWhole(*v))
        wrongType(key, "entier");
    return wholeValue(*v);
}

double number(const Json& object, const char* key) {
    auto v = optNumber(object, key);
    if (!v)
        wrongType(key, "nombre");
    return *v;
}

std::optional<double> optNumber(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number() || !std::isfinite(v->get<double>()))
        wrongType(key, "nombre");
    return v->get<double>();
}

const Json& array(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v || !v->is_array())
        wrongType(key, "liste");
    return *v;
}

const Json& object(const Json& obj, const char* key) {
    const Json* v = find(obj, key);
    if (!v || !v->is_object())
        wrongType(key, "objet");
    return *v;
}

QStringList stringList(const Json& object, const char* key) {
    QStringList out;
    for (const Json& item : array(object, key)) {
        // One element of another type rejects the whole list; an empty list gives an empty result.
        if (!item.is_string())
            wrongType(key, "liste de textes");
        out << fromStd(item.get_ref<const std::string&>());
    }
    return out;
}

// An array element has no key of its own, so what serves only to name the value in the error.
QString asString(const Json& value, const char* what) {
    if (!value.is_string())
        wrongType(what, "texte");
    return fromStd(value.get_ref<const std::string&>());
}

const Json& asObject(const Json& value, const char* what) {
    if (!value.is_object())
        wrongType(what, "objet");
    return value;
}

} // namespace velmora::json
