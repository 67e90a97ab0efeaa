#pragma once

// The remote page's device menu: what the host said it offers (its screens,
// the privacy cover, input blocking, power actions) as entries whose checks
// follow the host's last state, and the confirmation of a power action.

#include "platform/host_types.h"
#include "session/control_messages.h"
#include "ui/remote_view.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

struct DeviceMenuEntry {
    enum class Kind { screen, privacy, blocked, separator, power };
    Kind kind;
    QString text;
    bool checkable = false;
    bool checked = false;
    QString value; // the screen's id, or the power action's name
    bool operator==(const DeviceMenuEntry&) const = default;
};

// The entries for the host's state and the remote's platform ("android",
// "linux", "windows"); none when the menu has nothing to offer.
QList<DeviceMenuEntry> deviceMenuEntries(const control::HostState& state, const QString& platform);
// The tool's icon: a hand held off while input is blocked, else the device.
QString deviceMenuIcon(const control::HostState& state, const QString& platform);

struct PowerConfirmation {
    QString title;
    QString text;
};
PowerConfirmation powerConfirmation(PowerAction action, bool unlockAvailable, const QString& platform);

class DeviceMenuModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::RemoteView* view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool offered READ offered NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    // Maps of kind ("screen", "privacy", "blocked", "separator", "power"),
    // text, checkable, checked and value.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)

public:
    explicit DeviceMenuModel(QObject* parent = nullptr);

    RemoteView* view() const { return _view; }
    void setView(RemoteView* view);
    bool offered() const;
    QString iconName() const;
    QVariantList entries() const;

    // Asks the host for an entry's effect; the checks change only when the
    // host's next state says so. A power entry asks for nothing here.
    Q_INVOKABLE void choose(int index);
    // The title and text of the question before a power action ("lock", "restart", "shutdown").
    Q_INVOKABLE QVariantMap confirmation(const QString& action) const;
    Q_INVOKABLE void runPowerAction(const QString& action);

signals:
    void viewChanged();
    void changed();

private:
    QList<DeviceMenuEntry> _read() const;
    // Tells the menu only when the entries or the icon differ, so an open
    // menu is not rebuilt under the pointer for every change of the page.
    void _refresh();

    QPointer<RemoteView> _view;
    QList<DeviceMenuEntry> _entries;
    QString _icon = QStringLiteral("pc-display");
};

} // namespace velmora::ui
