/*
 * Keeps an editable copy of the settings for a dialog and writes back what was changed. Setting
 * the controller fills the copy from the stored settings at once, then asks the host platform for
 * what only it knows, and each answer arrives later through `changed`. `_save` works on a snapshot
 * of the choices and compares it with the values first read, so the startup and unlock switches
 * reach the platform only when they differ.
 */
#include "ui/settings_form.h"

#include "base/async.h"
#include "core/app_controller.h"
#include "core/server_address.h"
#include "core/settings.h"
#include "platform/host_platform.h"
#include "ui/edition_texts.h"

namespace velmora::ui {

SettingsForm::SettingsForm(QObject* parent) : QObject(parent) {}

QObject* SettingsForm::controllerObject() const {
    return _controller;
}

void SettingsForm::setController(QObject* object) {
    _controller = qobject_cast<AppController*>(object);
    if (!_controller)
        return;
    const Settings& settings = _controller->settings();
    _name = settings.deviceName();
    _server = settings.server().toString();
    _autoAccept = settings.autoAccept();
    // Anything but "0" counts as on, an unset value included.
    _stayOnline = settings.value(QStringLiteral("stayOnline")) != QStringLiteral("0");
    _hasSecret = settings.unlockSecret().has_value();
    emit changed();
    spawn(_ask(), QStringLiteral("Réglages"));
}

// The three questions go out at once; each answer shows when it comes.
QCoro::Task<> SettingsForm::_ask() {
    HostPlatform& host = _controller->hostPlatform();
    const QPointer<SettingsForm> self(this);
    // The host and the form are passed as parameters because the coroutine outlives this lambda
    // object. The form is checked after each wait, as it may be gone by then.
    spawn([](HostPlatform& host, QPointer<SettingsForm> self) -> QCoro::Task<> {
        const bool on = co_await host.opensAtStartup();
        if (self) {
            // Until this is set the switch counts as unknown, and `_save` leaves the startup
            // setting alone.
            self->_startupBefore = on;
            self->_startup = on;
            emit self->changed();
        }
    }(host, self));
    spawn([](HostPlatform& host, QPointer<SettingsForm> self) -> QCoro::Task<> {
        const bool installed = co_await host.unlockInstalled();
        if (self) {
            self->_unlockBefore = installed;
            self->_unlock = installed;
            emit self->changed();
        }
    }(host, self));
    const bool allowed = co_await host.canOpenInBackground();
    if (self) {
        self->_backgroundBlocked = !allowed;
        emit self->changed();
    }
}

bool SettingsForm::signedIn() const {
    return _controller && _controller->settings().token().has_value();
}

bool SettingsForm::secretRefused() const {
    return _hasSecret && _controller && _controller->settings().unlockSecretRefused();
}

bool SettingsForm::showsSecretEntry() const {
    return signedIn() && (!_unlockBefore || _unlock);
}

QString SettingsForm::startupSubtitle() const {
    return editionText("startupSubtitle", _controller ? _controller->hostPlatform().platformName() : QString());
}

QString SettingsForm::unlockSubtitle() const {
    return editionText("unlockSubtitle", _controller ? _controller->hostPlatform().platformName() : QString());
}

void SettingsForm::eraseSecret() {
    // Only the form's flag changes here; `_save` reads it as the wish to erase.
    _hasSecret = false;
    emit changed();
}

void SettingsForm::checkUpdate() {
    if (_controller)
        spawn(_controller->checkUpdate(true), QStringLiteral("Mise à jour"));
}

void SettingsForm::openBackgroundSettings() {
    if (_controller)
        spawn(_controller->hostPlatform().openBackgroundSettings(), QStringLiteral("Réglages"));
}

QCoro::QmlTask SettingsForm::save(const QString& name, const QString& server, const QString& secret) {
    return _save(name, server, secret);
}

// The texts are taken by value: references from `save` could dangle once the coroutine is
// suspended.
QCoro::Task<bool> SettingsForm::_save(QString nameText, QString serverText, QString secret) {
    if (!_controller)
        co_return false;
    const std::optional<QUrl> address = parseServerAddress(serverText);
    // Checked before anything is written, so a refused address leaves all settings as they were.
    if (!address) {
        _serverError = QStringLiteral("Utilisez une adresse https:// (http:// est réservé au réseau local).");
        emit changed();
        co_return false;
    }
    // The choices as they are now: the dialog closes once saving begins.
    const QPointer<AppController> controller = _controller;
    Settings& settings = controller->settings();
    HostPlatform& host = controller->hostPlatform();
    // From here on only locals are read, so the form may be destroyed during any of the waits
    // below.
    const bool autoAccept = _autoAccept, stayOnline = _stayOnline, startup = _startup, unlock = _unlock;
    const std::optional<bool> startupBefore = _startupBefore, unlockBefore = _unlockBefore;
    const bool erase = !_hasSecret;
    // A blank name keeps the current one.
    const QString name = nameText.trimmed().isEmpty() ? settings.deviceName() : nameText.trimmed();
    try {
        co_await controller->updateSettings(autoAccept, name, *address);
        // The wait may have outlasted the controller, and `settings` and `host` are references
        // obtained from it.
        if (!controller)
            co_return true;
        // Without a known earlier value, `startup` is just its default and not a choice. If it was
        // on and is now off, the platform is told; if it is still on, nothing is called.
        if (startupBefore && startup != *startupBefore)
            co_await host.setOpensAtStartup(startup);
        if (stayOnline != settings.stayOnline()) {
            co_await settings.setStayOnline(stayOnline);
            co_await host.setStayOnline(stayOnline);
        }
        // A newly typed secret wins over an erasure. `erase` is also true when there never was a
        // secret, hence the look at the stored one.
        if (!secret.isEmpty())
            co_await settings.setUnlockSecret(secret);
        else if (erase && settings.unlockSecret())
            co_await settings.setUnlockSecret(std::nullopt);
        if (unlockBefore && unlock != *unlockBefore)
            co_await host.setUnlockInstalled(unlock);
    } catch (...) {
        // A failing step skips those after it, while the earlier ones stay applied. The failure is
        // logged and the answer is still true, so the dialog closes.
        logFailure(QStringLiteral("Réglages"), std::current_exception());
    }
    co_return true;
}

} // namespace velmora::ui
