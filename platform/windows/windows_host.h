#pragma once

// The Windows edition of the facade: the runner channels, SendInput through
// the INPUT encoder, the thread's execution state, DPAPI and the unlock
// service. Its Win32 calls come in through WindowsNatives.

#include "platform/channel_host.h"
#include "platform/windows/windows_input.h"
#include "platform/windows/windows_natives.h"

namespace velmora {

class WindowsHost : public ChannelHost {
public:
    WindowsHost(const orvane::Messenger& messenger, win::WindowsNatives natives, Options options = {});

    QString platformName() const override { return QStringLiteral("windows"); }

    void inject(const InputEvent& event) override;
    void resetInput() override;

    QCoro::Task<LockState> lockState() override;
    QCoro::Task<bool> unlock(QString secret) override;
    QCoro::Task<bool> unlockInstalled() override;
    QCoro::Task<> setUnlockInstalled(bool installed) override;

    QCoro::Task<> keepAwake(bool on) override;
    QCoro::Task<> setStayOnline(bool on) override;

    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<QByteArray> unprotect(QByteArray sealed) override;

    const win::WindowsInputEncoder& encoder() const { return _encoder; }

    void _applySleep();

protected:
    void _setInputArea(const std::optional<ScreenArea>& area) override;

private:
    void _send(const std::vector<win::InputRecord>& records);

    win::WindowsNatives _natives;
    win::WindowsInputEncoder _encoder;
    bool _keepAwake = false;
    bool _stayOnline = false;
};

} // namespace velmora
