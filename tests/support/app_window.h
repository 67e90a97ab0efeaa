#pragma once

// Velmora's own window in a process of its own: the runner's main window
// (the class the program `velmora` uses) loading the real application
// library from the build's data folder, on an X display of the test's,
// drawn with OpenGL (Mesa's software rasteriser). The copy reports the
// items of its window (by object name, in screen coordinates) and the
// frames it has shown to the driver over a local socket; everything else
// goes through the X server: XTest input and the pixels of the display.

#include "base/json.h"
#include "runner/linux/demo/instance.h"
#include "tests/support/processes.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace velmora::test {

// The child's entry: args are the driver's socket name, the server's address and the device's name.
int runAppWindow(const std::vector<std::string>& args);

class AppWindow {
public:
    // `childEntry`: the name under which the test registered runAppWindow.
    AppWindow(const std::string& role, const std::string& deviceName, const std::string& serverUrl,
              const std::string& display, const std::string& childEntry = "velmora_window",
              std::map<std::string, std::string> extraEnv = {});
    ~AppWindow();

    const Json& state() const { return _link.state(); }
    // A named item that shows (its first one), or null.
    const Json* item(const char* name) const;
    bool shows(const char* name) const { return item(name) != nullptr; }
    // Its rectangle on the display; empty when it does not show.
    QRect rect(const char* name) const;
    // A point at fractions of its rectangle.
    QPoint at(const char* name, double fx = 0.5, double fy = 0.5) const;
    QString text(const char* name) const;
    // A property the copy reports (see app_window.cpp), or null.
    Json property(const char* name, const char* key) const;
    qint64 framesShown() const { return state().value("frames", qint64(0)); }

    void command(const QString& op, Json fields = Json::object()) { _link.command(op, std::move(fields)); }
    Process& process() { return _process; }
    QString home() const { return _home.path(); }

private:
    std::string _role;
    QTemporaryDir _home;
    std::string _log;
    demo::InstanceLink _link;
    Process _process;
};

// A client of one X display: input through XTest, as a person at that
// display gives it, and the pixels the display shows.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    void move(QPoint at);
    void click(QPoint at, unsigned button = 1);
    void press(unsigned button);
    void release(unsigned button);
    // A key by its keysym name ("Return", "v"), with Shift held when asked.
    void key(const char* keysym, bool shift = false);
    // ASCII text, one key each.
    void type(const std::string& text);
    // A window manager has taken the display (it announces itself on the root window).
    bool hasWindowManager();
    // 0xRRGGBB at a point of the display.
    unsigned long pixel(QPoint at);

private:
    void _keySym(unsigned long sym, bool shift);

    Display* _display = nullptr;
};

// Whether two colours differ by at most `tolerance` in each channel.
bool nearColour(unsigned long a, unsigned long b, int tolerance = 28);

} // namespace velmora::test
