#pragma once

// What both editions of the facade do the same way: the runner channels, the
// screen selection, the toolkit's clipboard, the local files and the update
// installation. WindowsHost and LinuxHost add their own operating-system parts.

#include "orvane/channel_value.h"
#include "platform/host_platform.h"
#include "platform/screens.h"
#include "platform/update_install.h"

#include <QPromise>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ChannelHost : public HostPlatform {
public:
    struct Options {
        // The capture component's screen ids; default: the WebRTC layer's screen sources.
        ScreenSelection::SourceIds sources;
        // Where an update is installed; default: beside the running program.
        std::optional<UpdateLayout> updateLayout;
        // Ends the application after an update; defaults close the engine and exit.
        std::function<void()> closeApplication;
        std::function<void()> exitProcess;
        std::chrono::milliseconds exitDelay{3000};
    };

    ChannelHost(const orvane::Messenger& messenger, Options options);
    ~ChannelHost() override;

    QCoro::Task<QList<ScreenEntry>> screens() override;
    std::optional<QString> screenId() const override;
    QCoro::Task<> selectScreen(QString id) override;
    QCoro::Task<> releaseCapture() override;
    QCoro::Task<QVariantMap> captureConstraints() override;
    QCoro::Task<std::optional<QVariantMap>> captureSound() override;

    QCoro::Task<std::optional<qint64>> clipboardStamp() override;
    QCoro::Task<std::optional<QString>> clipboardText() override;
    QCoro::Task<> setClipboardText(QString text) override;

    QCoro::Task<bool> setPrivacy(bool on) override;
    QCoro::Task<bool> setInputBlocked(bool on) override;
    QCoro::Task<bool> canBlockInput() override;
    bool isDesktop() const override { return true; }
    QCoro::Task<bool> runPowerAction(PowerAction action) override;

    QCoro::Task<bool> opensAtStartup() override;
    QCoro::Task<> setOpensAtStartup(bool on) override;

    QCoro::Task<QStringList> macs() override;
    QCoro::Task<bool> muteSpeakers() override;
    QCoro::Task<> unmuteSpeakers() override;
    QCoro::Task<> notifyRequest(QString title, QString body) override;
    QCoro::Task<> clearRequest() override;

    QCoro::Task<QList<OutgoingFile>> pickFiles() override;
    QCoro::Task<QString> saveToDownloads(QString receivedFile, QString wantedName) override;
    QString appSupportFolder() const override;
    QCoro::Task<> installUpdate(QString archive) override;
    bool updatesBySystem() const override;

protected:
    // The selected screen's area for the edition's input side.
    virtual void _setInputArea(const std::optional<ScreenArea>& area) = 0;

    const orvane::Messenger& _messenger;

private:
    Options _options;
    std::shared_ptr<QPromise<void>> _ending; // finished with the facade: releases an update's last wait
    ScreenSelection _screens;
};

} // namespace velmora
