#pragma once

// The desktop's light or dark preference, read from the freedesktop
// appearance setting `color-scheme` through the desktop portal and followed
// while the program runs. No portal, or no preference: light.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

class ColorScheme : public QObject {
    Q_OBJECT
public:
    explicit ColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    bool dark() const { return _dark; }
    // Called each time the preference changes.
    void onChanged(std::function<void(bool dark)> listener) { _listener = std::move(listener); }

    // The portal's value: 1 prefers dark, 2 light, 0 none.
    static bool isDark(const QVariant& value);

private slots:
    void _onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void _set(bool dark);

    QDBusConnection _bus;
    bool _dark = false;
    std::function<void(bool)> _listener;
};

} // namespace velmora
