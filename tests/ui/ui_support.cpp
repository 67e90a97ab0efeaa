#include "tests/ui/ui_support.h"

#include "base/async.h"
#include "core/api_client.h"
#include "core/signaling_client.h"
#include "platform/linux/linux_capture.h"
#include "platform/linux/linux_host.h"
#include "platform/local_files.h"
#include "runner/linux/demo/instance.h"
#include "runner/linux/notifier_channel.h"
#include "runner/linux/speakers_channel.h"
#include "runner/linux/system_channel.h"
#include "session/media_setup.h"
#include "tests/support/sample_files.h"
#include "webrtc/webrtc.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItemGrabResult>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdlib>

namespace velmora::test {

void usePrivateHome(const QString& folder) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(path);
        setenv(name, path.toLocal8Bit().constData(), 1);
    }
}

LinuxCopy::LinuxCopy(const QUrl& server, const QString& name, std::function<void(Settings&)> prepare,
                     AppControllerOptions options) {
    usePrivateHome(_home.path());
    // A host captures this display; peers meet on loopback only.
    webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
    prepareMedia();
    installLinuxCaptureSource();
    logind = std::make_shared<demo::LockSeamLogind>();
    LinuxSystemChannel::Options systemOptions;
    systemOptions.logind = logind;
    systemOptions.autostartFolder = QDir(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))).filePath("autostart");
    system = std::make_unique<LinuxSystemChannel>(messenger, systemOptions);
    speakers = std::make_unique<LinuxSpeakersChannel>(messenger);
    notifier = std::make_unique<LinuxNotifierChannel>(messenger, nullptr);
    host = std::make_unique<LinuxHost>(messenger, LinuxHost::Parts{logind});
    settings = runTask(Settings::load(*host));
    runTask(settings->setServer(server));
    runTask(settings->setDeviceName(name));
    if (prepare)
        prepare(*settings);
    options.signaling.backoffUnit = std::chrono::milliseconds(50);
    options.apiTimeout = 5s;
    const QStringList macs = runTask(host->macs());
    controller = std::make_unique<AppController>(*settings, *host, macs, options);
    QObject::connect(controller.get(), &AppController::notice, controller.get(),
                     [this](const QString& text) { notices << text; });
}

LinuxCopy::~LinuxCopy() {
    controller.reset();
    spinFor(20ms);
}

namespace {
// Software rendering: steady under Xvfb, and nothing of a GL driver outlives the test.
std::unique_ptr<QQuickWindow> softwareWindow() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return std::make_unique<QQuickWindow>();
}
} // namespace

ShellWindow::ShellWindow(AppController& controller, bool dark, QSize size)
    : _engine(std::make_unique<QQmlEngine>()), _window(softwareWindow()) {
    ui::prepareEngine(*_engine);
    _window->resize(size);
    _shell = std::make_unique<ui::Shell>(*_engine, *_window, controller, dark);
    _window->show();
    if (!QTest::qWaitForWindowExposed(_window.get()))
        throw std::runtime_error("the window did not show");
    _window->requestActivate();
    (void)QTest::qWaitForWindowActive(_window.get());
}

ShellWindow::~ShellWindow() {
    _shell.reset();
    _window.reset();
    _engine.reset();
}

namespace {

bool showing(QQuickItem* item) {
    return item->isVisible() && item->opacity() > 0;
}

QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!showing(item))
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name))
            return found;
    return nullptr;
}

int popupsIn(QQuickItem* item) {
    int count = 0;
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("PopupItem")))
            ++count;
        else
            count += popupsIn(child);
    }
    return count;
}

// Moves every flickable around the item so that the item shows.
void scrollIntoView(QQuickItem* item) {
    for (QQuickItem* flick = item->parentItem(); flick; flick = flick->parentItem()) {
        if (!flick->inherits("QQuickFlickable"))
            continue;
        auto* content = flick->property("contentItem").value<QQuickItem*>();
        if (!content)
            continue;
        const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal bottom = top + item->height();
        const qreal y = flick->property("contentY").toReal();
        if (top < y)
            flick->setProperty("contentY", top);
        else if (bottom > y + flick->height())
            flick->setProperty("contentY", bottom - flick->height());
    }
}

} // namespace

QQuickItem* ShellWindow::find(const QString& name, QQuickItem* within) const {
    return findIn(within ? within : _window->contentItem(), name);
}

QQuickItem* ShellWindow::wait(const QString& name, QQuickItem* within) const {
    QQuickItem* found = nullptr;
    waitUntil([&] { return (found = find(name, within)) != nullptr; }, 5s);
    if (!found)
        throw std::runtime_error("no item " + name.toStdString() + " shows");
    return found;
}

QString ShellWindow::text(const QString& name, QQuickItem* within) const {
    QQuickItem* item = find(name, within);
    return item ? item->property("text").toString() : QString();
}

void ShellWindow::click(QQuickItem* item) {
    scrollIntoView(item);
    spinFor(20ms);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centre.toPoint());
    settle();
}

