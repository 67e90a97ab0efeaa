#pragma once

// Local input blocking on X11: the physical keyboards and pointers are
// disabled through XInput2 while the XTest devices, which carry the viewer's
// injected input, stay enabled.

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace velmora {

class InputBlocker {
public:
    InputBlocker() = default;
    ~InputBlocker(); // re-enables what it disabled
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

    // Answers the resulting state: true only when every physical device is disabled.
    bool setBlocked(bool on);
    bool blocked() const { return !_disabled.empty() || _blockedWithoutDevices; }

    struct Device {
        int id;
        std::string name;
        bool xtest;
        bool enabled;
    };
    // The slave keyboards and pointers attached to a master, as the server lists them.
    static std::vector<Device> devices(Display* display);

private:
    bool open();
    void enableAll();

    Display* _display = nullptr;
    std::vector<int> _disabled;
    bool _blockedWithoutDevices = false;
};

} // namespace velmora
