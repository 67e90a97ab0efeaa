// The XTest injector on the test's private Xvfb display, checked by a small X
// client of the test: a window over the whole screen that has the keyboard
// focus and records the core events it receives.

#include "platform/linux/x11_injector.h"

#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

struct SeenKey {
    bool press;
    KeySym base; // the key's unshifted keysym
    char32_t ch; // what the key typed, 0 for none
    unsigned state;
};

struct SeenButton {
    bool press;
    unsigned button;
    int x, y;
};

class Recorder {
public:
    Recorder() {
        dpy = XOpenDisplay(nullptr);
        if (!dpy)
            throw std::runtime_error("no X display");
        const int screen = DefaultScreen(dpy);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                           StructureNotifyMask;
        win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(dpy, win);
        XEvent ev;
        do
            XNextEvent(dpy, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
        XSync(dpy, False);
    }
    ~Recorder() {
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
    }

    // Collects events until the condition holds or the time is up.
    bool collectUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            XSync(dpy, False);
            while (XPending(dpy) > 0)
                handle();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Whatever else arrives within a short while (nothing more is expected).
    void settle() {
        collectUntil([] { return false; }, std::chrono::milliseconds(150));
    }

    std::u32string typed() const {
        std::u32string out;
        for (const auto& k : keys)
            if (k.press && k.ch)
                out += k.ch;
        return out;
    }

    std::vector<SeenKey> keys;
    std::vector<SeenButton> buttons;
    std::vector<std::pair<int, int>> motions;
    Display* dpy = nullptr;
    Window win = 0;

private:
    void handle() {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            break;
        case KeyPress:
        case KeyRelease: {
            char buf[16];
            KeySym ks = NoSymbol;
            XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
            KeySym base = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(ev.xkey.keycode), 0, 0);
            char32_t ch =
                ks == XK_Return ? U'\n' : static_cast<char32_t>(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(ks)));
            keys.push_back({ev.type == KeyPress, base, ch, ev.xkey.state});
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
};

// The core keyboard map, one list of keysyms per keycode.
using KeyMap = std::vector<std::vector<KeySym>>;
KeyMap keyboardMap(Display* dpy) {
    int minCode = 0, maxCode = 0, per = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    KeyMap out;
    for (int code = minCode; code <= maxCode; ++code)
        out.emplace_back(map + (code - minCode) * per, map + (code - minCode + 1) * per);
    XFree(map);
    return out;
}

// Nothing held: no key down and no button down, as the server sees it.
void expectNothingHeld(Display* dpy) {
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(keys[i], 0) << "key byte " << i;
    Window r, c;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | ShiftMask | ControlMask | Mod1Mask | Mod4Mask), 0u);
}

PointerInput press(PointerAction a, double x, double y, PointerButton b = PointerButton::left) {
    return PointerInput{a, x, y, b};
}

} // namespace

TEST(X11Injector, ClicksLandWhereTheFractionsPoint) {
    Recorder rec;
    X11Injector injector;
    const int w = DisplayWidth(rec.dpy, DefaultScreen(rec.dpy));
    const int h = DisplayHeight(rec.dpy, DefaultScreen(rec.dpy));

    injector.inject(press(PointerAction::down, 0.5, 0.5), std::nullopt);
    injector.inject(press(PointerAction::move, 1.7, -0.2), std::nullopt); // the decoder clamps; so does the injector
    injector.inject(press(PointerAction::up, 1.0, 0.0), std::nullopt);
    // The selected screen: a 200 × 100 area at (100, 50) of the desktop.
    const ScreenArea area{{100, 50, 200, 100, 0, 0, w, h}};
    injector.inject(press(PointerAction::down, 1.0, 1.0, PointerButton::right), area);
    injector.inject(press(PointerAction::up, 0.0, 0.0, PointerButton::right), area);
    injector.inject(press(PointerAction::down, 0.5, 0.5, PointerButton::middle), area);
    injector.inject(press(PointerAction::up, 0.5, 0.5, PointerButton::middle), area);

    ASSERT_TRUE(rec.collectUntil([&] { return rec.buttons.size() >= 6; }));
    struct Want {
        bool press;
        unsigned button;
        int x, y;
    } want[] = {
        {true, 1, (w - 1 + 1) / 2, (h - 1 + 1) / 2}, // 0.5 × (w − 1) rounds half up
        {false, 1, w - 1, 0},
        {true, 3, 299, 149},
        {false, 3, 100, 50},
        {true, 2, 200, 100},
        {false, 2, 200, 100},
    };
    ASSERT_EQ(rec.buttons.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rec.buttons[i].press, want[i].press) << i;
        EXPECT_EQ(rec.buttons[i].button, want[i].button) << i;
        EXPECT_EQ(rec.buttons[i].x, want[i].x) << i;
        EXPECT_EQ(rec.buttons[i].y, want[i].y) << i;
    }
    EXPECT_TRUE(injector.pressed().empty());
    expectNothingHeld(rec.dpy);
}

