#pragma once

// The one interface through which the logic reaches the operating system and
// the runner. WindowsHost and LinuxHost implement it; `current()` picks the
// edition this build runs as.

#include "platform/host_types.h"
#include "session/input_event_fwd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace orvane {
class Messenger;
}

namespace velmora {

class HostPlatform {
public:
    virtual ~HostPlatform() = default;

    // A new facade of this build's edition, reaching the runner through the
    // messenger; installs the edition's capture source (webrtc/capture_source.h).
    static std::unique_ptr<HostPlatform> current(const orvane::Messenger& messenger);

    // "windows" or "linux", as announced to the server.
    virtual QString platformName() const = 0;

    // Input (immediate).
    virtual void inject(const InputEvent& event) = 0;
    virtual void resetInput() = 0;

    // Screens and capture.
    virtual QCoro::Task<QList<ScreenEntry>> screens() = 0;
    virtual std::optional<QString> screenId() const = 0;
    virtual QCoro::Task<> selectScreen(QString id) = 0;
    virtual QCoro::Task<> releaseCapture() = 0;
    // Raises AppException("capture_failed") when there is no screen.
    virtual QCoro::Task<QVariantMap> captureConstraints() = 0;
    // A separate system-sound track, or none when sound comes with the display capture.
    virtual QCoro::Task<std::optional<QVariantMap>> captureSound() = 0;

    // Clipboard.
    virtual QCoro::Task<std::optional<qint64>> clipboardStamp() = 0;
    virtual QCoro::Task<std::optional<QString>> clipboardText() = 0;
    virtual QCoro::Task<> setClipboardText(QString text) = 0;

    // Lock screen.
    virtual QCoro::Task<LockState> lockState() = 0;
    virtual QCoro::Task<bool> unlock(QString secret) = 0;
    virtual QCoro::Task<bool> unlockInstalled() = 0;
    virtual QCoro::Task<> setUnlockInstalled(bool installed) = 0;

    // Privacy cover, input blocking, power.
    virtual QCoro::Task<bool> setPrivacy(bool on) = 0;
    virtual QCoro::Task<bool> setInputBlocked(bool on) = 0;
    virtual QCoro::Task<bool> canBlockInput() = 0;
    virtual bool isDesktop() const = 0;
    virtual QCoro::Task<bool> runPowerAction(PowerAction action) = 0;

    // Awake state and opening at start.
    virtual QCoro::Task<> keepAwake(bool on) = 0;
    virtual QCoro::Task<> setStayOnline(bool on) = 0;
    virtual QCoro::Task<bool> opensAtStartup() = 0;
    virtual QCoro::Task<> setOpensAtStartup(bool on) = 0;

    // Identity, sound, notification.
    virtual QCoro::Task<QStringList> macs() = 0;
    virtual QCoro::Task<bool> muteSpeakers() = 0;
    virtual QCoro::Task<> unmuteSpeakers() = 0;
    virtual QCoro::Task<> notifyRequest(QString title, QString body) = 0;
    virtual QCoro::Task<> clearRequest() = 0;

    // Files, secrets, update.
    virtual QCoro::Task<QList<OutgoingFile>> pickFiles() = 0;
    // Copies a received file into Downloads under a free name; answers the folder's display name.
    virtual QCoro::Task<QString> saveToDownloads(QString receivedFile, QString wantedName) = 0;
    // The per-user application-support folder (created when missing).
    virtual QString appSupportFolder() const = 0;
    // Seal and open bytes for the current user; StateError when refused.
    virtual QCoro::Task<QByteArray> protect(QByteArray plain) = 0;
    virtual QCoro::Task<QByteArray> unprotect(QByteArray sealed) = 0;
    // Installs the archive, restarts and ends the process; returns only by raising.
    virtual QCoro::Task<> installUpdate(QString archive) = 0;
    // True when the system's package manager installs this copy's updates.
    virtual bool updatesBySystem() const { return false; }

    // Members that matter only on touch devices; the desktop answers.
    virtual QCoro::Task<> moveToBack() { co_return; }
    virtual QCoro::Task<bool> canOpenInBackground() { co_return true; }
    virtual QCoro::Task<> openBackgroundSettings() { co_return; }
    virtual QCoro::Task<bool> canInjectInput() { co_return true; }
    virtual QCoro::Task<> openAccessibilitySettings() { co_return; }
    virtual void prepareToShare() {}
    virtual QCoro::Task<bool> prepareCapture() { co_return true; }
};

} // namespace velmora
