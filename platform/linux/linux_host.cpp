#include "platform/linux/linux_host.h"

#include "base/errors.h"
#include "base/log.h"
#include "platform/linux/linux_sealing.h"
#include "platform/linux/x11_injector.h"

namespace velmora {

namespace {
const QString kWhy = QStringLiteral("Velmora : session à distance ou disponibilité");
}

LinuxHost::LinuxHost(const orvane::Messenger& messenger, Parts parts, Options options)
    : ChannelHost(messenger, std::move(options)), _logind(parts.logind ? parts.logind : systemLogind()) {}

LinuxHost::~LinuxHost() = default;

X11Injector* LinuxHost::_input() {
    // Connected at first use: a facade without a display must still start.
    if (!_injector && !_injectorFailed) {
        try {
            _injector = std::make_unique<X11Injector>();
        } catch (const VelmoraError& e) {
            _injectorFailed = true;
            logFailure(QStringLiteral("Saisie"), e.message());
        }
    }
    return _injector.get();
}

void LinuxHost::inject(const InputEvent& event) {
    if (X11Injector* injector = _input())
        injector->inject(event, _area);
}

void LinuxHost::resetInput() {
    if (X11Injector* injector = _input())
        injector->releaseAll();
}

void LinuxHost::_setInputArea(const std::optional<ScreenArea>& area) {
    _area = area;
}

QCoro::Task<LockState> LinuxHost::lockState() {
    LockState state;
    state.available = false;
    state.captures = false;
    state.locked = _logind->lockedHint().value_or(false);
    state.secret = true;
    co_return state;
}

QCoro::Task<bool> LinuxHost::unlock(QString) {
    co_return false;
}

QCoro::Task<bool> LinuxHost::unlockInstalled() {
    co_return false;
}

QCoro::Task<> LinuxHost::setUnlockInstalled(bool) {
    co_return;
}

QCoro::Task<> LinuxHost::keepAwake(bool on) {
    _keepAwake = on;
    _applySleep();
    co_return;
}

QCoro::Task<> LinuxHost::setStayOnline(bool on) {
    _stayOnline = on;
    _applySleep();
    co_return;
}

void LinuxHost::_applySleep() {
    const bool system = _keepAwake || _stayOnline;
    const bool display = _keepAwake;
    if (!system)
        _sleep.reset();
    else if (!_sleep)
        _sleep = _logind->inhibit(QStringLiteral("sleep"), kWhy);
    if (!display) {
        _idle.reset();
        _screenSaver.reset();
    } else {
        if (!_idle)
            _idle = _logind->inhibit(QStringLiteral("idle"), kWhy);
        if (!_screenSaver)
            _screenSaver = _logind->inhibit(QStringLiteral("screensaver"), kWhy);
    }
}

QCoro::Task<QByteArray> LinuxHost::protect(QByteArray plain) {
    co_return linuxProtect(plain);
}

QCoro::Task<QByteArray> LinuxHost::unprotect(QByteArray sealed) {
    co_return linuxUnprotect(sealed);
}

} // namespace velmora