TEST(X11Injector, HeldButtonsBookkeeping) {
    Recorder rec;
    X11Injector injector;

    // A release without its press injects nothing, not even the move.
    injector.inject(press(PointerAction::up, 0.9, 0.9), std::nullopt);
    injector.inject(press(PointerAction::move, 0.1, 0.1), std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return !rec.motions.empty(); }));
    EXPECT_TRUE(rec.buttons.empty());
    for (auto [x, y] : rec.motions)
        EXPECT_LT(x, 300) << "moved for a release that was never pressed";

    // Two presses of one button and one release: it is up again; a second release does nothing.
    injector.inject(press(PointerAction::down, 0.2, 0.2), std::nullopt);
    injector.inject(press(PointerAction::down, 0.3, 0.3), std::nullopt);
    injector.inject(press(PointerAction::up, 0.3, 0.3), std::nullopt);
    injector.inject(press(PointerAction::up, 0.3, 0.3), std::nullopt);
    // Left and right held when the session ends: released in press order.
    injector.inject(press(PointerAction::down, 0.4, 0.4, PointerButton::left), std::nullopt);
    injector.inject(press(PointerAction::down, 0.4, 0.4, PointerButton::right), std::nullopt);
    EXPECT_EQ(injector.pressed(), (std::vector<PointerButton>{PointerButton::left, PointerButton::right}));
    injector.releaseAll();
    EXPECT_TRUE(injector.pressed().empty());

    ASSERT_TRUE(rec.collectUntil([&] { return rec.buttons.size() >= 6; }));
    rec.settle();
    std::vector<std::pair<bool, unsigned>> got;
    for (const auto& b : rec.buttons)
        got.emplace_back(b.press, b.button);
    EXPECT_EQ(got, (std::vector<std::pair<bool, unsigned>>{
                       {true, 1}, {false, 1}, {true, 1}, {true, 3}, {false, 1}, {false, 3}}));
    expectNothingHeld(rec.dpy);
}

