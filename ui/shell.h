#pragma once

// The application shell in the runner's window: VelmoraApp bound to the
// controller, in the light or the dark theme that the system asks for.

#include <QPointer>
#include <QQuickItem>

class QQmlEngine;
class QQuickWindow;

namespace velmora {
class AppController;
}

namespace velmora::ui {

// Once per engine, before the first screen: the QML module's types, the
// style, the import path.
void prepareEngine(QQmlEngine& engine);

class Shell {
public:
    // Builds VelmoraApp in the window's content item. Raises StateError when
    // the QML does not load (a broken installation).
    Shell(QQmlEngine& engine, QQuickWindow& window, AppController& controller, bool dark);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    void setDark(bool dark);
    QQuickItem* root() const { return _root; }

private:
    QPointer<QQuickItem> _root;
};

} // namespace velmora::ui
