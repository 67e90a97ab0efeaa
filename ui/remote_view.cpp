/*
 * Links a page to one remote session: video goes to the page's sink, input goes to the controller.
 * RemoteInputArea takes Qt's events and passes them with its size to RemoteView, which turns
 * positions into fractions, thins moves and hands the result to `send`, where view-only mode stops
 * it. Getters look the session up afresh instead of keeping it; `_refresh` runs when the
 * controller's session or the session's controls change, reattaches both controls and stream, and
 * notifies the page. The stream is attached once the renderer is initialized and the session has
 * one, whichever comes last.
 */
#include "ui/remote_view.h"

#include "base/async.h"
#include "base/log.h"
#include "core/app_controller.h"
#include "session/file_transfer.h"
#include "session/keyboard_mapper.h"
#include "session/press_buffer.h"
#include "session/session_controls.h"
#include "webrtc/video_renderer.h"

#include <QKeyEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QVideoSink>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

namespace velmora {

namespace {
// Whether windows draw with a software OpenGL (Mesa's llvmpipe and the like):
// -1 until a window's own context has been asked.
std::atomic<int> softwareOpenGl{-1};

// Looks for the known software renderers anywhere in the name and in any letter case, since the
// name may carry further details around them.
bool softwareRenderer(const QByteArray& name) {
    const QByteArray renderer = name.toLower();
    return renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("swrast") ||
           renderer.contains("software rasterizer") || renderer.contains("swiftshader");
}
} // namespace

RemoteView::RemoteView(QObject* parent) : QObject(parent), _renderer(std::make_unique<webrtc::VideoRenderer>()) {
    connect(_renderer.get(), &webrtc::VideoRenderer::changed, this, &RemoteView::videoChanged);
    // `waitingForImage` depends on the video's width but is notified by `stateChanged`, so the
    // renderer's signal has to raise that one too.
    connect(_renderer.get(), &webrtc::VideoRenderer::changed, this, &RemoteView::stateChanged);
    QPointer<RemoteView> self(this);
    // The view and the renderer are parameters, not captures: a coroutine's frame keeps its
    // parameters, while this lambda object is gone when the constructor returns.
    auto start = [](QPointer<RemoteView> view, webrtc::VideoRenderer* renderer) -> QCoro::Task<> {
        co_await renderer->initialize();
        // The view may have been destroyed while the initialization was awaited.
        if (!view)
            co_return;
        view->_rendererReady = true;
        // A session may have brought its stream before the renderer was ready; `_attachStream` did
        // nothing then, so it is tried again here.
        view->_attachStream();
        emit view->stateChanged();
    };
    start(self, _renderer.get());
}

RemoteView::~RemoteView() {
    // The buffer's callback calls `send` on this view, so it is cancelled before the rest is taken
    // down.
    if (_press)
        _press->cancel();
    _renderer->setSrcObject(nullptr);
    _renderer->dispose();
}

QObject* RemoteView::controllerObject() const {
    return _controller;
}

void RemoteView::setController(QObject* object) {
    // An object of another type casts to null and so clears the controller, as a null object does.
    auto* controller = qobject_cast<AppController*>(object);
    if (controller == _controller)
        return;
    // Without this the former controller's session changes would keep refreshing this view.
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
    _controller = controller;
    if (_controller)
        connect(_controller, &AppController::sessionChanged, this, &RemoteView::_refresh);
    emit controllerChanged();
    _refresh();
}

void RemoteView::setSessionId(const QString& id) {
    if (id == _sessionId)
        return;
    _sessionId = id;
    emit controllerChanged();
    _refresh();
}

void RemoteView::setVideoSink(QVideoSink* sink) {
    if (sink == _sink)
        return;
    _sink = sink;
    _renderer->setVideoSink(sink);
    // A software OpenGL samples three YUV planes per pixel of the box at every
    // frame; one RGB plane made here costs less in all. A GPU keeps the planes.
    disconnect(_sinkWindow);
    // The sink's parent is taken as the item that shows the video. Its window decides how frames
    // are drawn, and it may have none yet or move to another, hence both the connection and the
    // direct call.
    if (auto* item = sink ? qobject_cast<QQuickItem*>(sink->parent()) : nullptr) {
        _sinkWindow = connect(item, &QQuickItem::windowChanged, this, &RemoteView::_askRenderer);
        _askRenderer(item->window());
    }
    emit videoSinkChanged();
}

void RemoteView::_askRenderer(QQuickWindow* window) {
    if (!window || QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    // The answer is kept for the whole process: once one window has given it, later ones use it
    // without waiting for a frame.
    if (softwareOpenGl >= 0) {
        _renderer->setRgbFrames(softwareOpenGl == 1);
        return;
    }
    // The renderer's name, read on the render thread with the window's context current.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(
        window, &QQuickWindow::beforeRendering, window,
        [once, view = QPointer<RemoteView>(this)] {
            // The handler must run for one frame only. Its own connection is reached through the
            // shared pointer because the handle does not exist yet when the lambda copies its
            // captures.
            QObject::disconnect(*once);
            QOpenGLContext* context = QOpenGLContext::currentContext();
            if (!context)
                return;
            const auto* name = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
            const bool software = name && softwareRenderer(name);
            // The exchange returns the former value, so of several windows asked at the same time
            // only the first to answer, which finds -1, writes the log line.
            if (softwareOpenGl.exchange(software ? 1 : 0) < 0 && software)
                qCInfo(velmoraLog).noquote()
                    << QStringLiteral("Affichage : OpenGL logiciel (%1), images en RGB").arg(QString::fromLatin1(name));
            if (view)
                QMetaObject::invokeMethod(
                    view, [view, software] { view->_renderer->setRgbFrames(software); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // Asks for a frame, as an idle window would not render and the question would stay unanswered.
    window->update();
}

// Null unless the controller's session has this page's id, so a page left open on an old session
// neither shows nor reports the next one's state. The pointer belongs to the controller and is not
// to be kept.
ActiveSession* RemoteView::_session() const {
    if (!_controller)
        return nullptr;
    const auto& session = _controller->session();
    return session && session->sessionId == _sessionId ? session.get() : nullptr;
}

void RemoteView::_refresh() {
    _attachControls();
    _attachStream();
    // Set once and not cleared on unlocking: `waitingForImage` needs to know of the lock after it
    // is over, while the first picture is still due.
    if (locked())
        _seenLocked = true;
    emit stateChanged();
}

void RemoteView::_attachControls() {
    auto* session = _session();
    SessionControls* current = session ? session->controls.get() : nullptr;
    // `_refresh` also runs from the controls' own signal; without this check each run would add
    // another connection to it.
    if (current == _controls)
        return;
    if (_controls)
        disconnect(_controls, nullptr, this, nullptr);
    _controls = current;
    if (_controls)
        connect(_controls, &SessionControls::changed, this, &RemoteView::_refresh);
}

void RemoteView::_attachStream() {
    auto* session = _session();
    if (!_rendererReady || !session || !session->stream)
        return;
    // Refreshes are frequent, so a stream already in place is left alone rather than set again.
    if (_renderer->srcObject() != session->stream)
        _renderer->setSrcObject(session->stream);
}

QString RemoteView::deviceName() const {
    auto* session = _session();
    return session ? session->device.name : QString();
}

QString RemoteView::title() const {
    return viewOnly() ? deviceName() + QStringLiteral(" (écran seul)") : deviceName();
}

bool RemoteView::viewOnly() const {
    return _controls && _controls->viewOnly();
}

bool RemoteView::locked() const {
    return _controls && _controls->locked();
}

bool RemoteView::remoteIsAndroid() const {
    auto* session = _session();
    return session && session->device.platform == QLatin1String("android");
}

bool RemoteView::remoteIsLinux() const {
    auto* session = _session();
    return session && session->device.platform == QLatin1String("linux");
}

SessionControls* RemoteView::controls() const {
    return _controls;
}

QString RemoteView::remotePlatform() const {
    auto* session = _session();
    return session ? session->device.platform : QString();
}

bool RemoteView::unlockAvailable() const {
    return _controls && _controls->unlockAvailable();
}

bool RemoteView::secretNeeded() const {
    return _controls && _controls->secretNeeded();
}

bool RemoteView::unlocking() const {
    return _controls && _controls->unlocking();
}

QObject* RemoteView::transfersObject() const {
    auto* session = _session();
    return session ? session->transfers.get() : nullptr;
}

bool RemoteView::showsVideo() const {
    auto* session = _session();
    return _rendererReady && session && session->stream;
}

// A width of 0 stands for no picture received yet.
bool RemoteView::waitingForImage() const {
    return showsVideo() && videoWidth() == 0 && _seenLocked;
}

int RemoteView::videoWidth() const {
    return _renderer->videoWidth();
}

int RemoteView::videoHeight() const {
    return _renderer->videoHeight();
}

int RemoteView::rotation() const {
    return _renderer->rotation();
}

// A quarter turn swaps the sides: 1920 by 1080 at 90 degrees gives 1080 / 1920 = 0.5625, at 180 it
// stays 1.78. Until a size is known the box is 16:9.
double RemoteView::boxRatio(int width, int height, int rotation) {
    if (width <= 0 || height <= 0)
        return 16.0 / 9.0;
    const bool turned = rotation % 180 != 0;
    return turned ? double(height) / width : double(width) / height;
}

double RemoteView::aspectRatio() const {
    return boxRatio(videoWidth(), videoHeight(), rotation());
}

void RemoteView::setRightClickNext(bool on) {
    if (on == _rightClickNext)
        return;
    _rightClickNext = on;
    emit rightClickNextChanged();
}

PressBuffer& RemoteView::_pressBuffer() {
    // Made on first use, so a view that forwards no left-button input to an Android device has no
    // buffer. What the buffer lets out goes through `send` and its view-only check.
    if (!_press)
        _press = std::make_unique<PressBuffer>([this](const InputEvent& event) { send(event); });
    return *_press;
}

void RemoteView::_pointer(PointerAction action, QPointF at, QSizeF box) {
    // A box without area would make the divisions below meaningless. In a 960 by 540 box the point
    // (480, 270) becomes (0.5, 0.5), whatever the remote screen's size.
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const PointerInput event{action, at.x() / box.width(), at.y() / box.height(), _button};
    // Only the left button on an Android device takes the buffer's path; the buffer also gets the
    // point in pixels, beside the fractions.
    if (!remoteIsAndroid() || _button != PointerButton::left) {
        send(event);
        return;
    }
    switch (action) {
    case PointerAction::down:
        _pressBuffer().down(event, at);
        break;
    case PointerAction::move:
        _pressBuffer().move(event, at);
        break;
    case PointerAction::up:
        _pressBuffer().up(event);
        break;
    }
}

// Chooses the button once for the whole gesture: `_button` stays for the moves and the release
// that follow. The comparisons are exact, so left and right held together count as left.
void RemoteView::press(QPointF at, QSizeF box, Qt::MouseButtons buttons) {
    if (_rightClickNext || buttons == Qt::RightButton)
        _button = PointerButton::right;
    else if (buttons == Qt::MiddleButton)
        _button = PointerButton::middle;
    else
        _button = PointerButton::left;
    // The armed right click serves a single press.
    setRightClickNext(false);
    _pointer(PointerAction::down, at, box);
}

void RemoteView::move(QPointF at, QSizeF box, bool pressed, qint64 time) {
    // A pointer hovering without a button is not forwarded to Android.
    if (!pressed && remoteIsAndroid())
        return;
    // Dropped moves leave `_lastMove` as it was, so a steady flow still gets through: after one
    // sent at 1000 ms, 1010 is dropped and 1016 is sent.
    if (_lastMove && time - *_lastMove < moveInterval)
        return;
    _lastMove = time;
    _pointer(PointerAction::move, at, box);
}

void RemoteView::release(QPointF at, QSizeF box) {
    _pointer(PointerAction::up, at, box);
}

void RemoteView::wheel(QPointF at, QSizeF box, double deltaY) {
    if (box.width() <= 0 || box.height() <= 0)
        return;
    // With Qt's 120 a notch, negated by the caller, one notch up is sent as -1.2.
    send(WheelInput{at.x() / box.width(), at.y() / box.height(), deltaY / 100.0});
}

void RemoteView::key(const QKeyEvent& event) {
    const auto modifiers = event.modifiers();
    KeyModifiers held;
    if (modifiers & Qt::ControlModifier)
        addModifier(held, KeyModifier::ctrl);
    if (modifiers & Qt::AltModifier)
        addModifier(held, KeyModifier::alt);
    if (modifiers & Qt::ShiftModifier)
        addModifier(held, KeyModifier::shift);
    if (modifiers & Qt::MetaModifier)
        addModifier(held, KeyModifier::meta);
    // A key the mapping has no value for is not sent.
    if (auto mapped = mapKeyEvent(event, held))
        send(*mapped);
}

void RemoteView::sendNav(const QString& action) {
    // An action that matches none of the three names sends nothing.
    for (NavAction value : {NavAction::back, NavAction::home, NavAction::recents})
        if (name(value) == action)
            send(NavInput{value});
}

void RemoteView::sendKey(const QString& name) {
    send(KeyInput{name, {}});
}

void RemoteView::sendText(const QString& text) {
    if (!text.isEmpty())
        send(TextInputEvent{text});
}

bool RemoteView::unlock(const QString& secret) {
    if (secret.isEmpty() || !_controls || _controls->unlocking())
        return false;
    // The attempt goes on by itself; true tells that it was started, not that the secret was
    // accepted.
    spawn(_controls->unlock(secret), QStringLiteral("Session"));
    return true;
}

void RemoteView::send(const InputEvent& event) {
    if (viewOnly() || !_controller)
        return;
    _controller->sendInput(event);
}

RemoteInputArea::RemoteInputArea(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    setAcceptHoverEvents(true);
    setFlag(ItemAcceptsInputMethod, false);
    setFocus(true);
}

void RemoteInputArea::setView(RemoteView* view) {
    if (view == _view)
        return;
    _view = view;
    emit viewChanged();
}

void RemoteInputArea::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    _pressed = true;
    // Kept because an ungrab event carries no position, and the release sent for it needs one.
    _last = event->position();
    if (_view)
        _view->press(event->position(), _box(), event->buttons());
    event->accept();
}

void RemoteInputArea::mouseMoveEvent(QMouseEvent* event) {
    _last = event->position();
    if (_view)
        _view->move(event->position(), _box(), true, qint64(event->timestamp()));
    event->accept();
}

void RemoteInputArea::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressed)
        return;
    // Cleared before the release goes out, here and in `mouseUngrabEvent`, so losing the grab
    // after a release does not send a second one.
    _pressed = false;
    if (_view)
        _view->release(event->position(), _box());
    event->accept();
}

void RemoteInputArea::mouseUngrabEvent() {
    // A cancelled press still ends on the host.
    if (!_pressed)
        return;
    _pressed = false;
    if (_view)
        _view->release(_last, _box());
}

void RemoteInputArea::hoverMoveEvent(QHoverEvent* event) {
    if (_view && !_pressed)
        _view->move(event->position(), _box(), false, qint64(event->timestamp()));
    event->accept();
}

void RemoteInputArea::wheelEvent(QWheelEvent* event) {
    // Qt's angle delta is in eighths of a degree, 120 a notch, with positive
    // values scrolling up; the host's delta scrolls down when positive.
    if (_view)
        _view->wheel(event->position(), _box(), -event->angleDelta().y());
    event->accept();
}

void RemoteInputArea::keyPressEvent(QKeyEvent* event) {
    if (_view)
        _view->key(*event);
    event->accept();
}

void RemoteInputArea::keyReleaseEvent(QKeyEvent* event) {
    // Only presses are forwarded; the release is taken so that it does not reach the page alone.
    event->accept();
}

} // namespace velmora
