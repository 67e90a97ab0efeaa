#pragma once

// The viewer's side of a session for the remote page: the received stream
// shown through a video renderer into the page's video sink, the shape of
// the box that holds the image, and the input the page forwards to the host
// (pointer positions as fractions of that box, moves thinned, a phone's
// taps through the press buffer, keys through the keyboard mapping).

#include "session/input_event.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QKeyEvent;
class QQuickWindow;

namespace velmora {

class AppController;
class PressBuffer;
class SessionControls;
struct ActiveSession;
namespace webrtc {
class VideoRenderer;
}

class RemoteView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY controllerChanged)
    Q_PROPERTY(QVideoSink* videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool viewOnly READ viewOnly NOTIFY stateChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY stateChanged)
    Q_PROPERTY(bool remoteIsAndroid READ remoteIsAndroid NOTIFY stateChanged)
    Q_PROPERTY(bool remoteIsLinux READ remoteIsLinux NOTIFY stateChanged)
    // The unlock panel: what the host said of its lock screen, and whether
    // an attempt from here is under way.
    Q_PROPERTY(bool unlockAvailable READ unlockAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool secretNeeded READ secretNeeded NOTIFY stateChanged)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY stateChanged)
    // The session's transfers (FileTransfers), none before the session has them.
    Q_PROPERTY(QObject* transfers READ transfersObject NOTIFY stateChanged)
    // Ready and streaming: the image can be shown.
    Q_PROPERTY(bool showsVideo READ showsVideo NOTIFY stateChanged)
    // The video has no picture yet after the device was seen locked.
    Q_PROPERTY(bool waitingForImage READ waitingForImage NOTIFY stateChanged)
    Q_PROPERTY(int videoWidth READ videoWidth NOTIFY videoChanged)
    Q_PROPERTY(int videoHeight READ videoHeight NOTIFY videoChanged)
    Q_PROPERTY(int rotation READ rotation NOTIFY videoChanged)
    // Width over height of the box holding the image as seen upright.
    Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY videoChanged)
    Q_PROPERTY(bool rightClickNext READ rightClickNext WRITE setRightClickNext NOTIFY rightClickNextChanged)
public:
    static constexpr qint64 moveInterval = 16; // milliseconds between two moves sent

    explicit RemoteView(QObject* parent = nullptr);
    ~RemoteView() override;

    QObject* controllerObject() const;
    void setController(QObject* controller);
    QString sessionId() const { return _sessionId; }
    void setSessionId(const QString& id);
    QVideoSink* videoSink() const { return _sink; }
    void setVideoSink(QVideoSink* sink);

    QString deviceName() const;
    QString title() const;
    bool viewOnly() const;
    bool locked() const;
    bool remoteIsAndroid() const;
    bool remoteIsLinux() const;
    QString remotePlatform() const;
    bool unlockAvailable() const;
    bool secretNeeded() const;
    bool unlocking() const;
    SessionControls* controls() const;
    QObject* transfersObject() const;
    bool showsVideo() const;
    bool waitingForImage() const;
    int videoWidth() const;
    int videoHeight() const;
    int rotation() const;
    double aspectRatio() const;
    bool rightClickNext() const { return _rightClickNext; }
    void setRightClickNext(bool on);

    // The ratio of a box for a video of that size turned by that many degrees.
    static double boxRatio(int width, int height, int rotation);

    // Pointer events at a point of a box of that size. `buttons` are the
    // buttons held on a press; `time` is the event's time stamp in milliseconds.
    void press(QPointF at, QSizeF box, Qt::MouseButtons buttons);
    void move(QPointF at, QSizeF box, bool pressed, qint64 time);
    void release(QPointF at, QSizeF box);
    void wheel(QPointF at, QSizeF box, double deltaY);
    void key(const QKeyEvent& event);

    // The tools and the text bar: a phone's navigation ("back", "home",
    // "recents"), a named key without modifiers, a whole text (none when empty).
    Q_INVOKABLE void sendNav(const QString& action);
    Q_INVOKABLE void sendKey(const QString& name);
    Q_INVOKABLE void sendText(const QString& text);
    // Sends a lock-screen secret; false when it is empty or an attempt is
    // still under way, and then nothing is sent.
    Q_INVOKABLE bool unlock(const QString& secret);

    void send(const InputEvent& event);

signals:
    void controllerChanged();
    void videoSinkChanged();
    void stateChanged();
    void videoChanged();
    void rightClickNextChanged();

private:
    // The controller's current session while it is this page's one.
    ActiveSession* _session() const;
    void _refresh();
    void _attachControls();
    void _attachStream();
    // Frames as RGB when the window draws with a software OpenGL.
    void _askRenderer(QQuickWindow* window);
    void _pointer(PointerAction action, QPointF at, QSizeF box);
    PressBuffer& _pressBuffer();

    QPointer<AppController> _controller;
    QString _sessionId;
    std::unique_ptr<webrtc::VideoRenderer> _renderer;
    QPointer<QVideoSink> _sink;
    QMetaObject::Connection _sinkWindow;
    QPointer<SessionControls> _controls;
    std::unique_ptr<PressBuffer> _press;
    bool _rendererReady = false;
    bool _rightClickNext = false;
    bool _seenLocked = false;
    PointerButton _button = PointerButton::left;
    std::optional<qint64> _lastMove;
};

// The box holding the image: its pointer, wheel and key events go to the
// view, and every key is taken so that none reaches the page (Tab included).
class RemoteInputArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::RemoteView* view READ view WRITE setView NOTIFY viewChanged)
public:
    explicit RemoteInputArea(QQuickItem* parent = nullptr);

    RemoteView* view() const { return _view; }
    void setView(RemoteView* view);

signals:
    void viewChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    QSizeF _box() const { return size(); }

    QPointer<RemoteView> _view;
    bool _pressed = false;
    QPointF _last;
};

} // namespace velmora
