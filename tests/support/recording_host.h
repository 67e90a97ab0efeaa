#pragma once

// A host facade for tests of the logic above it: every call is recorded by
// name and answered from fields the test sets. It stands in for the runner,
// the capture sources and the operating system; tests that use it say so.

#include "platform/host_platform.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace velmora::test {

class RecordingHost : public HostPlatform {
public:
    RecordingHost();

    // What was asked, in order ("selectScreen 0", "setPrivacy 1", "notifyRequest A|B", ...).
    QStringList calls;
    int count(const QString& prefix) const;

    // Answers.
    QString platform = QStringLiteral("linux");
    QList<ScreenEntry> screenList{{QStringLiteral("0"), QStringLiteral("Écran 1")}};
    std::optional<QString> selectedScreen;
    QVariantMap constraints;
    std::optional<qint64> stamp;
    std::optional<QString> clipboard;
    LockState lock;
    bool unlockResult = false;
    bool installed = false;
    bool privacyResult = false;
    bool blockResult = true;
    bool desktop = true;
    bool powerResult = true;
    bool startup = false;
    QStringList macList;
    bool muteResult = true;
    QList<OutgoingFile> picked;
    QString downloadsName = QStringLiteral("Téléchargements");
    QString supportFolder;                               // defaults to a fresh temporary folder
    std::function<QByteArray(const QByteArray&)> seal;   // identity unless set
    std::function<QByteArray(const QByteArray&)> unseal; // identity unless set
    std::function<QString(const QString&, const QString&)> onSaveToDownloads;

    QString platformName() const override { return platform; }
    void inject(const InputEvent& event) override;
    void resetInput() override;
    QCoro::Task<QList<ScreenEntry>> screens() override;
    std::optional<QString> screenId() const override { return selectedScreen; }
    QCoro::Task<> selectScreen(QString id) override;
    QCoro::Task<> releaseCapture() override;
    QCoro::Task<QVariantMap> captureConstraints() override;
    QCoro::Task<std::optional<QVariantMap>> captureSound() override;
    QCoro::Task<std::optional<qint64>> clipboardStamp() override;
    QCoro::Task<std::optional<QString>> clipboardText() override;
    QCoro::Task<> setClipboardText(QString text) override;
    QCoro::Task<LockState> lockState() override;
    QCoro::Task<bool> unlock(QString secret) override;
    QCoro::Task<bool> unlockInstalled() override;
    QCoro::Task<> setUnlockInstalled(bool on) override;
    QCoro::Task<bool> setPrivacy(bool on) override;
    QCoro::Task<bool> setInputBlocked(bool on) override;
    QCoro::Task<bool> canBlockInput() override;
    bool isDesktop() const override { return desktop; }
    QCoro::Task<bool> runPowerAction(PowerAction action) override;
    QCoro::Task<> keepAwake(bool on) override;
    QCoro::Task<> setStayOnline(bool on) override;
    QCoro::Task<bool> opensAtStartup() override;
    QCoro::Task<> setOpensAtStartup(bool on) override;
    QCoro::Task<QStringList> macs() override;
    QCoro::Task<bool> muteSpeakers() override;
    QCoro::Task<> unmuteSpeakers() override;
    QCoro::Task<> notifyRequest(QString title, QString body) override;
    QCoro::Task<> clearRequest() override;
    QCoro::Task<QList<OutgoingFile>> pickFiles() override;
    QCoro::Task<QString> saveToDownloads(QString receivedFile, QString wantedName) override;
    QString appSupportFolder() const override { return supportFolder; }
    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<QByteArray> unprotect(QByteArray sealed) override;
    QCoro::Task<> installUpdate(QString archive) override;

private:
    std::shared_ptr<void> _tempDir;
};

} // namespace velmora::test
