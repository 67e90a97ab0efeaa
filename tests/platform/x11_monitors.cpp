#include "tests/platform/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <stdexcept>

namespace velmora::test {

X11Monitors::X11Monitors(const std::vector<Monitor>& monitors) {
    _display = XOpenDisplay(nullptr);
    if (!_display)
        throw std::runtime_error("no X display");
    Window root = DefaultRootWindow(_display);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(_display, root);
    RROutput output = res && res->noutput > 0 ? res->outputs[0] : 0;
    if (res)
        XRRFreeScreenResources(res);
    bool outputTaken = false;
    for (const Monitor& m : monitors) {
        const bool takeOutput = !outputTaken && output && m.x == 0 && m.y == 0;
        XRRMonitorInfo* info = XRRAllocateMonitor(_display, takeOutput ? 1 : 0);
        info->name = XInternAtom(_display, m.name.c_str(), False);
        info->x = m.x;
        info->y = m.y;
        info->width = m.width;
        info->height = m.height;
        info->mwidth = m.width / 4;
        info->mheight = m.height / 4;
        if (takeOutput) {
            info->outputs[0] = output;
            outputTaken = true;
        }
        XRRSetMonitor(_display, root, info);
        XFree(info);
    }
    XSync(_display, False);
}

X11Monitors::~X11Monitors() {
    if (_display)
        XCloseDisplay(_display);
}

} // namespace velmora::test