TEST(X11Injector, WheelTurnsBecomeButtonClicksWithFractionsCarried) {
    Recorder rec;
    X11Injector injector;
    for (double d : {0.4, 0.4, 0.4}) // 1.2: one click down, 0.2 carried
        injector.inject(WheelInput{0.5, 0.5, d}, std::nullopt);
    injector.inject(WheelInput{0.5, 0.5, 0.9}, std::nullopt);  // 1.1: one more
    injector.inject(WheelInput{0.5, 0.5, -2.5}, std::nullopt); // the other way starts afresh: two up
    injector.inject(WheelInput{0.5, 0.5, -0.5}, std::nullopt); // -1.0: one up
    injector.inject(WheelInput{0.5, 0.5, 10.0}, std::nullopt);

    const std::vector<unsigned> want{5, 5, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    ASSERT_TRUE(rec.collectUntil([&] { return rec.buttons.size() >= want.size() * 2; }));
    rec.settle();
    std::vector<unsigned> clicks;
    for (const auto& b : rec.buttons)
        if (b.press)
            clicks.push_back(b.button);
    EXPECT_EQ(clicks, want);
    expectNothingHeld(rec.dpy);
}

TEST(X11Injector, NamedKeysAndShortcutsWithModifiersInOrder) {
    Recorder rec;
    X11Injector injector;
    injector.inject(KeyInput{QStringLiteral("delete"), {KeyModifier::ctrl, KeyModifier::alt}}, std::nullopt);
    injector.inject(KeyInput{QStringLiteral("s"), {KeyModifier::meta, KeyModifier::shift}}, std::nullopt);
    injector.inject(KeyInput{QStringLiteral("f12"), {}}, std::nullopt);
    injector.inject(KeyInput{QStringLiteral("pageUp"), {}}, std::nullopt);
    // Names Windows does not know inject nothing here either.
    injector.inject(KeyInput{QStringLiteral("f13"), {KeyModifier::ctrl}}, std::nullopt);
    injector.inject(KeyInput{QStringLiteral("F1"), {}}, std::nullopt);
    injector.inject(NavInput{NavAction::home}, std::nullopt);
    injector.inject(KeyInput{QStringLiteral("7"), {}}, std::nullopt);

    ASSERT_TRUE(rec.collectUntil([&] { return rec.keys.size() >= 18; }));
    rec.settle();
    std::vector<std::pair<bool, KeySym>> got;
    for (const auto& k : rec.keys)
        got.emplace_back(k.press, k.base);
    const std::vector<std::pair<bool, KeySym>> want{
        {true, XK_Control_L},  {true, XK_Alt_L},    {true, XK_Delete},  {false, XK_Delete}, {false, XK_Alt_L},
        {false, XK_Control_L}, {true, XK_Super_L},  {true, XK_Shift_L}, {true, XK_s},       {false, XK_s},
        {false, XK_Shift_L},   {false, XK_Super_L}, {true, XK_F12},     {false, XK_F12},    {true, XK_Prior},
        {false, XK_Prior},     {true, XK_7},        {false, XK_7},
    };
    EXPECT_EQ(got, want);
    // The combination's key arrives with its modifiers held.
    ASSERT_GE(rec.keys.size(), 3u);
    EXPECT_EQ(rec.keys[2].state & (ControlMask | Mod1Mask), unsigned(ControlMask | Mod1Mask));
    expectNothingHeld(rec.dpy);
}

TEST(X11Injector, TextTypesAnyCharacterAndRestoresTheKeyboardMap) {
    Recorder rec;
    const KeyMap before = keyboardMap(rec.dpy);
    {
        X11Injector injector;
        injector.inject(TextInputEvent{QString::fromUtf8("aA é€\r\n😀!")}, std::nullopt);
        injector.inject(TextInputEvent{QString::fromUtf8("été\tλ")}, std::nullopt);
        injector.inject(TextInputEvent{QString::fromUtf8("x\ry")}, std::nullopt);

        const std::u32string want = U"aA é€\n😀!été\tλx\ny";
        ASSERT_TRUE(rec.collectUntil([&] { return rec.typed().size() >= want.size(); }));
        rec.settle();
        EXPECT_EQ(rec.typed(), want);
        // The spare keys still carry the borrowed characters while typing goes on.
        EXPECT_NE(keyboardMap(rec.dpy), before);
        injector.releaseAll();
        EXPECT_EQ(keyboardMap(rec.dpy), before);

        // Typing again after a release borrows again, and the end of the injector puts it back.
        rec.keys.clear();
        injector.inject(TextInputEvent{QString::fromUtf8("ß")}, std::nullopt);
        ASSERT_TRUE(rec.collectUntil([&] { return rec.typed() == U"ß"; }));
    }
    EXPECT_EQ(keyboardMap(rec.dpy), before);
    expectNothingHeld(rec.dpy);
}

TEST(X11Injector, ManyDistinctCharactersReuseSpareKeys) {
    Recorder rec;
    const KeyMap before = keyboardMap(rec.dpy);
    X11Injector injector;
    // More distinct characters than the map has free keys: every one is typed
    // (a client slower than the pause before a spare is reused may read the
    // spare's later character; this recorder reads only afterwards, so only
    // the count is checked).
    QString text;
    for (char32_t c = 0x3b1; c < 0x3b1 + 24; ++c) // Greek α…
        text += QString::fromUcs4(&c, 1);
    for (char32_t c = 0x430; c < 0x430 + 24; ++c) // Cyrillic а…
        text += QString::fromUcs4(&c, 1);
    injector.inject(TextInputEvent{text}, std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return rec.typed().size() >= 48; }));
    EXPECT_EQ(rec.typed().size(), 48u);
    injector.releaseAll();
    EXPECT_EQ(keyboardMap(rec.dpy), before);
    expectNothingHeld(rec.dpy);
}

