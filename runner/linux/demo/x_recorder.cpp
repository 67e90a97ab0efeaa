#include "runner/linux/demo/x_recorder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace velmora::demo {

XRecorder::XRecorder(const std::string& display) {
    _display = XOpenDisplay(display.c_str());
    if (!_display)
        throw std::runtime_error("cannot open X display " + display);
    const int screen = DefaultScreen(_display);
    width = DisplayWidth(_display, screen);
    height = DisplayHeight(_display, screen);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(_display, screen);
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask | ExposureMask;
    _window = XCreateWindow(_display, RootWindow(_display, screen), 0, 0, unsigned(width), unsigned(height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel,
                            &attrs);
    XMapRaised(_display, _window);
    XEvent ev;
    do
        XNextEvent(_display, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(_display, _window, RevertToPointerRoot, CurrentTime);
    XSync(_display, False);
}

XRecorder::~XRecorder() {
    XDestroyWindow(_display, _window);
    XCloseDisplay(_display);
}

void XRecorder::fill(unsigned long rgb) {
    // TrueColor at depth 24 on Xvfb: the pixel is the RGB value.
    XSetWindowBackground(_display, _window, rgb);
    XClearWindow(_display, _window);
    XSync(_display, False);
}

void XRecorder::paint(unsigned long rgb, int x, int y, int w, int h) {
    GC gc = XCreateGC(_display, _window, 0, nullptr);
    XSetForeground(_display, gc, rgb);
    XFillRectangle(_display, _window, gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(_display, gc);
    XSync(_display, False);
}

void XRecorder::poll() {
    XSync(_display, False);
    while (XPending(_display) > 0) {
        XEvent ev;
        XNextEvent(_display, &ev);
        switch (ev.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            break;
        case KeyPress:
        case KeyRelease: {
            char buf[16];
            KeySym sym = NoSymbol;
            XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            const char* name = XKeysymToString(sym);
            keys.push_back({ev.type == KeyPress, name ? name : ""});
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            buttons.push_back({ev.type == ButtonPress, ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root});
            break;
        case MotionNotify:
            motions.emplace_back(ev.xmotion.x_root, ev.xmotion.y_root);
            break;
        default:
            break;
        }
    }
}

} // namespace velmora::demo
