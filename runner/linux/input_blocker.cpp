#include "runner/linux/input_blocker.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora {

namespace {

bool readEnabled(Display* display, int id, Atom enabledAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool enabled = true;
    if (XIGetProperty(display, id, enabledAtom, 0, 1, False, XA_INTEGER, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 8 && count == 1)
            enabled = data[0] != 0;
        XFree(data);
    }
    return enabled;
}

bool hasProperty(Display* display, int id, Atom property) {
    if (property == None)
        return false;
    int count = 0;
    Atom* props = XIListProperties(display, id, &count);
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || props[i] == property;
    if (props)
        XFree(props);
    return found;
}

bool setEnabled(Display* display, int id, Atom enabledAtom, bool on) {
    unsigned char value = on ? 1 : 0;
    XIChangeProperty(display, id, enabledAtom, XA_INTEGER, 8, PropModeReplace, &value, 1);
    XSync(display, False);
    return readEnabled(display, id, enabledAtom) == on;
}

// Xlib's default handler ends the process; a device that vanished mid-call must not.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

InputBlocker::~InputBlocker() {
    enableAll();
    if (_display)
        XCloseDisplay(_display);
}

bool InputBlocker::open() {
    if (_display)
        return true;
    _display = XOpenDisplay(nullptr);
    if (!_display)
        return false;
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(_display, "XInputExtension", &_xiOpcode, &event, &error) ||
        XIQueryVersion(_display, &major, &minor) != Success) {
        XCloseDisplay(_display);
        _display = nullptr;
        return false;
    }
    return true;
}

std::vector<InputBlocker::Device> InputBlocker::devices(Display* display) {
    std::vector<Device> out;
    const Atom enabledAtom = XInternAtom(display, "Device Enabled", True);
    const Atom xtestAtom = XInternAtom(display, "XTEST Device", True);
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = info[i];
        if (d.use != XISlaveKeyboard && d.use != XISlavePointer && d.use != XIFloatingSlave)
            continue;
        Device device{d.deviceid, d.name ? d.name : "", false, true, d.use != XIFloatingSlave};
        device.xtest = hasProperty(display, d.deviceid, xtestAtom) || device.name.find("XTEST") != std::string::npos;
        if (enabledAtom != None)
            device.enabled = readEnabled(display, d.deviceid, enabledAtom);
        out.push_back(std::move(device));
    }
    if (info)
        XIFreeDeviceInfo(info);
    return out;
}

bool InputBlocker::setBlocked(bool on) {
    if (!on) {
        enableAll();
        return false;
    }
    if (blocked())
        return true;
    if (!open())
        return false;
    auto previous = XSetErrorHandler(ignoreErrors);
    const Atom enabledAtom = XInternAtom(_display, "Device Enabled", False);
    bool all = true;
    bool any = false;
    for (const Device& device : devices(_display)) {
        // A device floated by the user drives nothing; a disabled one is not ours to take.
        if (device.xtest || !device.enabled || !device.attached)
            continue;
        any = true;
        if (setEnabled(_display, device.id, enabledAtom, false))
            _disabled.push_back(device.id);
        else
            all = false;
    }
    XSetErrorHandler(previous);
    if (!all) {
        // Half-blocked input is not blocking: give back what was taken.
        enableAll();
        return false;
    }
    _blockedWithoutDevices = !any;
    writeRecord();
    XIEventMask mask{};
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    mask.deviceid = XIAllDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(_display, DefaultRootWindow(_display), &mask, 1);
    XFlush(_display);
    return true;
}

int InputBlocker::connection() const {
    return _display ? ConnectionNumber(_display) : -1;
}

void InputBlocker::processEvents() {
    // Disabling reads the connection too: go on until nothing is queued.
    while (_display && XPending(_display) > 0)
        _processQueued();
}

void InputBlocker::_processQueued() {
    bool changed = false;
    while (XQLength(_display) > 0 || XPending(_display) > 0) {
        XEvent event;
        XNextEvent(_display, &event);
        if (event.type != GenericEvent || event.xcookie.extension != _xiOpcode ||
            !XGetEventData(_display, &event.xcookie))
            continue;
        if (event.xcookie.evtype == XI_HierarchyChanged) {
            const auto* hierarchy = static_cast<const XIHierarchyEvent*>(event.xcookie.data);
            for (int i = 0; i < hierarchy->num_info; ++i)
                if (hierarchy->info[i].flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached))
                    changed = true;
        }
        XFreeEventData(_display, &event.xcookie);
    }
    if (!changed || !blocked())
        return;
    auto previous = XSetErrorHandler(ignoreErrors);
    const Atom enabledAtom = XInternAtom(_display, "Device Enabled", False);
    bool taken = false;
    for (const Device& device : devices(_display)) {
        if (device.xtest || !device.enabled || !device.attached)
            continue;
        if (setEnabled(_display, device.id, enabledAtom, false)) {
            if (std::find(_disabled.begin(), _disabled.end(), device.id) == _disabled.end())
                _disabled.push_back(device.id);
            taken = true;
        }
    }
    XSetErrorHandler(previous);
    if (taken) {
        _blockedWithoutDevices = false;
        writeRecord();
    }
}

void InputBlocker::writeRecord() const {
    if (_recordFile.empty() || _disabled.empty())
        return;
    // Written beside, then renamed: a crash leaves the old record or the new one, never half of one.
    const std::string temporary = _recordFile + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const Device& device : devices(_display))
            for (int id : _disabled)
                if (device.id == id)
                    out << id << " " << device.name << "\n";
        if (!out.flush())
            return;
    }
    std::rename(temporary.c_str(), _recordFile.c_str());
}

void InputBlocker::recover() {
    if (_recordFile.empty() || !_disabled.empty())
        return;
    std::ifstream in(_recordFile);
    if (!in)
        return;
    // Ids are reused by other devices after a server restart: the name must match too.
    std::vector<std::pair<int, std::string>> recorded;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int id = 0;
        std::string name;
        if (fields >> id && std::getline(fields >> std::ws, name))
            recorded.emplace_back(id, name);
    }
    in.close();
    if (!open())
        return;
    auto previous = XSetErrorHandler(ignoreErrors);
    const Atom enabledAtom = XInternAtom(_display, "Device Enabled", False);
    for (const Device& device : devices(_display))
        for (const auto& [id, name] : recorded)
            if (device.id == id && device.name == name && !device.xtest && !device.enabled)
                setEnabled(_display, id, enabledAtom, true);
    XSetErrorHandler(previous);
    std::remove(_recordFile.c_str());
}

void InputBlocker::enableAll() {
    _blockedWithoutDevices = false;
    if (!_display || _disabled.empty())
        return;
    auto previous = XSetErrorHandler(ignoreErrors);
    const Atom enabledAtom = XInternAtom(_display, "Device Enabled", False);
    for (int id : _disabled)
        setEnabled(_display, id, enabledAtom, true);
    _disabled.clear();
    XSetErrorHandler(previous);
    if (!_recordFile.empty())
        std::remove(_recordFile.c_str());
}

} // namespace velmora
