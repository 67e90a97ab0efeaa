#pragma once

// The engine the runner embeds: a QML engine, the main window it draws in and
// the messenger of the runner's channels. It loads the application library
// and calls its entry point.

#include "orvane/engine.h"
#include "orvane/messenger.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace orvane {

class ViewController final : public Engine {
public:
    ViewController();
    ~ViewController() override; // stops the application first

    QQmlEngine& qmlEngine() override { return *_qml; }
    QQuickWindow& window() override { return *_window; }
    Messenger& messenger() override { return _messenger; }
    bool dark() const override { return _dark; }
    void onDarkChanged(std::function<void(bool)> listener) override { _darkListener = std::move(listener); }
    void onStop(std::function<void()> stop) override { _stop = std::move(stop); }

    // The runner reports the system's colour scheme here.
    void setDark(bool dark);

    // Loads the library and calls its entry with the arguments; false with
    // `error()` saying why when the library, its entry or its start fails.
    bool start(const QString& library, const QStringList& arguments);
    const QString& error() const { return _error; }

    // Lets the application go, then the window and the QML engine.
    void stop();

private:
    Messenger _messenger;
    std::unique_ptr<QQmlEngine> _qml;
    std::unique_ptr<QQuickWindow> _window;
    bool _dark = false;
    std::function<void(bool)> _darkListener;
    std::function<void()> _stop;
    QLibrary _library;
    QString _error;
};

} // namespace orvane
