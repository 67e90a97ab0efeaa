#pragma once

// One copy of Velmora per user: the first copy holds a lock file in the
// user's runtime folder and listens on a local socket beside it. A later copy
// sends its executable path there; the first copy shows its window only when
// the path is its own (another installation is not this program), and the
// later copy ends either way. The lock goes with the process, so a copy that
// crashed stops nobody; its socket file is replaced by the next first copy.

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

class SingleInstance : public QObject {
public:
    // `folder`: where the lock and the socket live (created 0700 when missing).
    SingleInstance(QString folder, QString executable);
    ~SingleInstance() override;

    // The runtime folder's "velmora" subfolder ($XDG_RUNTIME_DIR, else Qt's fallback).
    static QString defaultFolder();

    // True when this process is now the first copy; it then serves activation
    // requests until destroyed.
    bool claim();

    // Called, on the main thread, when a copy from the same path starts.
    void onActivate(std::function<void()> activate) { _activate = std::move(activate); }

    // A later copy's side: asks the first copy to show its window. Answers
    // whether the first copy did (same path), or none when it did not answer.
    std::optional<bool> askFirstCopy(std::chrono::milliseconds patience = std::chrono::milliseconds(3000)) const;

    QString lockPath() const;
    QString socketPath() const;

private:
    void _serve();

    QString _folder;
    QString _executable;
    int _lock = -1;
    QLocalServer _server;
    std::function<void()> _activate;
};

} // namespace velmora
