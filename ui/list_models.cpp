#include "ui/list_models.h"

#include "base/async.h"
#include "core/app_controller.h"
#include "ui/formatting.h"

namespace velmora::ui {

DeviceListModel::DeviceListModel(AppController& controller, QObject* parent)
    : KeyedRows(parent), _controller(controller) {
    connect(&controller, &AppController::devicesChanged, this, &DeviceListModel::_follow);
    _follow();
}

void DeviceListModel::_follow() {
    const int before = rowCount();
    sync(_controller.devices(), [](const RemoteDevice& device) { return device.id; });
    if (rowCount() != before)
        emit countChanged();
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    const RemoteDevice* device = rowAt(index.row());
    if (!device)
        return {};
    switch (role) {
    case IdRole:
        return device->id;
    case NameRole:
    case Qt::DisplayRole:
        return device->name;
    case SubtitleRole:
        return deviceSubtitle(*device);
    case PhoneRole:
        return device->isAndroid();
    case OnlineRole:
        return device->online;
    case CanWakeRole:
        return canWake(*device);
    case EnabledRole:
        return deviceEnabled(*device);
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{IdRole, "deviceId"},   {NameRole, "name"},       {SubtitleRole, "subtitle"}, {PhoneRole, "phone"},
            {OnlineRole, "online"}, {CanWakeRole, "canWake"}, {EnabledRole, "reachable"}};
}

void DeviceListModel::activate(int row) {
    const RemoteDevice* device = rowAt(row);
    if (!device || !deviceEnabled(*device))
        return;
    if (device->online)
        _controller.connectToDevice(*device);
    else
        spawn(_controller.wakeDevice(*device), QStringLiteral("Allumage"));
}

void DeviceListModel::wake(int row) {
    if (const RemoteDevice* device = rowAt(row); device && canWake(*device))
        spawn(_controller.wakeDevice(*device), QStringLiteral("Allumage"));
}

void DeviceListModel::remove(int row) {
    if (const RemoteDevice* device = rowAt(row))
        spawn(_controller.removeDevice(*device), QStringLiteral("Appareils"));
}

void DeviceListModel::rename(int row, const QString& name) {
    const RemoteDevice* device = rowAt(row);
    if (device && !name.isEmpty() && name != device->name)
        spawn(_controller.renameDevice(device->id, name), QStringLiteral("Appareils"));
}

QString DeviceListModel::nameAt(int row) const {
    const RemoteDevice* device = rowAt(row);
    return device ? device->name : QString();
}

bool DeviceListModel::grantedAt(int row) const {
    const RemoteDevice* device = rowAt(row);
    return device && device->granted;
}

GrantListModel::GrantListModel(AppController& controller, QObject* parent)
    : KeyedRows(parent), _controller(controller) {
    connect(&controller, &AppController::grantsChanged, this, &GrantListModel::_follow);
    _follow();
}

void GrantListModel::_follow() {
    const int before = rowCount();
    sync(_controller.grants(), [](const Grant& grant) { return grant.accountId; });
    if (rowCount() != before)
        emit countChanged();
}

QVariant GrantListModel::data(const QModelIndex& index, int role) const {
    const Grant* grant = rowAt(index.row());
    if (!grant)
        return {};
    if (role == AccountIdRole)
        return grant->accountId;
    if (role == EmailRole || role == Qt::DisplayRole)
        return grant->email;
    return {};
}

QHash<int, QByteArray> GrantListModel::roleNames() const {
    return {{AccountIdRole, "accountId"}, {EmailRole, "email"}};
}

void GrantListModel::revoke(int row) {
    if (const Grant* grant = rowAt(row))
        _controller.revokeGrant(*grant);
}

} // namespace velmora::ui
