#pragma once

// The notification-area icon that keeps the PC reachable while the window is
// closed: Qt's system tray (a StatusNotifierItem on the session bus when a
// watcher is there, the XEmbed tray otherwise). A left click shows the
// window; the menu offers "Ouvrir Velmora" and "Quitter"; the first hide of a
// run says once how to quit.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace velmora {

// The program's icon in every size it ships.
QIcon appIcon();

class TrayIcon : public QObject {
public:
    TrayIcon(std::function<void()> show, std::function<void()> quit);
    ~TrayIcon() override; // removes the icon

    // Whether the desktop has a notification area at all.
    static bool available();

    // The window was hidden by its close button: explain once per run.
    void windowHidden();

    // The menu's commands, as the menu runs them.
    void open();
    void quit();

    QSystemTrayIcon& icon() { return *_icon; }

private:
    std::function<void()> _show;
    std::function<void()> _quit;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    bool _hintShown = false;
};

} // namespace velmora
