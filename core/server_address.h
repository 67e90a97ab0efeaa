#pragma once

// The rules a server address must pass: https anywhere, plain http only on
// the local network.

#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// Trims and parses the text; answers scheme, host and the written port only,
// or none when the address is refused.
std::optional<QUrl> parseServerAddress(const QString& text);

// "localhost", or a dotted IPv4 address in 10/8, 127/8, 192.168/16 or 172.16/12.
bool _isLocal(const QString& host);

} // namespace velmora
