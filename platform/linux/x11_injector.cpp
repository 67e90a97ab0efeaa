#include "platform/linux/x11_injector.h"

#include "base/errors.h"
#include "platform/desktop_mapping.h"
#include "platform/key_names.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_map>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// Borrowed keyboard map entries go back once typing has paused this long:
// clients re-read the map when they handle the key, so it must not change under them.
constexpr auto restoreAfter = std::chrono::seconds(2);
// With more distinct missing characters than spare keys, a spare is reused: the
// clients get a moment to handle its previous character first, within a bound
// per event so that a long exotic text cannot stall the event loop.
constexpr auto reuseGap = std::chrono::milliseconds(30);
constexpr auto reuseWaitPerEvent = std::chrono::milliseconds(250);

unsigned buttonNumber(PointerButton b) {
    switch (b) {
    case PointerButton::left:
        return 1;
    case PointerButton::middle:
        return 2;
    case PointerButton::right:
        return 3;
    }
    return 1;
}

KeySym modifierKeysym(KeyModifier m) {
    switch (m) {
    case KeyModifier::ctrl:
        return XK_Control_L;
    case KeyModifier::alt:
        return XK_Alt_L;
    case KeyModifier::shift:
        return XK_Shift_L;
    case KeyModifier::meta:
        return XK_Super_L;
    }
    return NoSymbol;
}

// The key names that Windows knows as virtual keys, as X keysyms.
KeySym keyNameKeysym(const QString& name) {
    if (name.size() == 1) {
        char16_t c = name[0].unicode();
        if (c >= u'a' && c <= u'z')
            return XK_a + (c - u'a');
        if (c >= u'0' && c <= u'9')
            return XK_0 + (c - u'0');
        return NoSymbol;
    }
    QByteArray latin = name.toLatin1();
    auto vk = virtualKey(std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())));
    if (!vk)
        return NoSymbol;
    if (*vk >= 112 && *vk <= 123)
        return XK_F1 + (*vk - 112);
    switch (*vk) {
    case 8:
        return XK_BackSpace;
    case 9:
        return XK_Tab;
    case 13:
        return XK_Return;
    case 27:
        return XK_Escape;
    case 32:
        return XK_space;
    case 33:
        return XK_Prior;
    case 34:
        return XK_Next;
    case 35:
        return XK_End;
    case 36:
        return XK_Home;
    case 37:
        return XK_Left;
    case 38:
        return XK_Up;
    case 39:
        return XK_Right;
    case 40:
        return XK_Down;
    case 45:
        return XK_Insert;
    case 46:
        return XK_Delete;
    default:
        return NoSymbol;
    }
}

// Control characters that a key types, as Windows edit fields take them from
// WM_CHAR; the others (DEL among them) have no key and are skipped.
KeySym controlKeysym(char32_t c) {
    switch (c) {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case 0x08:
        return XK_BackSpace;
    case 0x1b:
        return XK_Escape;
    default:
        return NoSymbol;
    }
}

bool isKeypad(KeySym ks) {
    return ks >= XK_KP_Space && ks <= XK_KP_9;
}

struct KeyPlace {
    KeyCode code = 0;
    bool shift = false;
};

struct Rect {
    int x = 0, y = 0, width = 1, height = 1;
};

} // namespace

