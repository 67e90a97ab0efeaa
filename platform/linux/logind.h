#pragma once

// The narrow seam over logind (and the session's screensaver service) that the
// Linux edition uses for lock state, locking, power actions and inhibitors.
// Every call answers a refusal (false, none, no inhibition) when the service
// does not answer.

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velmora {

class Logind {
public:
    enum class Power { reboot, powerOff };

    // Held while alive; destruction releases the inhibition.
    class Inhibition {
    public:
        virtual ~Inhibition() = default;
    };

    virtual ~Logind() = default;

    // LockedHint of this process's session; none when logind does not answer.
    virtual std::optional<bool> lockedHint() = 0;
    // Asks logind to lock this session; true when it accepted.
    virtual bool lockSession() = 0;
    // True when logind allows the action without asking anyone.
    virtual bool canPower(Power action) = 0;
    // Has logind start the action `delay` from now (ScheduleShutdown), so that it
    // happens even if this program ends first; true when logind accepted it.
    virtual bool schedulePower(Power action, std::chrono::milliseconds delay) = 0;
    // A logind inhibitor lock ("sleep", "idle"), or the screensaver's inhibition
    // ("screensaver"); null when refused.
    virtual std::unique_ptr<Inhibition> inhibit(const QString& what, const QString& why) = 0;
};

// logind on the system bus and the screensaver service on the session bus.
std::unique_ptr<Logind> systemLogind();

} // namespace velmora
