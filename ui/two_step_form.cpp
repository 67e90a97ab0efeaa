/*
 * Runs the dialog's requests to the controller as coroutines, one at a time. Loading and
 * submitting both pass through one guard, which holds the busy flag, clears the old error and
 * turns exceptions into text or a log entry. A load has to succeed before a submit does anything,
 * since its answer decides between turning off and on. A step may outlive the form, so members are
 * touched after a wait only once that is checked.
 */
#include "ui/two_step_form.h"

#include "base/async.h"
#include "base/errors.h"
#include "core/app_controller.h"
#include "ui/formatting.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora::ui {

TwoStepForm::TwoStepForm(QObject* parent) : QObject(parent) {}

QObject* TwoStepForm::controllerObject() const {
    return _controller;
}

void TwoStepForm::setController(QObject* controller) {
    // An object of another type casts to null, and _guarded() then refuses to start.
    _controller = qobject_cast<AppController*>(controller);
    emit changed();
}

QString TwoStepForm::key() const {
    return formatKey(_secret);
}

void TwoStepForm::copyKey() const {
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(_secret);
}

QCoro::Task<bool> TwoStepForm::_guarded(std::function<QCoro::Task<bool>()> step) {
    if (_busy || !_controller)
        co_return false;
    _busy = true;
    _error.clear();
    emit changed();
    const Alive alive(this);
    bool result = false;
    try {
        result = co_await step();
    } catch (const AppException& e) {
        if (alive)
            _error = e.message();
    } catch (...) {
        logFailure(QStringLiteral("Deuxième code"), std::current_exception());
    }
    if (!alive)
        co_return false;
    _busy = false;
    // Also publishes what the step stored, which sends no signal itself.
    emit changed();
    co_return result;
}

void TwoStepForm::load() {
    spawn(_guarded([this] { return _load(); }), QStringLiteral("Deuxième code"));
}

QCoro::Task<bool> TwoStepForm::_load() {
    const Alive alive(this);
    const QPointer<AppController> controller = _controller;
    const bool enabled = co_await controller->twoStepEnabled();
    std::optional<TwoStepSetup> setup;
    if (!enabled && alive && controller)
        setup = co_await controller->setupTwoStep();
    if (!alive)
        co_return false;
    if (setup) {
        _secret = setup->secret;
        _uri = setup->uri;
    }
    _enabled = enabled;
    // False on success too: true would tell the dialog to close.
    co_return false;
}

QCoro::QmlTask TwoStepForm::submit(const QString& code) {
    return _guarded([this, code] { return _submit(code); });
}

QCoro::Task<bool> TwoStepForm::_submit(QString code) {
    // Not loaded yet, so there is no telling which way to switch.
    if (!_enabled)
        co_return false;
    const Alive alive(this);
    if (*_enabled) {
        co_await _controller->disableTwoStep(code);
        co_return true;
    }
    const QStringList codes = co_await _controller->enableTwoStep(code);
    if (alive)
        _recoveryCodes = codes;
    co_return false;
}

} // namespace velmora::ui
