#pragma once

// The Linux edition of the facade (X11, PulseAudio, logind): input through
// the X11 injector, awake state as logind inhibitors, lock state from
// logind's LockedHint, secrets sealed with libsodium, and the rest through
// the runner channels.

#include "platform/channel_host.h"
#include "platform/linux/logind.h"

#include <memory>

namespace velmora {

class X11Injector;

class LinuxHost : public ChannelHost {
public:
    struct Parts {
        std::shared_ptr<Logind> logind; // default: the system's logind
    };

    LinuxHost(const orvane::Messenger& messenger, Parts parts, Options options = {});
    explicit LinuxHost(const orvane::Messenger& messenger) : LinuxHost(messenger, Parts{}) {}
    ~LinuxHost() override;

    QString platformName() const override { return QStringLiteral("linux"); }

    void inject(const InputEvent& event) override;
    void resetInput() override;

    QCoro::Task<LockState> lockState() override;
    // No unlock service exists for Linux sessions yet.
    QCoro::Task<bool> unlock(QString secret) override;
    QCoro::Task<bool> unlockInstalled() override;
    QCoro::Task<> setUnlockInstalled(bool installed) override;

    QCoro::Task<> keepAwake(bool on) override;
    QCoro::Task<> setStayOnline(bool on) override;

    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<QByteArray> unprotect(QByteArray sealed) override;

    // The same truth table as the Windows execution state: sleep is held off
    // while either wish is on; idle and the screensaver only while a session
    // keeps the display on.
    void _applySleep();
    bool holdsSleepInhibitor() const { return _sleep != nullptr; }
    bool holdsIdleInhibitor() const { return _idle != nullptr; }
    const std::optional<ScreenArea>& inputArea() const { return _area; }

protected:
    void _setInputArea(const std::optional<ScreenArea>& area) override;

private:
    X11Injector* _input();

    std::shared_ptr<Logind> _logind;
    std::unique_ptr<X11Injector> _injector;
    bool _injectorFailed = false;
    std::optional<ScreenArea> _area;
    bool _keepAwake = false;
    bool _stayOnline = false;
    std::unique_ptr<Logind::Inhibition> _sleep;
    std::unique_ptr<Logind::Inhibition> _idle;
    std::unique_ptr<Logind::Inhibition> _screenSaver;
};

} // namespace velmora
