#include "runner/linux/color_scheme.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace velmora {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr int kTimeoutMs = 1000;

// The portal wraps the value in as many variants as its version likes.
QVariant unwrap(QVariant value) {
    for (int depth = 0; depth < 4; ++depth) {
        if (value.userType() == qMetaTypeId<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>())
            value = qdbus_cast<QDBusVariant>(value.value<QDBusArgument>()).variant();
        else
            break;
    }
    return value;
}
} // namespace

ColorScheme::ColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), _bus(std::move(bus)) {
    qRegisterMetaType<QDBusVariant>(); // the change signal carries one
    if (!_bus.isConnected())
        return;
    _bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(_onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    const QDBusMessage reply = _bus.call(read, QDBus::Block, kTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        _dark = isDark(reply.arguments().constFirst());
}

bool ColorScheme::isDark(const QVariant& value) {
    const QVariant inner = unwrap(value);
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    return ok && scheme == 1;
}

void ColorScheme::_onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (nameSpace == kNamespace && key == kKey)
        _set(isDark(value.variant()));
}

void ColorScheme::_set(bool dark) {
    if (dark == _dark)
        return;
    _dark = dark;
    if (_listener)
        _listener(dark);
}

} // namespace velmora
