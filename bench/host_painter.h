/*
 * Draws straight onto the root window of an X display, and supplies the clock and percentile used
 * to time what was drawn. A marker is a grey square whose level encodes its number, and marker()
 * returns the time at which the server had drawn it. Motion runs in a thread with its own X
 * connection; it shares the last marker number and a mutex with the caller, so each frame redraws
 * the current marker over the stripes.
 */
#pragma once

// What the benches draw on the host's display: numbered grey markers whose arrival the viewer's side
// times, and full-screen motion under them.

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QtGlobal>

namespace velmora::bench {

// The steady clock is CLOCK_MONOTONIC here, so processes compare their readings.
inline qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    // Nearest rank on a sorted copy, for p from 0 to 1: with 10 values, p = 0.5 gives index
    // int(4.5 + 0.5) = 5, the sixth smallest. An empty list gives -1.
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

constexpr int markerSize = 48;
inline int markerLevel(int id) {
    // Sixteen greys, 12 apart, from 40 to 220: id 5 gives 100 and id 17 gives 52, the same as id
    // 1. Ids must not be negative.
    return 40 + 12 * (id % 16);
}

// Markers and full-screen motion drawn on the host's display.
class Painter {
public:
    // An empty name: the default display.
    explicit Painter(const std::string& display = {})
        : _name(display), _display(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {
        _root = DefaultRootWindow(_display);
        _gc = XCreateGC(_display, _root, 0, nullptr);
        XWindowAttributes a;
        XGetWindowAttributes(_display, _root, &a);
        _w = a.width;
        _h = a.height;
    }
    ~Painter() {
        // The thread uses the members, and destroying a joinable std::thread ends the program, so
        // it is joined first.
        stopMotion();
        XFreeGC(_display, _gc);
        XCloseDisplay(_display);
    }
    int width() const { return _w; }
    int height() const { return _h; }
    void clear() {
        std::lock_guard lock(_mutex);
        XSetForeground(_display, _gc, 0x202830);
        XFillRectangle(_display, _root, _gc, 0, 0, unsigned(_w), unsigned(_h));
        XSync(_display, False);
    }
    // Answers when the server has drawn it.
    qint64 marker(int id) {
        std::lock_guard lock(_mutex);
        // Stored under the lock, so a motion frame can't paint the previous marker over this one.
        _lastMarker = id;
        const unsigned long v = unsigned(markerLevel(id));
        XSetForeground(_display, _gc, (v << 16) | (v << 8) | v);
        XFillRectangle(_display, _root, _gc, 16, 16, markerSize, markerSize);
        XSync(_display, False);
        return nowNs();
    }
    // Full-screen scrolling stripes at 60 Hz, the current marker kept on top.
    void startMotion() {
        // Set before the thread starts, or its loop could end at once. Call stopMotion before
        // starting again: assigning over a running thread ends the program.
        _moving = true;
        _mover = std::thread([this] {
            Display* d = XOpenDisplay(_name.empty() ? nullptr : _name.c_str());
            Window root = DefaultRootWindow(d);
            GC gc = XCreateGC(d, root, 0, nullptr);
            // Twice the screen height, so a full-screen copy from any offset below _h stays
            // inside: at 1080 rows, offset 1074 reads up to row 2154 of 2160.
            Pixmap pattern = XCreatePixmap(d, root, unsigned(_w), unsigned(_h * 2), unsigned(DefaultDepth(d, 0)));
            for (int y = 0; y < _h * 2; y += 8) {
                XSetForeground(d, gc, (unsigned(y * 7) & 0xff) << 16 | (unsigned(y * 3) & 0xff) << 8 | 0x80);
                XFillRectangle(d, pattern, gc, 0, y, unsigned(_w), 8);
                XSetForeground(d, gc, 0xffffff);
                for (int x = (y * 13) % 97; x < _w; x += 97)
                    XFillRectangle(d, pattern, gc, x, y + 2, 40, 3);
            }
            int offset = 0;
            while (_moving) {
                offset = (offset + 6) % _h;
                {
                    // The copy wipes the marker, so copy and redraw share one lock and marker()
                    // cannot draw between them.
                    std::lock_guard lock(_mutex);
                    XCopyArea(d, pattern, root, gc, 0, offset, unsigned(_w), unsigned(_h), 0, 0);
                    const unsigned long v = unsigned(markerLevel(_lastMarker));
                    XSetForeground(d, gc, (v << 16) | (v << 8) | v);
                    XFillRectangle(d, root, gc, 16, 16, markerSize, markerSize);
                    XSync(d, False);
                }
                // Sleeping outside the lock leaves marker() room to run. The drawing time adds to
                // it, so 60 frames a second is the ceiling.
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
            }
            XFreePixmap(d, pattern);
            XFreeGC(d, gc);
            XCloseDisplay(d);
        });
    }
    void stopMotion() {
        _moving = false;
        // Makes a second call, or a call without motion, harmless.
        if (_mover.joinable())
            _mover.join();
    }

private:
    std::string _name;
    Display* _display;
    Window _root;
    GC _gc;
    int _w = 0, _h = 0;
    std::mutex _mutex;
    std::atomic<bool> _moving{false};
    std::atomic<int> _lastMarker{0};
    std::thread _mover;
};

} // namespace velmora::bench