void ShellWindow::clickOutside() {
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(3, 3));
    spinFor(300ms); // the closing transition
}

void ShellWindow::settle() {
    const auto moving = [this] {
        for (QObject* popup : _window->contentItem()->findChildren<QObject*>())
            if (popup->inherits("QQuickPopup") && popup->property("visible").toBool() &&
                !popup->property("opened").toBool())
                return true;
        return false;
    };
    spinFor(20ms);
    waitUntil([&] { return !moving(); }, 3s);
}

void ShellWindow::type(QQuickItem* field, const QString& text) {
    // A dialog still opening takes the focus when it has opened.
    settle();
    field->forceActiveFocus();
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, _window.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    spinFor(20ms);
}

void ShellWindow::key(Qt::Key key) {
    QTest::keyClick(_window.get(), key);
    spinFor(20ms);
}

namespace {

// A received frame (planar YUV 4:2:0, BT.601 video range) as an image,
// converted here: QVideoFrame::toImage goes through a GPU context whose
// driver leaves allocations behind.
QImage frameImage(QVideoFrame frame) {
    if (frame.pixelFormat() != QVideoFrameFormat::Format_YUV420P || !frame.map(QVideoFrame::ReadOnly))
        return {};
    const int width = frame.width(), height = frame.height();
    QImage image(width, height, QImage::Format_RGB32);
    const auto clamp = [](double v) { return std::clamp(int(v + 0.5), 0, 255); };
    for (int y = 0; y < height; ++y) {
        const uchar* luma = frame.bits(0) + y * frame.bytesPerLine(0);
        const uchar* u = frame.bits(1) + (y / 2) * frame.bytesPerLine(1);
        const uchar* v = frame.bits(2) + (y / 2) * frame.bytesPerLine(2);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double l = 1.164 * (luma[x] - 16), cb = u[x / 2] - 128, cr = v[x / 2] - 128;
            line[x] = qRgb(clamp(l + 1.596 * cr), clamp(l - 0.392 * cb - 0.813 * cr), clamp(l + 2.017 * cb));
        }
    }
    frame.unmap();
    return image;
}

} // namespace

QImage ShellWindow::grab() {
    spinFor(400ms);
    QImage image = _window->grabWindow();
    // The software renderer draws no video: each shown video output's
    // current frame is painted where the output would show it, unless a menu
    // or dialog is open over it.
    if (openPopups() > 0)
        return image;
    QList<QQuickItem*> outputs;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (!showing(item))
            return;
        if (item->inherits("QQuickVideoOutput"))
            outputs << item;
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(_window->contentItem());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal scale = image.width() / qreal(std::max(1, _window->width()));
    for (QQuickItem* item : outputs) {
        auto* sink = item->property("videoSink").value<QVideoSink*>();
        const QImage frame = sink ? frameImage(sink->videoFrame()) : QImage();
        if (frame.isNull())
            continue;
        const QRectF shown = item->mapRectToScene(item->property("contentRect").toRectF());
        painter.drawImage(QRectF(shown.topLeft() * scale, shown.size() * scale), frame);
    }
    return image;
}

int ShellWindow::openPopups() const {
    return popupsIn(_window->contentItem());
}

BareDevice::BareDevice(const QUrl& server, const QString& token, const QString& name)
    : _id(Settings::_random(16)), _secret(Settings::_random(32)), _name(name), _token(token) {
    SignalingTimings timings;
    timings.backoffUnit = std::chrono::milliseconds(50);
    _client = std::make_unique<SignalingClient>(
        server, [this] { return helloFields(_id, _secret, _name, QStringLiteral("linux"), _token, {}, std::nullopt); },
        [this](const Json& message) {
            const std::string type = message.value("type", "");
            if (type == signaling::welcome)
                _welcome = true;
            if (type == signaling::sessionRequest || type == signaling::sessionPending)
                _session = QString::fromStdString(message.value("sessionId", ""));
            if (type == signaling::sessionRequest) {
                Json fields = Json::object();
                fields["sessionId"] = _session.toStdString();
                _client->send(signaling::sessionAccept, fields);
            }
        },
        [] {}, timings);
    spawn(_client->start());
}

BareDevice::~BareDevice() {
    _client->close();
}

bool BareDevice::waitWelcome() {
    return waitUntil([&] { return _welcome; });
}

void BareDevice::connectTo(const QString& deviceId) {
    Json fields = Json::object();
    fields["deviceId"] = deviceId.toStdString();
    _client->send(signaling::connect, fields);
}

void BareDevice::end() {
    Json fields = Json::object();
    fields["sessionId"] = _session.toStdString();
    _client->send(signaling::sessionEnd, fields);
}

QList<OutgoingFile> filesIn(const QTemporaryDir& folder, const QList<std::pair<QString, qint64>>& files) {
    QStringList paths;
    for (const auto& [name, size] : files)
        paths << fileOfSize(folder.filePath(name), size);
    return outgoingFiles(paths);
}

} // namespace velmora::test
