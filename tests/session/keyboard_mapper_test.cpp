#include "session/keyboard_mapper.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

using M = KeyModifier;

struct Case {
    const char* what;
    int key;
    QString text;
    KeyModifiers held;
    std::optional<InputEvent> expected;
};

std::optional<InputEvent> text(const char* s) {
    return TextInputEvent{QString::fromUtf8(s)};
}
std::optional<InputEvent> key(const char* k, KeyModifiers m = {}) {
    return KeyInput{QString::fromLatin1(k), m};
}

} // namespace

TEST(MapKeyEvent, PressesFollowTypingAndShortcutRules) {
    const QString none;
    const Case cases[] = {
        {"a with shift types A", Qt::Key_A, "A", {M::shift}, text("A")},
        {"plain letter", Qt::Key_A, "a", {}, text("a")},
        {"space", Qt::Key_Space, " ", {}, text(" ")},
        {"ctrl+c", Qt::Key_C, "\x03", {M::ctrl}, key("c", {M::ctrl})},
        {"ctrl+shift+s", Qt::Key_S, "\x13", {M::ctrl, M::shift}, key("s", {M::ctrl, M::shift})},
        {"alt+f4", Qt::Key_F4, none, {M::alt}, key("f4", {M::alt})},
        {"meta+d", Qt::Key_D, "d", {M::meta}, key("d", {M::meta})},
        {"meta+shift+7", Qt::Key_7, "7", {M::shift, M::meta}, key("7", {M::shift, M::meta})},
        {"alt+digit", Qt::Key_1, "1", {M::alt}, key("1", {M::alt})},
        {"altgr gives a printable character", Qt::Key_E, "€", {M::ctrl, M::alt}, text("€")},
        {"altgr with shift", Qt::Key_At, "@", {M::ctrl, M::alt, M::shift}, text("@")},
        {"ctrl+alt with nothing printable is a shortcut",
         Qt::Key_T,
         none,
         {M::ctrl, M::alt},
         key("t", {M::ctrl, M::alt})},
        {"ctrl+space", Qt::Key_Space, " ", {M::ctrl}, std::nullopt},
        {"ctrl+enter keeps its modifiers", Qt::Key_Return, "\r", {M::ctrl}, key("enter", {M::ctrl})},
        {"keypad enter", Qt::Key_Enter, "\r", {}, key("enter")},
        {"shift+tab as Qt reports it", Qt::Key_Backtab, none, {M::shift}, key("tab", {M::shift})},
        {"tab", Qt::Key_Tab, "\t", {}, key("tab")},
        {"escape", Qt::Key_Escape, "\x1b", {}, key("escape")},
        {"backspace", Qt::Key_Backspace, "\b", {}, key("backspace")},
        {"delete with ctrl alt", Qt::Key_Delete, "\x7f", {M::ctrl, M::alt}, key("delete", {M::ctrl, M::alt})},
        {"insert", Qt::Key_Insert, none, {}, key("insert")},
        {"home", Qt::Key_Home, none, {}, key("home")},
        {"end", Qt::Key_End, none, {}, key("end")},
        {"page up", Qt::Key_PageUp, none, {}, key("pageUp")},
        {"page down", Qt::Key_PageDown, none, {M::shift}, key("pageDown", {M::shift})},
        {"left", Qt::Key_Left, none, {}, key("arrowLeft")},
        {"right", Qt::Key_Right, none, {}, key("arrowRight")},
        {"up", Qt::Key_Up, none, {}, key("arrowUp")},
        {"down", Qt::Key_Down, none, {}, key("arrowDown")},
        {"f1", Qt::Key_F1, none, {}, key("f1")},
        {"f12", Qt::Key_F12, none, {}, key("f12")},
        {"f13 is not forwarded", Qt::Key_F13, none, {}, std::nullopt},
        {"ctrl+accented letter", Qt::Key_Eacute, "\xc3\xa9", {M::ctrl}, std::nullopt},
        {"accented letter typed", Qt::Key_Eacute, "é", {}, text("é")},
        {"a lone modifier", Qt::Key_Shift, none, {M::shift}, std::nullopt},
        {"a dead key", Qt::Key_Dead_Circumflex, none, {}, std::nullopt},
        {"ctrl alone", Qt::Key_Control, none, {M::ctrl}, std::nullopt},
        {"delete character text is not printable", Qt::Key_unknown, "\x7f", {}, std::nullopt},
        {"ctrl+punctuation", Qt::Key_Comma, ",", {M::ctrl}, std::nullopt},
        {"upper-case label lowers", Qt::Key_Z, "\x1a", {M::ctrl}, key("z", {M::ctrl})},
    };
    for (const Case& c : cases) {
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
        EXPECT_EQ(mapKeyEvent(press, c.held), c.expected) << c.what;
        QKeyEvent repeat(QEvent::KeyPress, c.key, Qt::NoModifier, c.text, true);
        EXPECT_EQ(mapKeyEvent(repeat, c.held), c.expected) << c.what << " (repeat)";
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier, c.text);
        EXPECT_EQ(mapKeyEvent(release, c.held), std::nullopt) << c.what << " (release)";
    }
}
