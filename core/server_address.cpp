#include "core/server_address.h"

#include <QStringList>

namespace velmora {

namespace {

// The host as the user wrote it. QUrl rewrites short or hexadecimal IPv4
// forms ("10.1" becomes "10.0.0.1"), and the local-network rule is about the
// written form.
QString writtenHost(const QString& text) {
    qsizetype start = text.indexOf(QLatin1String("://"));
    if (start < 0)
        return {};
    start += 3;
    qsizetype end = start;
    while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
        ++end;
    QString authority = text.mid(start, end - start);
    qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    if (authority.startsWith(u'['))
        return authority.toLower(); // IPv6: never local
    qsizetype colon = authority.indexOf(u':');
    if (colon >= 0)
        authority.truncate(colon);
    return authority.toLower();
}

} // namespace

bool _isLocal(const QString& host) {
    if (host == QLatin1String("localhost"))
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        numbers[i] = part.toInt();
        if (numbers[i] > 255)
            return false;
    }
    return numbers[0] == 10 || numbers[0] == 127 || (numbers[0] == 192 && numbers[1] == 168) ||
           (numbers[0] == 172 && numbers[1] >= 16 && numbers[1] <= 31);
}

std::optional<QUrl> parseServerAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http")) {
        // The written host must be local and be what QUrl will connect to.
        const QString written = writtenHost(trimmed);
        if (!_isLocal(written) || written != url.host())
            return std::nullopt;
    } else if (scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    QUrl address;
    address.setScheme(scheme);
    address.setHost(url.host());
    if (url.port() != -1)
        address.setPort(url.port());
    return address;
}

} // namespace velmora
