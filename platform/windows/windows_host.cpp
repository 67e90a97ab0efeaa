#include "platform/windows/windows_host.h"

#include "base/errors.h"
#include "platform/windows/dpapi.h"
#include "platform/windows/windows_input_event.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace velmora {

namespace {

std::vector<std::uint8_t> toBytes(const QByteArray& b) {
    return {b.begin(), b.end()};
}
QByteArray fromBytes(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

template <typename F> QByteArray sealed(F&& f) {
    try {
        return fromBytes(f());
    } catch (const win::ProtectError&) {
        throw StateError(QString::fromUtf8(win::kProtectFailure));
    }
}

} // namespace

WindowsHost::WindowsHost(const orvane::Messenger& messenger, win::WindowsNatives natives, Options options)
    : ChannelHost(messenger, std::move(options)), _natives(std::move(natives)) {}

void WindowsHost::_send(const std::vector<win::InputRecord>& records) {
    // SendInput's count is not read: a refused event is simply lost.
    if (!records.empty() && _natives.sendInput)
        _natives.sendInput(records);
}

void WindowsHost::inject(const InputEvent& event) {
    _send(win::encode(_encoder, event));
}

void WindowsHost::resetInput() {
    _send(_encoder.releaseAll());
}

void WindowsHost::_setInputArea(const std::optional<ScreenArea>& area) {
    _encoder.area = win::boundsOf(area);
}

QCoro::Task<LockState> WindowsHost::lockState() {
    LockState state;
    state.available = _natives.unlockAvailable && _natives.unlockAvailable();
    state.captures = false;
    state.locked = _natives.isLocked && _natives.isLocked();
    state.secret = true;
    co_return state;
}

QCoro::Task<bool> WindowsHost::unlock(QString secret) {
    if (!_natives.unlock)
        co_return false;
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    // Its UTF-16 units go into the one buffer that travels to the pipe and is zeroed there.
    const QStringView text(secret);
    win::UnlockSecret units(std::u16string_view(text.utf16(), std::size_t(text.size())));
    _natives.unlock(std::move(units), [promise](bool ok) {
        promise->addResult(ok);
        promise->finish();
    });
    co_return co_await answer;
}

QCoro::Task<bool> WindowsHost::unlockInstalled() {
    co_return _natives.unlockAvailable&& _natives.unlockAvailable();
}

QCoro::Task<> WindowsHost::setUnlockInstalled(bool installed) {
    if (_natives.setUnlockInstalled)
        _natives.setUnlockInstalled(installed);
    co_return;
}

QCoro::Task<> WindowsHost::keepAwake(bool on) {
    _keepAwake = on;
    _applySleep();
    co_return;
}

QCoro::Task<> WindowsHost::setStayOnline(bool on) {
    _stayOnline = on;
    _applySleep();
    co_return;
}

void WindowsHost::_applySleep() {
    // The previous state that SetThreadExecutionState answers is not needed.
    if (_natives.setExecutionState)
        _natives.setExecutionState(win::sleepFlags(_keepAwake, _stayOnline));
}

QCoro::Task<QByteArray> WindowsHost::protect(QByteArray plain) {
    if (!_natives.protect)
        throw StateError(QString::fromUtf8(win::kProtectFailure));
    co_return sealed([&] { return _natives.protect(toBytes(plain)); });
}

QCoro::Task<QByteArray> WindowsHost::unprotect(QByteArray data) {
    if (!_natives.unprotect)
        throw StateError(QString::fromUtf8(win::kProtectFailure));
    co_return sealed([&] { return _natives.unprotect(toBytes(data)); });
}

} // namespace velmora
