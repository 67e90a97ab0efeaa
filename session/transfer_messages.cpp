#include "session/transfer_messages.h"

#include "base/errors.h"

namespace velmora::transfer {

std::optional<std::string> typeOf(const Json& message) {
    auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return std::nullopt;
    return type->get<std::string>();
}

Reply Reply::read(const Json& message) {
    try {
        return Reply{json::optInteger(message, "id")};
    } catch (const TypeError&) {
        return Reply{std::nullopt};
    }
}

Received Received::read(const Json& message) {
    Received r{Reply::read(message).id, std::nullopt};
    auto size = message.find("size");
    if (size != message.end() && size->is_number_integer())
        r.size = size->get<qint64>();
    return r;
}

Start Start::read(const Json& message) {
    Start s{fileId(message), {}, std::nullopt};
    s.name = json::string(message, "name");
    s.size = json::optInteger(message, "size");
    return s;
}

End End::read(const Json& message) {
    End e{fileId(message), 0};
    e.size = json::integer(message, "size");
    return e;
}

qint64 fileId(const Json& message) {
    return json::integer(message, "id");
}

} // namespace velmora::transfer
