#include "orvane/view_controller.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <vector>

namespace orvane {

ViewController::ViewController() : _qml(std::make_unique<QQmlEngine>()), _window(std::make_unique<QQuickWindow>()) {}

ViewController::~ViewController() {
    stop();
}

void ViewController::setDark(bool dark) {
    if (dark == _dark)
        return;
    _dark = dark;
    if (_darkListener)
        _darkListener(dark);
}

bool ViewController::start(const QString& library, const QStringList& arguments) {
    _library.setFileName(library);
    if (!_library.load()) {
        _error = _library.errorString();
        return false;
    }
    const auto entry = reinterpret_cast<AppEntry>(_library.resolve(appEntryName));
    if (!entry) {
        _error = _library.errorString();
        return false;
    }
    std::vector<QByteArray> utf8;
    utf8.reserve(arguments.size());
    for (const QString& argument : arguments)
        utf8.push_back(argument.toUtf8());
    std::vector<const char*> argv;
    for (const QByteArray& argument : utf8)
        argv.push_back(argument.constData());
    const int status = entry(this, int(argv.size()), argv.data());
    if (status != 0) {
        _error = QStringLiteral("le point d’entrée a répondu %1").arg(status);
        return false;
    }
    return true;
}

void ViewController::stop() {
    if (auto stop = std::exchange(_stop, nullptr)) {
        stop();
        // Steps the application woke as it let go (a signaling wait told to
        // give up, objects handed to deleteLater) end now, not never.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    _darkListener = nullptr;
    _window.reset();
    _qml.reset();
    // The library stays loaded: Qt may still hold its metatypes and resources.
}

} // namespace orvane