TEST(X11Injector, PositionsWithoutAreaLandOnThePrimaryMonitor) {
    Recorder rec;
    Window root = DefaultRootWindow(rec.dpy);
    const int w = DisplayWidth(rec.dpy, DefaultScreen(rec.dpy));
    const int h = DisplayHeight(rec.dpy, DefaultScreen(rec.dpy));
    // Two monitors side by side; the right one is primary. They last as long as the recorder's connection.
    Atom names[2] = {XInternAtom(rec.dpy, "VELMORA-A", False), XInternAtom(rec.dpy, "VELMORA-B", False)};
    for (int i = 0; i < 2; ++i) {
        XRRMonitorInfo* m = XRRAllocateMonitor(rec.dpy, 0);
        m->name = names[i];
        m->primary = i == 1;
        m->x = i * (w / 2);
        m->y = 0;
        m->width = w / 2;
        m->height = h;
        m->mwidth = w / 8;
        m->mheight = h / 4;
        XRRSetMonitor(rec.dpy, root, m);
        XFree(m);
    }
    XSync(rec.dpy, False);

    X11Injector injector;
    injector.inject(press(PointerAction::down, 0.0, 0.0), std::nullopt);
    injector.inject(press(PointerAction::up, 1.0, 1.0), std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return rec.buttons.size() >= 2; }));
    EXPECT_EQ(rec.buttons[0].x, w / 2);
    EXPECT_EQ(rec.buttons[0].y, 0);
    EXPECT_EQ(rec.buttons[1].x, w - 1);
    EXPECT_EQ(rec.buttons[1].y, h - 1);
    for (Atom name : names)
        XRRDeleteMonitor(rec.dpy, root, name);
    XSync(rec.dpy, False);
}

namespace {

void setLayout(const char* layout) {
    ASSERT_EQ(velmora::test::Process::start({"setxkbmap", "-layout", layout}).wait(), 0) << layout;
}

int changedKeys(const KeyMap& a, const KeyMap& b) {
    int changed = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        changed += a[i] != b[i];
    return changed;
}

} // namespace

TEST(X11Injector, TypesThroughTheHostLayoutAndItsActiveGroup) {
    Recorder rec;
    X11Injector injector;
    injector.inject(TextInputEvent{QStringLiteral("q")}, std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return rec.typed() == U"q"; }));

    // The layout changes under a running injector, while it has a key borrowed: it follows.
    injector.inject(TextInputEvent{QString::fromUtf8("ü")}, std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return rec.typed() == U"qü"; }));
    setLayout("fr");
    const KeyMap french = keyboardMap(rec.dpy);
    rec.keys.clear();
    injector.inject(TextInputEvent{QString::fromUtf8("aé€1&ü")}, std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return rec.typed().size() >= 6; }));
    rec.settle();
    EXPECT_EQ(rec.typed(), U"aé€1&ü");
    // Only € (AltGr on this layout) and ü needed borrowed keys; "1" was typed with Shift.
    EXPECT_EQ(changedKeys(keyboardMap(rec.dpy), french), 2);
    injector.releaseAll();

    // Two layouts, the second one active: its characters come from its own columns.
    setLayout("us,ru");
    XkbLockGroup(rec.dpy, XkbUseCoreKbd, 1);
    XSync(rec.dpy, False);
    const KeyMap both = keyboardMap(rec.dpy);
    rec.keys.clear();
    injector.inject(TextInputEvent{QString::fromUtf8("фЖa")}, std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return rec.typed().size() >= 3; }));
    rec.settle();
    EXPECT_EQ(rec.typed(), U"фЖa");
    EXPECT_EQ(changedKeys(keyboardMap(rec.dpy), both), 1); // only the Latin "a"
    injector.releaseAll();

    XkbLockGroup(rec.dpy, XkbUseCoreKbd, 0);
    XSync(rec.dpy, False);
    setLayout("us");
}

TEST(X11Injector, CapsLockDoesNotTurnTheCaseOfText) {
    Recorder rec;
    X11Injector injector;
    XkbLockModifiers(rec.dpy, XkbUseCoreKbd, LockMask, LockMask);
    XSync(rec.dpy, False);
    injector.inject(TextInputEvent{QString::fromUtf8("aBé")}, std::nullopt);
    ASSERT_TRUE(rec.collectUntil([&] { return rec.typed().size() >= 3; }));
    rec.settle();
    EXPECT_EQ(rec.typed(), U"aBé");
    // The host's Caps Lock is on again afterwards.
    XkbStateRec state{};
    ASSERT_EQ(XkbGetState(rec.dpy, XkbUseCoreKbd, &state), Success);
    EXPECT_TRUE(state.locked_mods & LockMask);
    XkbLockModifiers(rec.dpy, XkbUseCoreKbd, LockMask, 0);
    XSync(rec.dpy, False);
}

TEST(X11Injector, RefusesADisplayThatIsNotThere) {
    EXPECT_THROW(X11Injector(QByteArrayLiteral(":4711")), StateError);
}