struct X11Injector::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    int rrEventBase = -1;
    int rrErrorBase = 0;

    std::vector<PointerButton> pressed;
    double wheelRest = 0.0;

    bool keymapStale = true;
    bool xkb = false;
    int xkbEventBase = -1;
    int group = 0;      // the keyboard group (layout) in use, as XKB reports it
    int tableGroup = 0; // the group the tables below were built for
    unsigned lockedMods = 0;
    std::unordered_map<KeySym, KeyPlace> byKeysym;
    std::unordered_map<char32_t, KeyPlace> byChar;
    std::vector<KeyCode> spares;
    struct Borrowed {
        KeySym keysym;
        KeyCode code;
        Clock::time_point used;
    };
    std::vector<Borrowed> borrowed; // least recently used first
    Clock::time_point lastBorrow{};
    Clock::duration waited{};

    bool geometryStale = true;
    Rect rootRect;
    Rect primary;

    ~Impl() {
        if (dpy)
            XCloseDisplay(dpy);
    }

    void drainEvents() {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                if (ev.xmapping.request == MappingKeyboard && !ownChange(ev.xmapping))
                    keymapStale = true;
            } else if (xkb && ev.type == xkbEventBase) {
                // Layout switches and map changes of XKB clients come only this way.
                const auto& any = reinterpret_cast<const XkbAnyEvent&>(ev);
                if (any.xkb_type == XkbStateNotify) {
                    const auto& state = reinterpret_cast<const XkbStateNotifyEvent&>(ev);
                    group = state.group;
                    lockedMods = state.locked_mods;
                } else if (any.xkb_type == XkbNewKeyboardNotify)
                    keymapStale = true;
                else if (any.xkb_type == XkbMapNotify && !ownKeys(reinterpret_cast<const XkbMapNotifyEvent&>(ev)))
                    keymapStale = true;
            } else if (rrEventBase >= 0 &&
                       (ev.type == rrEventBase + RRScreenChangeNotify || ev.type == rrEventBase + RRNotify)) {
                XRRUpdateConfiguration(&ev);
                geometryStale = true;
            }
        }
    }

    bool isSpare(int code) const {
        return std::find(spares.begin(), spares.end(), static_cast<KeyCode>(code)) != spares.end();
    }
    // What this injector did itself to one spare key needs no reload.
    bool ownChange(const XMappingEvent& m) const { return m.count == 1 && isSpare(m.first_keycode); }
    bool ownKeys(const XkbMapNotifyEvent& m) const { return m.num_key_syms == 1 && isSpare(m.first_key_sym); }

    void loadKeymap(int group) {
        keymapStale = false;
        tableGroup = group;
        byKeysym.clear();
        byChar.clear();
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(dpy, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!map)
            return;
        // A new layout replaces the whole map, borrowed keys included: keep
        // only the borrowed keys that still carry their character.
        std::erase_if(borrowed, [&](const Borrowed& b) {
            return b.code < minCode || b.code > maxCode || map[(b.code - minCode) * perCode] != b.keysym;
        });
        auto isBorrowed = [&](KeyCode code) {
            return std::any_of(borrowed.begin(), borrowed.end(), [&](const Borrowed& b) { return b.code == code; });
        };
        std::vector<KeyCode> empty;
        for (int code = minCode; code <= maxCode; ++code) {
            const KeySym* syms = map + (code - minCode) * perCode;
            if (!isBorrowed(static_cast<KeyCode>(code)) &&
                std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
                empty.push_back(static_cast<KeyCode>(code));
        }
        // Keys by keysym, for named keys, shortcut letters and modifiers: any
        // column, the earlier ones first, as the physical key is what counts.
        for (int column = 0; column < perCode; ++column)
            for (int code = minCode; code <= maxCode; ++code) {
                KeySym ks = map[(code - minCode) * perCode + column];
                if (ks != NoSymbol && !isBorrowed(static_cast<KeyCode>(code)))
                    byKeysym.try_emplace(ks, KeyPlace{static_cast<KeyCode>(code), false});
            }
        // Characters, for typing: the core map holds the first two levels of
        // groups 1 and 2 in columns 0..3; in a third or fourth group every
        // character is typed on a borrowed key.
        const int first = group <= 1 ? group * 2 : perCode;
        // Plain levels first, so that a character reachable without Shift is typed without it.
        for (int level = 0; level < 2 && first + level < perCode; ++level) {
            for (int code = minCode; code <= maxCode; ++code) {
                const KeySym* syms = map + (code - minCode) * perCode + first;
                if (isBorrowed(static_cast<KeyCode>(code)))
                    continue;
                KeySym ks = syms[level];
                if (level == 1 && ks == NoSymbol) {
                    // A lone letter keysym types its capital with Shift.
                    KeySym lower = 0, upper = 0;
                    XConvertCase(syms[0], &lower, &upper);
                    if (lower != upper && syms[0] == lower)
                        ks = upper;
                }
                if (ks == NoSymbol || isKeypad(ks))
                    continue;
                std::uint32_t ch = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(ks));
                if (ch >= 0x20 && ch != 0x7f)
                    byChar.try_emplace(static_cast<char32_t>(ch), KeyPlace{static_cast<KeyCode>(code), level == 1});
            }
        }
        XFree(map);
        // Keys no keyboard sends: borrowed for characters the map lacks, highest first.
        std::vector<KeyCode> kept;
        for (const Borrowed& b : borrowed)
            kept.push_back(b.code);
        spares = kept;
        for (auto it = empty.rbegin(); it != empty.rend(); ++it)
            spares.push_back(*it);
    }

    void ensureKeymap() {
        drainEvents();
        if (keymapStale || group != tableGroup)
            loadKeymap(group);
    }

    void loadGeometry() {
        geometryStale = false;
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, root, &attrs))
            rootRect = {0, 0, std::max(attrs.width, 1), std::max(attrs.height, 1)};
        primary = rootRect;
        if (rrEventBase < 0)
            return;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
        if (!monitors)
            return;
        int chosen = -1;
        for (int i = 0; i < count; ++i)
            if (monitors[i].primary) {
                chosen = i;
                break;
            }
        if (chosen < 0 && count > 0)
            chosen = 0;
        if (chosen >= 0 && monitors[chosen].width > 0 && monitors[chosen].height > 0)
            primary = {monitors[chosen].x, monitors[chosen].y, monitors[chosen].width, monitors[chosen].height};
        XRRFreeMonitors(monitors);
    }

    // Root-window pixel of a position given as fractions of the area (or of the primary monitor).
    std::pair<int, int> rootPoint(double x, double y, const std::optional<ScreenArea>& area) {
        drainEvents();
        if (geometryStale)
            loadGeometry();
        double px = 0, py = 0;
        if (area) {
            auto [dx, dy] = onDesktop(area->bounds, x, y);
            px = dx * (rootRect.width - 1);
            py = dy * (rootRect.height - 1);
        } else {
            px = primary.x + x * (primary.width - 1);
            py = primary.y + y * (primary.height - 1);
        }
        if (!std::isfinite(px) || !std::isfinite(py))
            px = py = 0;
        int rx = static_cast<int>(std::clamp(std::round(px), 0.0, double(rootRect.width - 1)));
        int ry = static_cast<int>(std::clamp(std::round(py), 0.0, double(rootRect.height - 1)));
        return {rx, ry};
    }

    void moveTo(double x, double y, const std::optional<ScreenArea>& area) {
        auto [rx, ry] = rootPoint(x, y, area);
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
    }

    void pointer(const PointerInput& e, const std::optional<ScreenArea>& area) {
        auto held = std::find(pressed.begin(), pressed.end(), e.button);
        switch (e.action) {
        case PointerAction::move:
            moveTo(e.x, e.y, area);
            break;
        case PointerAction::down:
            moveTo(e.x, e.y, area);
            // A second press of a held button only moves: X counts presses per button.
            if (held == pressed.end()) {
                XTestFakeButtonEvent(dpy, buttonNumber(e.button), True, CurrentTime);
                pressed.push_back(e.button);
            }
            break;
        case PointerAction::up:
            // Never release a button this injector did not press: it may be the local user's.
            if (held == pressed.end())
                return;
            moveTo(e.x, e.y, area);
            XTestFakeButtonEvent(dpy, buttonNumber(e.button), False, CurrentTime);
            pressed.erase(held);
            break;
        }
    }

    void wheel(const WheelInput& e, const std::optional<ScreenArea>& area) {
        moveTo(e.x, e.y, area);
        // A turn back the other way starts afresh rather than paying off the rest first.
        if ((e.delta > 0 && wheelRest < 0) || (e.delta < 0 && wheelRest > 0))
            wheelRest = 0;
        wheelRest += e.delta;
        const double whole = std::trunc(wheelRest);
        wheelRest -= whole;
        const unsigned button = whole > 0 ? 5 : 4; // 5 scrolls down
        for (int i = 0; i < static_cast<int>(std::fabs(whole)); ++i) {
            XTestFakeButtonEvent(dpy, button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        }
    }

    void tap(KeyCode code) {
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    }

    // A spare key mapped to the keysym, for as long as typing goes on.
    KeyCode borrow(KeySym ks) {
        auto now = Clock::now();
        for (auto it = borrowed.begin(); it != borrowed.end(); ++it) {
            if (it->keysym == ks) {
                Borrowed b = *it;
                b.used = now;
                borrowed.erase(it);
                borrowed.push_back(b);
                return b.code;
            }
        }
        KeyCode code = 0;
        for (KeyCode spare : spares) {
            if (std::none_of(borrowed.begin(), borrowed.end(), [&](const Borrowed& b) { return b.code == spare; })) {
                code = spare;
                break;
            }
        }
        if (code == 0) {
            if (borrowed.empty())
                return 0;
            Borrowed oldest = borrowed.front();
            borrowed.erase(borrowed.begin());
            // Let clients handle the key that still has the old keysym before it changes.
            XSync(dpy, False);
            auto since = Clock::now() - oldest.used;
            if (since < reuseGap && waited < reuseWaitPerEvent) {
                auto pause = std::min<Clock::duration>(reuseGap - since, reuseWaitPerEvent - waited);
                std::this_thread::sleep_for(pause);
                waited += pause;
            }
            code = oldest.code;
        }
        KeySym syms[2] = {ks, ks};
        XChangeKeyboardMapping(dpy, code, 2, syms, 1);
        borrowed.push_back({ks, code, now});
        lastBorrow = now;
        return code;
    }

    void restoreKeymap() {
        if (borrowed.empty())
            return;
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const Borrowed& b : borrowed)
            XChangeKeyboardMapping(dpy, b.code, 2, none, 1);
        borrowed.clear();
        XSync(dpy, False);
    }

    void restoreWhenIdle() {
        if (!borrowed.empty() && Clock::now() - lastBorrow >= restoreAfter)
            restoreKeymap();
    }

    void key(const KeyInput& e) {
        KeySym ks = keyNameKeysym(e.key);
        if (ks == NoSymbol)
            return;
        ensureKeymap();
        std::vector<KeyCode> mods;
        for (KeyModifier m : e.modifiers) {
            auto it = byKeysym.find(modifierKeysym(m));
            // Without one of its modifiers a combination means something else: send none of it.
            if (it == byKeysym.end())
                return;
            mods.push_back(it->second.code);
        }
        auto it = byKeysym.find(ks);
        KeyCode code = it != byKeysym.end() ? it->second.code : borrow(ks);
        if (code == 0)
            return;
        for (KeyCode m : mods)
            XTestFakeKeyEvent(dpy, m, True, CurrentTime);
        tap(code);
        for (auto m = mods.rbegin(); m != mods.rend(); ++m)
            XTestFakeKeyEvent(dpy, *m, False, CurrentTime);
    }

    void text(const TextInputEvent& e) {
        ensureKeymap();
        // Caps Lock would turn the case of what is typed; the text already has the
        // case the viewer wants. Unlocked for the text, locked again after it.
        const auto capsLock = byKeysym.find(XK_Caps_Lock);
        const bool unlockCaps = (lockedMods & LockMask) && capsLock != byKeysym.end();
        if (unlockCaps)
            tap(capsLock->second.code);
        typeText(e.text);
        if (unlockCaps)
            tap(capsLock->second.code);
    }

    void typeText(const QString& text) {
        QString normalized = text;
        normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const auto shift = byKeysym.find(XK_Shift_L);
        for (char32_t c : normalized.toUcs4()) {
            if (c < 0x20 || c == 0x7f) {
                auto key = byKeysym.find(controlKeysym(c));
                if (key != byKeysym.end())
                    tap(key->second.code);
                continue;
            }
            if (c >= 0xD800 && c <= 0xDFFF)
                continue; // a lone surrogate is not a character
            auto place = byChar.find(c);
            if (place != byChar.end() && (!place->second.shift || shift != byKeysym.end())) {
                if (place->second.shift)
                    XTestFakeKeyEvent(dpy, shift->second.code, True, CurrentTime);
                tap(place->second.code);
                if (place->second.shift)
                    XTestFakeKeyEvent(dpy, shift->second.code, False, CurrentTime);
                continue;
            }
            KeySym ks = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
            if (ks == NoSymbol)
                continue;
            if (KeyCode code = borrow(ks))
                tap(code);
        }
    }
};

