#pragma once

// The screens on a real window: a copy of the Linux edition in this process
// (the runner's channel handlers, LinuxHost, settings in a private folder,
// the controller) shown by the shell in its own QQuickWindow, and the means
// to find, click, type into and grab what it shows. Other devices of the
// scenes are controllers on the recording facade (tests/core) or bare
// signaling clients, all against the real velmora-serveur on loopback.

#include "core/app_controller.h"
#include "core/settings.h"
#include "orvane/messenger.h"
#include "platform/host_types.h"
#include "tests/core/app_controller_support.h"
#include "ui/shell.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

namespace velmora {
class LinuxHost;
class LinuxSystemChannel;
class LinuxSpeakersChannel;
class LinuxNotifierChannel;
namespace demo {
class LockSeamLogind;
}
} // namespace velmora

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace velmora::test {

// Points the per-user folders (settings, sealing key, autostart) at a folder.
void usePrivateHome(const QString& folder);

// This PC: the Linux edition with its runner channels served here.
class LinuxCopy {
public:
    explicit LinuxCopy(const QUrl& server, const QString& name = QStringLiteral("PC du salon"),
                       std::function<void(Settings&)> prepare = {}, AppControllerOptions options = {});
    ~LinuxCopy();

    AppController& operator*() { return *controller; }
    AppController* operator->() { return controller.get(); }
    bool waitOnline(bool online = true) {
        return waitUntil([&] { return controller->online() == online; }, 10s);
    }
    QString id() const { return settings->deviceId(); }

private:
    QTemporaryDir _home;

public:
    orvane::Messenger messenger;
    std::shared_ptr<demo::LockSeamLogind> logind;
    std::unique_ptr<LinuxSystemChannel> system;
    std::unique_ptr<LinuxSpeakersChannel> speakers;
    std::unique_ptr<LinuxNotifierChannel> notifier;
    std::unique_ptr<LinuxHost> host;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppController> controller;
    QStringList notices;
};

// The shell over a controller in a window of its own.
class ShellWindow {
public:
    explicit ShellWindow(AppController& controller, bool dark = false, QSize size = {480, 860});
    ~ShellWindow();

    QQuickWindow& window() { return *_window; }
    QQuickItem* root() const { return _shell->root(); }
    void setDark(bool dark) { _shell->setDark(dark); }

    // The first visible item with that object name (dialogs and menus included),
    // optionally inside `within`; null when there is none.
    QQuickItem* find(const QString& name, QQuickItem* within = nullptr) const;
    // Waits until it shows.
    QQuickItem* wait(const QString& name, QQuickItem* within = nullptr) const;
    // An item's text property, or "" for none.
    QString text(const QString& name, QQuickItem* within = nullptr) const;

    // Scrolls the item into view when it sits in a flickable, then clicks its middle.
    void click(QQuickItem* item);
    void click(const QString& name, QQuickItem* within = nullptr) { click(wait(name, within)); }
    void clickOutside(); // the top-left corner: away from the dialogs in the middle
    void type(QQuickItem* field, const QString& text);
    void key(Qt::Key key);
    // Waits until no dialog or menu is still opening.
    void settle();
    // Lets animations and bindings settle, then renders the window, video included.
    QImage grab();
    // Every open dialog, menu and popup.
    int openPopups() const;

private:
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;
    std::unique_ptr<ui::Shell> _shell;
};

// A device of an account that speaks only the signaling protocol: it
// accepts every request at once and can ask to control another device.
class BareDevice : public QObject {
public:
    BareDevice(const QUrl& server, const QString& token, const QString& name);
    ~BareDevice() override;
    bool waitWelcome();
    void connectTo(const QString& deviceId);
    void end();
    const QString& id() const { return _id; }
    const QString& sessionId() const { return _session; }

private:
    QString _id, _secret, _name, _token, _session;
    bool _welcome = false;
    std::unique_ptr<SignalingClient> _client;
};

// Files of those names and sizes in the folder, as the file picker gives them.
QList<OutgoingFile> filesIn(const QTemporaryDir& folder, const QList<std::pair<QString, qint64>>& files);

} // namespace velmora::test
