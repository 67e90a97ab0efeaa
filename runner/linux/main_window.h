#pragma once

// The runner's main window, Linux edition: the engine's window titled
// "Velmora" with the application in it, the three runner channels on the
// engine's messenger, the tray icon, and close-to-tray. It is shown once the
// application has put its first screen in it, unless started minimized.

#include "orvane/view_controller.h"
#include "runner/linux/color_scheme.h"
#include "runner/linux/notifier_channel.h"
#include "runner/linux/speakers_channel.h"
#include "runner/linux/system_channel.h"
#include "runner/linux/tray_icon.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace velmora {

class MainWindow : public QObject {
public:
    struct Options {
        QString library;        // the application library
        QStringList arguments;  // for its entry point
        bool minimized = false; // stay in the tray
        LinuxSystemChannel::Options system;
        bool tray = true; // false: as if the desktop had no notification area
    };

    explicit MainWindow(Options options);
    ~MainWindow() override;

    // Creates the window, the channels and the tray and starts the
    // application; false with `error()` when the window or the engine cannot start.
    bool create();
    const QString& error() const { return _error; }

    // Shows the window (also from the tray) and brings it forward.
    void showAndRaise();
    // "Quitter": lets everything go in order and ends the event loop with 0.
    void quit();

    bool hasTray() const { return _tray != nullptr; }
    QQuickWindow* window() { return _view ? &_view->window() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _firstScreen();
    void _beforeDestroy();

    Options _options;
    std::unique_ptr<orvane::ViewController> _view;
    std::unique_ptr<ColorScheme> _scheme;
    std::unique_ptr<LinuxSpeakersChannel> _speakers;
    std::unique_ptr<LinuxNotifierChannel> _notifier;
    std::unique_ptr<LinuxSystemChannel> _system;
    std::unique_ptr<TrayIcon> _tray;
    QTimer _showLate;
    bool _shown = false;
    bool _quitting = false;
    QString _error;
};

} // namespace velmora