X11Injector::X11Injector(const QByteArray& displayName) : _impl(std::make_unique<Impl>()) {
    _impl->dpy = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!_impl->dpy)
        throw StateError(QStringLiteral("affichage X inaccessible"));
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(_impl->dpy, &event, &error, &major, &minor))
        throw StateError(QStringLiteral("extension XTest absente"));
    // Injected input must not wait behind another client's grab of the server.
    XTestGrabControl(_impl->dpy, True);
    _impl->root = DefaultRootWindow(_impl->dpy);
    int xkbOpcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    _impl->xkb = XkbQueryExtension(_impl->dpy, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor);
    if (_impl->xkb) {
        _impl->xkbEventBase = xkbEvent;
        const unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(_impl->dpy, XkbUseCoreKbd, mask, mask);
        const unsigned details = XkbGroupStateMask | XkbModifierLockMask;
        XkbSelectEventDetails(_impl->dpy, XkbUseCoreKbd, XkbStateNotify, details, details);
        XkbStateRec state{};
        if (XkbGetState(_impl->dpy, XkbUseCoreKbd, &state) == Success) {
            _impl->group = state.group;
            _impl->lockedMods = state.locked_mods;
        }
    }
    int rrMajor = 0, rrMinor = 0;
    if (XRRQueryExtension(_impl->dpy, &_impl->rrEventBase, &_impl->rrErrorBase) &&
        XRRQueryVersion(_impl->dpy, &rrMajor, &rrMinor) && (rrMajor > 1 || (rrMajor == 1 && rrMinor >= 5))) {
        XRRSelectInput(_impl->dpy, _impl->root,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
        _impl->rrEventBase = -1;
    }
}

X11Injector::~X11Injector() {
    releaseAll();
}

void X11Injector::inject(const InputEvent& event, const std::optional<ScreenArea>& area) {
    Impl& d = *_impl;
    d.waited = {};
    d.restoreWhenIdle();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PointerInput>)
                d.pointer(e, area);
            else if constexpr (std::is_same_v<T, WheelInput>)
                d.wheel(e, area);
            else if constexpr (std::is_same_v<T, KeyInput>)
                d.key(e);
            else if constexpr (std::is_same_v<T, TextInputEvent>)
                d.text(e);
            // Navigation buttons belong to phones: nothing to do on a PC.
        },
        event);
    XFlush(d.dpy);
}

void X11Injector::releaseAll() {
    Impl& d = *_impl;
    for (PointerButton b : d.pressed)
        XTestFakeButtonEvent(d.dpy, buttonNumber(b), False, CurrentTime);
    d.pressed.clear();
    d.wheelRest = 0;
    d.restoreKeymap();
    XSync(d.dpy, False);
}

const std::vector<PointerButton>& X11Injector::pressed() const {
    return _impl->pressed;
}

} // namespace velmora
