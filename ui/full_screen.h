#pragma once

// The main window over the whole monitor it is on, and back exactly as it
// was, for the remote page. The one call site of both editions: the Windows
// edition finds and reshapes the runner's window through user32; the Linux
// edition asks the window manager through the window's full-screen state.

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// Process-wide, one window at a time. `landscape` tells whether the remote
// image is wider than tall; desktops do not turn, so both editions ignore it.
// Entering again, or leaving when not in full screen, does nothing.
void enterFullScreen(QWindow* window, bool landscape);
void exitFullScreen();

// The remote page's side: `active` follows enter and exit, and a page that
// goes away while in full screen puts the window back.
class FullScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
public:
    explicit FullScreen(QObject* parent = nullptr);
    ~FullScreen() override;

    QWindow* window() const { return _window; }
    void setWindow(QWindow* window);
    bool active() const { return _active; }

    Q_INVOKABLE void enter(bool landscape);
    Q_INVOKABLE void exit();

signals:
    void windowChanged();
    void activeChanged();

private:
    QPointer<QWindow> _window;
    bool _active = false;
};

} // namespace velmora
