#include "runner/linux/tray_icon.h"

namespace velmora {

namespace {
const QString kHintTitle = QStringLiteral("Ce PC reste en ligne");
const QString kHintText = QStringLiteral("Pour quitter Velmora, faites un clic droit sur cette icône.");
constexpr int kHintMs = 10000;
} // namespace

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/velmora/icons/velmora-%1.png").arg(size), QSize(size, size));
    return icon;
}

TrayIcon::TrayIcon(std::function<void()> show, std::function<void()> quit)
    : _show(std::move(show)), _quit(std::move(quit)), _menu(std::make_unique<QMenu>()),
      _icon(std::make_unique<QSystemTrayIcon>()) {
    QAction* open = _menu->addAction(QStringLiteral("Ouvrir Velmora"), this, [this] { this->open(); });
    _menu->setDefaultAction(open);
    _menu->addAction(QStringLiteral("Quitter"), this, [this] { this->quit(); });
    _icon->setIcon(appIcon());
    _icon->setToolTip(QStringLiteral("Velmora"));
    _icon->setContextMenu(_menu.get());
    connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            _show();
    });
    _icon->show();
}

TrayIcon::~TrayIcon() {
    _icon->hide();
    _icon.reset();
}

bool TrayIcon::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::windowHidden() {
    if (std::exchange(_hintShown, true))
        return;
    _icon->showMessage(kHintTitle, kHintText, QSystemTrayIcon::Information, kHintMs);
}

void TrayIcon::open() {
    _show();
}

void TrayIcon::quit() {
    _quit();
}

} // namespace velmora
