#include "ui/device_menu.h"

#include "base/async.h"
#include "session/session_controls.h"
#include "ui/edition_texts.h"
#include "ui/remote_view.h"

namespace velmora::ui {

namespace {

bool isPhone(const QString& platform) {
    return platform == QLatin1String("android");
}

bool isLinuxPc(const QString& platform) {
    return platform == QLatin1String("linux");
}

// What the host last said it offers.
control::HostState offerOf(const SessionControls& controls) {
    control::HostState state;
    state.screens = controls.screens();
    state.screen = controls.screen();
    state.privacy = controls.privacy();
    state.blocked = controls.blocked();
    state.power = controls.power();
    return state;
}

QString kindName(DeviceMenuEntry::Kind kind) {
    switch (kind) {
    case DeviceMenuEntry::Kind::screen:
        return QStringLiteral("screen");
    case DeviceMenuEntry::Kind::privacy:
        return QStringLiteral("privacy");
    case DeviceMenuEntry::Kind::blocked:
        return QStringLiteral("blocked");
    case DeviceMenuEntry::Kind::separator:
        return QStringLiteral("separator");
    case DeviceMenuEntry::Kind::power:
        return QStringLiteral("power");
    }
    return {};
}

} // namespace

QList<DeviceMenuEntry> deviceMenuEntries(const control::HostState& state, const QString& platform) {
    using Kind = DeviceMenuEntry::Kind;
    QList<DeviceMenuEntry> entries;
    if (state.screens.size() >= 2)
        for (const ScreenEntry& screen : state.screens)
            entries << DeviceMenuEntry{Kind::screen, screen.name, true, state.screen == screen.id, screen.id};
    if (state.privacy)
        entries << DeviceMenuEntry{Kind::privacy, QStringLiteral("Masquer l’écran du PC"), true, *state.privacy, {}};
    if (state.blocked)
        entries << DeviceMenuEntry{Kind::blocked,
                                   isPhone(platform) ? QStringLiteral("Bloquer l’écran tactile sur place")
                                                     : QStringLiteral("Bloquer le clavier et la souris sur place"),
                                   true,
                                   *state.blocked,
                                   {}};
    if (state.power) {
        entries << DeviceMenuEntry{Kind::separator, {}, false, false, {}};
        if (!isLinuxPc(platform))
            entries << DeviceMenuEntry{Kind::power, QStringLiteral("Verrouiller"), false, false,
                                       control::powerActionName(PowerAction::lock)};
        entries << DeviceMenuEntry{Kind::power, QStringLiteral("Redémarrer"), false, false,
                                   control::powerActionName(PowerAction::restart)};
        entries << DeviceMenuEntry{Kind::power, QStringLiteral("Éteindre"), false, false,
                                   control::powerActionName(PowerAction::shutdown)};
    }
    return entries;
}

QString deviceMenuIcon(const control::HostState& state, const QString& platform) {
    if (state.blocked.value_or(false))
        return QStringLiteral("slash-circle");
    return isPhone(platform) ? QStringLiteral("phone") : QStringLiteral("pc-display");
}

PowerConfirmation powerConfirmation(PowerAction action, bool unlockAvailable, const QString& platform) {
    switch (action) {
    case PowerAction::lock:
        return {QStringLiteral("Verrouiller le PC ?"),
                unlockAvailable ? QStringLiteral("Pour le contrôler de nouveau, il faudra saisir son code PIN ou son "
                                                 "mot de passe.")
                                : QStringLiteral("Vous ne pourrez plus le contrôler à distance tant que quelqu’un ne "
                                                 "l’aura pas déverrouillé sur place.")};
    case PowerAction::restart:
        return {QStringLiteral("Redémarrer le PC ?"), editionText("restartConfirmation", platform)};
    case PowerAction::shutdown:
        return {QStringLiteral("Éteindre le PC ?"),
                QStringLiteral("La session sera coupée. Un document non enregistré peut empêcher l’arrêt.")};
    }
    return {};
}

DeviceMenuModel::DeviceMenuModel(QObject* parent) : QObject(parent) {}

void DeviceMenuModel::setView(RemoteView* view) {
    if (view == _view)
        return;
    if (_view)
        disconnect(_view, nullptr, this, nullptr);
    _view = view;
    if (_view)
        connect(_view, &RemoteView::stateChanged, this, &DeviceMenuModel::_refresh);
    emit viewChanged();
    _refresh();
}

QList<DeviceMenuEntry> DeviceMenuModel::_read() const {
    SessionControls* controls = _view ? _view->controls() : nullptr;
    if (!controls || controls->viewOnly())
        return {};
    return deviceMenuEntries(offerOf(*controls), _view->remotePlatform());
}

void DeviceMenuModel::_refresh() {
    SessionControls* controls = _view ? _view->controls() : nullptr;
    QList<DeviceMenuEntry> entries = _read();
    QString icon =
        controls ? deviceMenuIcon(offerOf(*controls), _view->remotePlatform()) : QStringLiteral("pc-display");
    if (entries == _entries && icon == _icon)
        return;
    _entries = std::move(entries);
    _icon = std::move(icon);
    emit changed();
}

bool DeviceMenuModel::offered() const {
    return !_entries.isEmpty();
}

QString DeviceMenuModel::iconName() const {
    return _icon;
}

QVariantList DeviceMenuModel::entries() const {
    QVariantList list;
    for (const DeviceMenuEntry& entry : _entries)
        list << QVariantMap{{QStringLiteral("kind"), kindName(entry.kind)},
                            {QStringLiteral("text"), entry.text},
                            {QStringLiteral("checkable"), entry.checkable},
                            {QStringLiteral("checked"), entry.checked},
                            {QStringLiteral("value"), entry.value}};
    return list;
}

void DeviceMenuModel::choose(int index) {
    SessionControls* controls = _view ? _view->controls() : nullptr;
    if (!controls || index < 0 || index >= _entries.size())
        return;
    const DeviceMenuEntry entry = _entries[index];
    switch (entry.kind) {
    case DeviceMenuEntry::Kind::screen:
        spawn(controls->selectScreen(entry.value), QStringLiteral("Session"));
        break;
    case DeviceMenuEntry::Kind::privacy:
        spawn(controls->setPrivacy(!entry.checked), QStringLiteral("Session"));
        break;
    case DeviceMenuEntry::Kind::blocked:
        spawn(controls->setBlocked(!entry.checked), QStringLiteral("Session"));
        break;
    case DeviceMenuEntry::Kind::separator:
    case DeviceMenuEntry::Kind::power:
        break;
    }
}

QVariantMap DeviceMenuModel::confirmation(const QString& action) const {
    SessionControls* controls = _view ? _view->controls() : nullptr;
    const PowerConfirmation question =
        powerConfirmation(control::powerActionFromName(action), controls && controls->unlockAvailable(),
                          _view ? _view->remotePlatform() : QString());
    return {{QStringLiteral("title"), question.title}, {QStringLiteral("text"), question.text}};
}

void DeviceMenuModel::runPowerAction(const QString& action) {
    SessionControls* controls = _view ? _view->controls() : nullptr;
    if (controls && controls->power())
        spawn(controls->runPowerAction(control::powerActionFromName(action)), QStringLiteral("Session"));
}

} // namespace velmora::ui
