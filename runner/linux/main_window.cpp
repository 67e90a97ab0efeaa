#include "runner/linux/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora {

namespace {
// The window's background before the first screen, in the theme's surface colours.
const QColor kLightSurface(0xF4, 0xFB, 0xF9);
const QColor kDarkSurface(0x0E, 0x15, 0x14);
// A slow start still shows the window, with its background, after this long.
constexpr int kShowAnywayMs = 3000;
} // namespace

MainWindow::MainWindow(Options options) : _options(std::move(options)) {}

MainWindow::~MainWindow() {
    _beforeDestroy();
}

bool MainWindow::create() {
    // Without a window manager's frame timing, Qt's X11 windows wait 5 ms
    // before drawing an update: each video frame would reach the screen that
    // much later. Read once, at the first update of the process.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    _view = std::make_unique<orvane::ViewController>();
    QQuickWindow& window = _view->window();
    window.setTitle(QStringLiteral("Velmora"));
    window.setIcon(appIcon());
    // Logical pixels: Qt scales them by the screen's device pixel ratio.
    window.setGeometry(10, 10, 1280, 720);
    window.installEventFilter(this);

    _scheme = std::make_unique<ColorScheme>();
    _view->setDark(_scheme->dark());
    window.setColor(_scheme->dark() ? kDarkSurface : kLightSurface);
    _scheme->onChanged([this](bool dark) {
        _view->setDark(dark);
        _view->window().setColor(dark ? kDarkSurface : kLightSurface);
    });

    orvane::Messenger& messenger = _view->messenger();
    _speakers = std::make_unique<LinuxSpeakersChannel>(messenger);
    _notifier = std::make_unique<LinuxNotifierChannel>(messenger, &window);
    _system = std::make_unique<LinuxSystemChannel>(messenger, _options.system);
    if (_options.tray && TrayIcon::available())
        _tray = std::make_unique<TrayIcon>([this] { showAndRaise(); }, [this] { quit(); });

    // The first screen is a child of the content item.
    connect(window.contentItem(), &QQuickItem::childrenChanged, this, [this] { _firstScreen(); });
    _showLate.setSingleShot(true);
    connect(&_showLate, &QTimer::timeout, this, [this] { _firstScreen(); });
    _showLate.start(kShowAnywayMs);

    if (!_view->start(_options.library, _options.arguments)) {
        _error = QStringLiteral("Velmora ne peut pas charger %1 : %2").arg(_options.library, _view->error());
        return false;
    }
    return true;
}

void MainWindow::_firstScreen() {
    if (std::exchange(_shown, true))
        return;
    _showLate.stop();
    if (!_options.minimized)
        showAndRaise();
}

void MainWindow::showAndRaise() {
    QQuickWindow* w = window();
    if (!w)
        return;
    if (w->windowStates() & Qt::WindowMinimized)
        w->showNormal();
    else
        w->show();
    w->raise();
    w->requestActivate();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && _view && watched == &_view->window()) {
        // With a tray the close button only hides; without one, hiding would
        // leave no way back, so it ends the program.
        event->ignore();
        if (_tray && !_quitting) {
            _view->window().hide();
            _tray->windowHidden();
        } else {
            QMetaObject::invokeMethod(
                this, [this] { quit(); }, Qt::QueuedConnection);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MainWindow::quit() {
    if (std::exchange(_quitting, true))
        return;
    _beforeDestroy();
    QCoreApplication::exit(0);
}

void MainWindow::_beforeDestroy() {
    _showLate.stop();
    if (_view)
        _view->window().removeEventFilter(this);
    _tray.reset();
    _speakers.reset(); // leads the sound back if it muted it
    _system.reset();   // drops the cover and input blocking
    _notifier.reset(); // withdraws its notification
    _scheme.reset();
    if (_view)
        _view->stop();
    _view.reset();
}

} // namespace velmora
