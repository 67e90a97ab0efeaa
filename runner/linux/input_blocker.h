#pragma once

// Local input blocking on X11: the physical keyboards and pointers are
// disabled through XInput2 while the XTest devices, which carry the viewer's
// injected input, stay enabled. The X server keeps a device disabled after
// the client that disabled it is gone, so the disabled devices are written
// down, and the next start gives back what a crashed run left disabled.

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace velmora {

class InputBlocker {
public:
    // `recordFile`: where the disabled devices are written down; empty keeps no record.
    explicit InputBlocker(std::string recordFile = {}) : _recordFile(std::move(recordFile)) {}
    void setRecordFile(std::string recordFile) { _recordFile = std::move(recordFile); }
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
        bool attached; // drives a master pointer or keyboard (a disabled device floats)
    };
    // The slave keyboards and pointers, attached or floating, as the server lists them.
    static std::vector<Device> devices(Display* display);

    // Re-enables the devices a previous run recorded and did not give back.
    void recover();

    // While blocking, devices plugged in or enabled again are disabled too:
    // the X connection to watch (-1 when none), and what to call when it is readable.
    int connection() const;
    void processEvents();

private:
    bool open();
    void enableAll();
    void writeRecord() const;
    void _processQueued();

    std::string _recordFile;
    Display* _display = nullptr;
    int _xiOpcode = 0;
    std::vector<int> _disabled;
    bool _blockedWithoutDevices = false;
};

} // namespace velmora
