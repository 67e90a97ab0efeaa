#include "platform/channel_host.h"

#include "base/async.h"
#include "base/errors.h"
#include "platform/local_files.h"
#include "platform/runner_call.h"
#include "webrtc/desktop_capturer.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>

#include <QFuture>
#include <qcoro/qcorofuture.h>

#include <cstdlib>
#include <thread>

namespace velmora {

namespace {

QCoro::Task<QStringList> captureSourceIds() {
    QStringList ids;
    for (const auto& source : co_await webrtc::DesktopCapturer::getSources(webrtc::SourceType::screen))
        ids << source.id;
    co_return ids;
}

bool asBool(const orvane::Value& v) {
    return v.toBool().value_or(false);
}

channels::Method<channels::Kind::Null, channels::Kind::Bool> powerMethod(PowerAction action) {
    switch (action) {
    case PowerAction::lock:
        return channels::system::lock;
    case PowerAction::restart:
        return channels::system::restart;
    case PowerAction::shutdown:
        return channels::system::shutdown;
    }
    return channels::system::lock;
}

QClipboard* clipboard() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return gui ? gui->clipboard() : nullptr;
}

} // namespace

ChannelHost::ChannelHost(const orvane::Messenger& messenger, Options options)
    : _messenger(messenger), _options(std::move(options)), _ending(std::make_shared<QPromise<void>>()),
      _screens(messenger, _options.sources ? _options.sources : ScreenSelection::SourceIds(captureSourceIds),
               [this](const std::optional<ScreenArea>& area) { _setInputArea(area); }) {}

ChannelHost::~ChannelHost() {
    _ending->finish();
}

QCoro::Task<QList<ScreenEntry>> ChannelHost::screens() {
    return _screens.screens();
}
std::optional<QString> ChannelHost::screenId() const {
    return _screens.screenId();
}
QCoro::Task<> ChannelHost::selectScreen(QString id) {
    return _screens.selectScreen(std::move(id));
}
QCoro::Task<> ChannelHost::releaseCapture() {
    return _screens.releaseCapture();
}
QCoro::Task<QVariantMap> ChannelHost::captureConstraints() {
    return _screens.captureConstraints();
}

QCoro::Task<std::optional<QVariantMap>> ChannelHost::captureSound() {
    // The display capture's constraints ask for the sound too.
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> ChannelHost::clipboardStamp() {
    const auto stamp = (co_await callRunner(_messenger, channels::system::clipboardStamp)).toInteger();
    if (!stamp || *stamp < 0)
        co_return std::nullopt;
    co_return *stamp;
}

QCoro::Task<std::optional<QString>> ChannelHost::clipboardText() {
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasFormat(QStringLiteral("text/plain")))
        co_return std::nullopt;
    co_return data->text();
}

QCoro::Task<> ChannelHost::setClipboardText(QString text) {
    if (QClipboard* board = clipboard())
        board->setText(text, QClipboard::Clipboard);
    co_return;
}

QCoro::Task<bool> ChannelHost::setPrivacy(bool on) {
    co_return asBool(co_await callRunner(_messenger, channels::system::setPrivacy, on));
}

QCoro::Task<bool> ChannelHost::setInputBlocked(bool on) {
    co_return asBool(co_await callRunner(_messenger, channels::system::setInputBlocked, on));
}

QCoro::Task<bool> ChannelHost::canBlockInput() {
    co_return true;
}

QCoro::Task<bool> ChannelHost::runPowerAction(PowerAction action) {
    co_return asBool(co_await callRunner(_messenger, powerMethod(action)));
}

QCoro::Task<bool> ChannelHost::opensAtStartup() {
    co_return asBool(co_await callRunner(_messenger, channels::system::autostart));
}

QCoro::Task<> ChannelHost::setOpensAtStartup(bool on) {
    co_await callRunner(_messenger, channels::system::setAutostart, on);
}

QCoro::Task<QStringList> ChannelHost::macs() {
    const orvane::Value reply = co_await callRunner(_messenger, channels::system::macs);
    QStringList out;
    if (const auto* list = reply.toList())
        for (const orvane::Value& item : *list)
            if (auto text = item.toText())
                out << QString::fromStdString(*text);
    co_return out;
}

QCoro::Task<bool> ChannelHost::muteSpeakers() {
    co_return asBool(co_await callRunner(_messenger, channels::speakers::mute));
}

QCoro::Task<> ChannelHost::unmuteSpeakers() {
    co_await callRunner(_messenger, channels::speakers::unmute);
}

QCoro::Task<> ChannelHost::notifyRequest(QString title, QString body) {
    co_await callRunner(_messenger, channels::notifier::show,
                        channels::notifier::showArgument(title.toStdString(), body.toStdString()));
}

QCoro::Task<> ChannelHost::clearRequest() {
    co_await callRunner(_messenger, channels::notifier::clear);
}

QCoro::Task<QList<OutgoingFile>> ChannelHost::pickFiles() {
    return velmora::pickFiles();
}

QCoro::Task<QString> ChannelHost::saveToDownloads(QString receivedFile, QString wantedName) {
    return velmora::saveToDownloads(std::move(receivedFile), std::move(wantedName));
}

QString ChannelHost::appSupportFolder() const {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

bool ChannelHost::updatesBySystem() const {
    return installedBySystem(_options.updateLayout ? *_options.updateLayout : runningLayout());
}

QCoro::Task<> ChannelHost::installUpdate(QString archive) {
    const UpdateLayout layout = _options.updateLayout ? *_options.updateLayout : runningLayout();
    co_await velmora::installUpdate(archive, layout);
    co_await velmora::restart(layout);
    // The process ends whatever the engine does with the close request.
    const auto exitDelay = _options.exitDelay;
    std::function<void()> exitProcess = _options.exitProcess ? _options.exitProcess : [] { std::_Exit(0); };
    std::thread([exitDelay, exitProcess] {
        std::this_thread::sleep_for(exitDelay);
        exitProcess();
    }).detach();
    if (_options.closeApplication)
        _options.closeApplication();
    else
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    // Never returns to the caller: the process ends first. Only a facade torn
    // down meanwhile (an engine that closed at once) lets the wait go.
    QFuture<void> facadeGone = _ending->future();
    co_await facadeGone;
    throw StateError(QStringLiteral("Mise à jour : programme fermé avant la fin"));
}

} // namespace velmora
