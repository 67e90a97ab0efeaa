#pragma once

// A plain X client that covers a display with one window of a solid colour
// and records the pointer and key events that reach it: what a person at
// the host would see and what an application there would receive.

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace velmora::demo {

class XRecorder {
public:
    struct Key {
        bool press;
        std::string name; // keysym name ("a", "Return")
    };
    struct Button {
        bool press;
        unsigned button;
        int x, y;
    };

    // Throws std::runtime_error when the display cannot be opened.
    explicit XRecorder(const std::string& display);
    ~XRecorder();
    XRecorder(const XRecorder&) = delete;
    XRecorder& operator=(const XRecorder&) = delete;

    // Repaints the window with an RGB colour (0xRRGGBB).
    void fill(unsigned long rgb);
    // Paints a rectangle of the window (until the next fill).
    void paint(unsigned long rgb, int x, int y, int w, int h);
    // Reads the events that arrived so far (never blocks).
    void poll();

    std::vector<Key> keys;
    std::vector<Button> buttons;
    std::vector<std::pair<int, int>> motions;
    int width = 0;
    int height = 0;

private:
    Display* _display = nullptr;
    unsigned long _window = 0;
};

} // namespace velmora::demo
