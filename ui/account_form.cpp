#include "ui/account_form.h"

#include "base/async.h"
#include "base/errors.h"
#include "core/app_controller.h"

namespace velmora::ui {

AccountForm::AccountForm(QObject* parent) : QObject(parent) {}

QObject* AccountForm::controllerObject() const {
    return _controller;
}

void AccountForm::setController(QObject* controller) {
    _controller = qobject_cast<AppController*>(controller);
    emit changed();
}

void AccountForm::switchMode() {
    _createMode = !_createMode;
    _codeShown = false;
    _error.clear();
    emit changed();
}

QCoro::QmlTask AccountForm::submit(const QString& email, const QString& password, const QString& code) {
    return _submit(email, password, code);
}

QCoro::Task<bool> AccountForm::_submit(QString email, QString password, QString code) {
    if (_busy || !_controller)
        co_return false;
    _busy = true;
    _error.clear();
    emit changed();
    const Alive alive(this);
    bool done = false;
    try {
        // Built before the call: GCC 12 destroys a temporary of a conditional
        // inside co_await twice, which freed the typed code under QML's feet.
        std::optional<QString> sentCode;
        if (_codeShown && !_createMode)
            sentCode = code;
        co_await _controller->signIn(email, password, sentCode, _createMode);
        done = true;
    } catch (const AppException& e) {
        if (alive) {
            if (e.code() == QLatin1String("totp_required") && !_codeShown)
                _codeShown = true;
            else
                _error = e.message();
        }
    } catch (...) {
        // Not an error the dialog can word: the log has it, the dialog stays.
        logFailure(QStringLiteral("Compte"), std::current_exception());
    }
    if (!alive)
        co_return false;
    _busy = false;
    emit changed();
    co_return done;
}

} // namespace velmora::ui
