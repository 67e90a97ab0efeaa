/*
 * Talks to logind over the system bus and to the screensaver service over the session bus, through
 * blocking D-Bus calls. Each request fetches the shared bus connection, gives up if it is down,
 * and turns an error reply or a timeout into the refusal value of its return type. SystemLogind
 * keeps no state of its own. What must last is handed to the caller as an inhibition object, which
 * holds either a descriptor or a cookie and ends the inhibition in its destructor.
 */
#include "platform/linux/logind.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

namespace velmora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
// logind resolves "auto" to the caller's session, else the one on its seat.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
// Upper bound for one call; the calling thread stands still until the reply or this limit.
constexpr int kTimeoutMs = 3000;

// logind keeps an inhibitor lock for as long as a descriptor of it stays open, so holding the
// descriptor is enough and no release call exists.
class FdInhibition : public Logind::Inhibition {
public:
    explicit FdInhibition(QDBusUnixFileDescriptor fd) : _fd(std::move(fd)) {}
    // QDBusUnixFileDescriptor closes its descriptor when the last copy goes.
private:
    QDBusUnixFileDescriptor _fd;
};

// The screensaver service knows an inhibition by a number, so ending it takes an explicit
// UnInhibit on the connection that asked for it.
class CookieInhibition : public Logind::Inhibition {
public:
    CookieInhibition(QDBusConnection bus, uint cookie) : _bus(std::move(bus)), _cookie(cookie) {}
    ~CookieInhibition() override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
        call << _cookie;
        // The reply is ignored, as a destructor has nobody to report to; it can still block for
        // the whole timeout.
        _bus.call(call, QDBus::Block, kTimeoutMs);
    }

private:
    QDBusConnection _bus;
    uint _cookie;
};

class SystemLogind : public Logind {
public:
    std::optional<bool> lockedHint() override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return std::nullopt;
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << kSession << QStringLiteral("LockedHint");
        QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, kTimeoutMs);
        if (!reply.isValid())
            return std::nullopt;
        const QVariant v = reply.value().variant();
        // The type is checked because toBool() would turn an unexpected type into a plausible
        // answer: an empty variant would read as "not locked".
        if (v.typeId() != QMetaType::Bool)
            return std::nullopt;
        return v.toBool();
    }

    bool lockSession() override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kSessionPath, kSession, QStringLiteral("Lock"));
        // Lock returns no value, so the message type alone tells success; errors and timeouts
        // arrive as ErrorMessage. A reply means the request was taken, not that the screen is
        // already locked.
        return bus.call(call, QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage;
    }

    bool canPower(Power action) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return false;
        const QString method = action == Power::reboot ? QStringLiteral("CanReboot") : QStringLiteral("CanPowerOff");
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, method);
        QDBusReply<QString> reply = bus.call(call, QDBus::Block, kTimeoutMs);
        // "challenge" would need someone at this PC to authenticate.
        return reply.isValid() && reply.value() == QLatin1String("yes");
    }

    bool schedulePower(Power action, std::chrono::milliseconds delay) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return false;
        // logind takes the moment in microseconds of the realtime clock.
        const auto at = std::chrono::system_clock::now() + delay;
        // For example, a clock at 1,700,000,000 s and a delay of 5000 ms give
        // 1,700,000,005,000,000.
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("ScheduleShutdown"));
        // The D-Bus signature is a string and an unsigned 64-bit integer, hence the cast: a signed
        // count would be marshalled as another type.
        call << (action == Power::reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff"))
             << static_cast<qulonglong>(usec);
        return bus.call(call, QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage;
    }

    std::unique_ptr<Inhibition> inhibit(const QString& what, const QString& why) override {
        // Not a logind lock kind, so it branches off before the system bus is touched.
        if (what == QLatin1String("screensaver"))
            return screenSaver(why);
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return nullptr;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("Inhibit"));
        // In order: what is inhibited, who asks, why, and the mode; "block" holds the action off
        // until release, where "delay" would only postpone it briefly.
        call << what << QStringLiteral("Velmora") << why << QStringLiteral("block");
        QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kTimeoutMs);
        if (!reply.isValid() || !reply.value().isValid())
            return nullptr;
        // The copy shares the descriptor with the reply, so it stays open after the reply is
        // destroyed.
        return std::make_unique<FdInhibition>(reply.value());
    }

private:
    std::unique_ptr<Inhibition> screenSaver(const QString& why) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return nullptr;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        call << QStringLiteral("Velmora") << why;
        QDBusReply<uint> reply = bus.call(call, QDBus::Block, kTimeoutMs);
        if (!reply.isValid())
            return nullptr;
        // The same connection goes along with the cookie, for the UnInhibit call.
        return std::make_unique<CookieInhibition>(bus, reply.value());
    }
};

} // namespace

// Inhibitions hold no reference to the object returned here, so they may outlive it.
std::unique_ptr<Logind> systemLogind() {
    return std::make_unique<SystemLogind>();
}

} // namespace velmora
