#pragma once

// XRandR monitors on the test's Xvfb display. The server forgets monitors when
// the client that set them disconnects, so this object keeps its connection
// open for as long as the monitors are needed.

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace velmora::test {

class X11Monitors {
public:
    struct Monitor {
        std::string name;
        int x, y, width, height;
    };
    // In this order; the first monitor at (0, 0) takes over the screen's output.
    explicit X11Monitors(const std::vector<Monitor>& monitors);
    ~X11Monitors();
    X11Monitors(const X11Monitors&) = delete;
    X11Monitors& operator=(const X11Monitors&) = delete;

private:
    Display* _display = nullptr;
};

} // namespace velmora::test
