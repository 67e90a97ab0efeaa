#pragma once

// The runner's `velmora/system` channel, Linux edition: opening at start as
// an XDG autostart entry, MAC addresses from sysfs, screen geometry from
// XRandR, a clipboard change counter, input blocking through XInput2, and
// lock and power actions through logind. The privacy cover is refused: an
// X11 window cannot be kept out of the screen capture.

#include "orvane/messenger.h"
#include "platform/channel_dispatch.h"
#include "platform/linux/logind.h"
#include "runner/linux/input_blocker.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace velmora {

class LinuxSystemChannel {
public:
    struct Options {
        QString executable;      // default: this program
        QString autostartFolder; // default: $XDG_CONFIG_HOME/autostart
        QString netRoot = QStringLiteral("/sys/class/net");
        std::chrono::milliseconds powerDelay{5000};
        std::shared_ptr<Logind> logind; // default: the system's logind
        // Where blocked input devices are written down; default: the user's runtime folder.
        QString inputRecord;
    };

    LinuxSystemChannel(orvane::Messenger& messenger, Options options);
    explicit LinuxSystemChannel(orvane::Messenger& messenger) : LinuxSystemChannel(messenger, Options{}) {}
    ~LinuxSystemChannel(); // stops input blocking and releases the channel
    LinuxSystemChannel(const LinuxSystemChannel&) = delete;
    LinuxSystemChannel& operator=(const LinuxSystemChannel&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call) const { return _table.handle(call); }

    // The autostart entry's exact expected content for an executable path;
    // none for a path a desktop entry cannot carry.
    static std::optional<QByteArray> autostartEntry(const QString& executable);
    // Physical Ethernet addresses, then Wi-Fi ones, each in kernel order.
    static QStringList physicalMacs(const QString& netRoot);
    // [x, y, w, h, desktop x, desktop y, desktop w, desktop h] of XRandR monitor i; empty when absent.
    static std::vector<int> screenArea(Display* display, long long index);

private:
    QString entryPath() const;
    bool autostart() const;
    bool setAutostart(bool on);
    orvane::Value::List areaReply(long long index);
    qint64 clipboardStamp() const;
    bool schedulePower(Logind::Power action);

    orvane::Messenger* _messenger;
    Options _options;
    void watchDevices();

    std::unique_ptr<QObject> _context; // owns the clipboard connection
    std::unique_ptr<QObject> _deviceWatch;
    qint64 _clipboardChanges = 0;
    InputBlocker _blocker;
    Display* _display = nullptr;
    channels::MethodTable _table;
};

} // namespace velmora
