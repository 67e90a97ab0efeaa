// The INPUT byte encoding; runs natively and in the Windows lane.

#include "platform/windows/windows_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::win;

namespace {

constexpr std::uint32_t LEFTDOWN = 0x2, LEFTUP = 0x4, RIGHTDOWN = 0x8, RIGHTUP = 0x10, MIDDLEDOWN = 0x20;
constexpr std::uint32_t MOVE = flags::mouseMove, ABSOLUTE_ = flags::mouseAbsolute,
                        VIRTUALDESK = flags::mouseVirtualDesk, WHEEL = flags::mouseWheel;
constexpr std::uint32_t KEYUP = flags::keyUp, UNICODE_ = flags::keyUnicode, EXTENDED = flags::keyExtended;

struct Mouse {
    std::int32_t dx, dy, data;
    std::uint32_t flags;
    bool operator==(const Mouse&) const = default;
};
struct Key {
    std::uint16_t vk, scan;
    std::uint32_t flags;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Mouse& m) {
    return os << "mouse(" << m.dx << "," << m.dy << "," << m.data << ",0x" << std::hex << m.flags << std::dec << ")";
}
std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << "key(" << k.vk << "," << k.scan << ",0x" << std::hex << k.flags << std::dec << ")";
}

// Reads mouse records back, checking that every byte outside the fields is zero.
std::vector<Mouse> mice(const std::vector<InputRecord>& records) {
    std::vector<Mouse> out;
    for (const auto& r : records) {
        EXPECT_EQ(readU32(r, 0), 0u);
        for (std::size_t i : {4, 5, 6, 7})
            EXPECT_EQ(r[i], 0) << "padding byte " << i;
        for (std::size_t i = 24; i < 40; ++i)
            EXPECT_EQ(r[i], 0) << "time / extra byte " << i;
        out.push_back({readI32(r, 8), readI32(r, 12), readI32(r, 16), readU32(r, 20)});
    }
    return out;
}

std::vector<Key> keys(const std::vector<InputRecord>& records) {
    std::vector<Key> out;
    for (const auto& r : records) {
        EXPECT_EQ(readU32(r, 0), 1u);
        for (std::size_t i : {4, 5, 6, 7})
            EXPECT_EQ(r[i], 0) << "padding byte " << i;
        for (std::size_t i = 16; i < 40; ++i)
            EXPECT_EQ(r[i], 0) << "time / extra byte " << i;
        out.push_back({readU16(r, 8), readU16(r, 10), readU32(r, 12)});
    }
    return out;
}

std::vector<InputRecord> key(WindowsInputEncoder& e, const char* name, std::vector<Modifier> m = {}) {
    return e.key(name, m);
}

} // namespace

TEST(WindowsInputEncoder, RecordsAreLittleEndianByteExact) {
    WindowsInputEncoder e;
    auto down = e.pointer(PointerPhase::down, 0.5, 0.5, MouseButton::left);
    ASSERT_EQ(down.size(), 1u);
    const InputRecord expectedMouse{0,    0,    0, 0, 0, 0, 0, 0, // type 0, padding
                                    0x00, 0x80, 0, 0,             // dx 32768
                                    0x00, 0x80, 0, 0,             // dy 32768
                                    0,    0,    0, 0,             // mouse data
                                    0x03, 0x80, 0, 0,             // LEFTDOWN | MOVE | ABSOLUTE
                                    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(down[0], expectedMouse);

    auto wheel = e.wheel(0.0, 0.0, 1.5);
    const InputRecord expectedWheel{0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0x4c, 0xff, 0xff, 0xff, // -180
                                    0x00, 0x08, 0,    0,    // WHEEL
                                    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(wheel.at(1), expectedWheel);

    auto text = e.text(u"€");
    const InputRecord expectedKeyUp{1,    0,    0, 0, 0, 0, 0, 0, 0, 0, // vk 0
                                    0xac, 0x20,                         // U+20AC
                                    0x06, 0,    0, 0,                   // UNICODE | KEYUP
                                    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(text.at(1), expectedKeyUp);
}

TEST(WindowsInputEncoder, PointerOnPrimaryAndSecondaryScreens) {
    WindowsInputEncoder e;
    EXPECT_EQ(mice(e.pointer(PointerPhase::down, 0.5, 0.5, MouseButton::left)),
              (std::vector<Mouse>{{32768, 32768, 0, LEFTDOWN | MOVE | ABSOLUTE_}}));
    EXPECT_EQ(mice(e.pointer(PointerPhase::move, 1.0, 0.0, MouseButton::left)),
              (std::vector<Mouse>{{65535, 0, 0, MOVE | ABSOLUTE_}}));

    // A one-screen desktop at the origin: no mapping.
    e.area = AreaBounds{0, 0, 1920, 1080, 0, 0, 1920, 1080};
    EXPECT_TRUE(velmora::isMain(*e.area));
    EXPECT_EQ(mice(e.pointer(PointerPhase::move, 0.25, 0.75, MouseButton::left)),
              (std::vector<Mouse>{{16384, 49151, 0, MOVE | ABSOLUTE_}}));

    // The right-hand screen of two side by side.
    e.area = AreaBounds{1920, 0, 1920, 1080, 0, 0, 3840, 1080};
    EXPECT_FALSE(velmora::isMain(*e.area));
    EXPECT_EQ(mice(e.pointer(PointerPhase::down, 0.0, 0.0, MouseButton::right)),
              (std::vector<Mouse>{{32776, 0, 0, RIGHTDOWN | MOVE | ABSOLUTE_ | VIRTUALDESK}}));
    EXPECT_EQ(mice(e.pointer(PointerPhase::up, 1.0, 1.0, MouseButton::right)),
              (std::vector<Mouse>{{65535, 65535, 0, RIGHTUP | MOVE | ABSOLUTE_ | VIRTUALDESK}}));

    // A screen left of the primary one, on a desktop that starts at -1280.
    e.area = AreaBounds{-1280, 0, 1280, 1024, -1280, 0, 3200, 1080};
    auto [x, y] = velmora::onDesktop(*e.area, 1.0, 1.0);
    EXPECT_DOUBLE_EQ(x, 1279.0 / 3199.0);
    EXPECT_DOUBLE_EQ(y, 1023.0 / 1079.0);
    EXPECT_EQ(mice(e.pointer(PointerPhase::move, 1.0, 1.0, MouseButton::left)),
              (std::vector<Mouse>{{26202, 62134, 0, MOVE | ABSOLUTE_ | VIRTUALDESK}}));

    // Areas that do not fit a sane desktop still give defined numbers.
    e.area = AreaBounds{1, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(mice(e.pointer(PointerPhase::move, 0.5, 0.5, MouseButton::left)),
              (std::vector<Mouse>{{65535, 0, 0, MOVE | ABSOLUTE_ | VIRTUALDESK}}));
    e.area = AreaBounds{2000000000, 0, 2000000000, 10, 0, 0, 2, 10};
    EXPECT_EQ(mice(e.pointer(PointerPhase::move, 1.0, 0.0, MouseButton::left)),
              (std::vector<Mouse>{{2147483647, 0, 0, MOVE | ABSOLUTE_ | VIRTUALDESK}}));

    // releaseAll carries no position, so it is never mapped.
    EXPECT_EQ(mice(e.releaseAll()), (std::vector<Mouse>{{0, 0, 0, LEFTUP}}));
}

TEST(WindowsInputEncoder, HeldButtonsAreTrackedInPressOrder) {
    WindowsInputEncoder e;
    // A release that was never pressed here injects nothing, not even a move.
    EXPECT_TRUE(e.pointer(PointerPhase::up, 0.5, 0.5, MouseButton::left).empty());

    e.pointer(PointerPhase::down, 0.1, 0.1, MouseButton::left);
    e.pointer(PointerPhase::down, 0.1, 0.1, MouseButton::left);
    EXPECT_EQ(e.pointer(PointerPhase::up, 0.2, 0.2, MouseButton::left).size(), 1u);
    EXPECT_TRUE(e.pointer(PointerPhase::up, 0.2, 0.2, MouseButton::left).empty());

    e.pointer(PointerPhase::down, 0.1, 0.1, MouseButton::left);
    e.pointer(PointerPhase::down, 0.1, 0.1, MouseButton::right);
    EXPECT_EQ(mice(e.releaseAll()), (std::vector<Mouse>{{0, 0, 0, LEFTUP}, {0, 0, 0, RIGHTUP}}));
    EXPECT_TRUE(e.releaseAll().empty());
    EXPECT_TRUE(e.pointer(PointerPhase::up, 0.2, 0.2, MouseButton::right).empty());

    e.pointer(PointerPhase::down, 0.1, 0.1, MouseButton::middle);
    e.pointer(PointerPhase::down, 0.1, 0.1, MouseButton::left);
    e.pointer(PointerPhase::up, 0.1, 0.1, MouseButton::middle);
    e.pointer(PointerPhase::down, 0.1, 0.1, MouseButton::middle);
    EXPECT_EQ(mice(e.releaseAll()), (std::vector<Mouse>{{0, 0, 0, LEFTUP}, {0, 0, 0, MIDDLEDOWN * 2}}));
}

TEST(WindowsInputEncoder, Wheel) {
    WindowsInputEncoder e;
    struct {
        double delta;
        std::int32_t data;
    } cases[] = {{1.5, -180}, {-10, 1200}, {10, -1200}, {0.0, 0}, {0.004, 0}, {-0.0125, 2}, {0.0125, -2}};
    for (auto c : cases) {
        EXPECT_EQ(mice(e.wheel(0.5, 0.25, c.delta)),
                  (std::vector<Mouse>{{32768, 16384, 0, MOVE | ABSOLUTE_}, {0, 0, c.data, WHEEL}}))
            << c.delta;
    }
}

TEST(WindowsInputEncoder, Text) {
    WindowsInputEncoder e;
    EXPECT_EQ(keys(e.text(u"a\r\nb")), (std::vector<Key>{{0, 'a', UNICODE_},
                                                         {0, 'a', UNICODE_ | KEYUP},
                                                         {13, 0, 0},
                                                         {13, 0, KEYUP},
                                                         {0, 'b', UNICODE_},
                                                         {0, 'b', UNICODE_ | KEYUP}}));
    // A lone CR is typed as the character; LF alone is Enter; CR CR LF keeps the first CR.
    EXPECT_EQ(keys(e.text(u"\r\r\n")),
              (std::vector<Key>{{0, 13, UNICODE_}, {0, 13, UNICODE_ | KEYUP}, {13, 0, 0}, {13, 0, KEYUP}}));
    EXPECT_EQ(keys(e.text(u"\n")), (std::vector<Key>{{13, 0, 0}, {13, 0, KEYUP}}));
    // Outside the basic plane: two surrogates, each with its own down and up.
    EXPECT_EQ(keys(e.text(u"\U0001F600")), (std::vector<Key>{{0, 0xD83D, UNICODE_},
                                                             {0, 0xD83D, UNICODE_ | KEYUP},
                                                             {0, 0xDE00, UNICODE_},
                                                             {0, 0xDE00, UNICODE_ | KEYUP}}));
    std::u16string big(4001, u'x');
    EXPECT_EQ(e.text(big).size(), 8002u);
}

TEST(WindowsInputEncoder, KeysWithModifiers) {
    WindowsInputEncoder e;
    EXPECT_EQ(
        keys(key(e, "delete", {Modifier::ctrl, Modifier::alt})),
        (std::vector<Key>{
            {17, 0, 0}, {18, 0, 0}, {46, 0, EXTENDED}, {46, 0, EXTENDED | KEYUP}, {18, 0, KEYUP}, {17, 0, KEYUP}}));
    EXPECT_EQ(keys(key(e, "c", {Modifier::ctrl})),
              (std::vector<Key>{{17, 0, 0}, {67, 0, 0}, {67, 0, KEYUP}, {17, 0, KEYUP}}));
    EXPECT_EQ(keys(key(e, "s", {Modifier::meta, Modifier::shift})),
              (std::vector<Key>{{91, 0, 0}, {16, 0, 0}, {83, 0, 0}, {83, 0, KEYUP}, {16, 0, KEYUP}, {91, 0, KEYUP}}));
    EXPECT_EQ(keys(key(e, "f4", {Modifier::alt})),
              (std::vector<Key>{{18, 0, 0}, {115, 0, 0}, {115, 0, KEYUP}, {18, 0, KEYUP}}));
    // Extended keys are exactly 33..46; Enter, Tab and the others are not.
    EXPECT_EQ(keys(key(e, "pageUp")), (std::vector<Key>{{33, 0, EXTENDED}, {33, 0, EXTENDED | KEYUP}}));
    EXPECT_EQ(keys(key(e, "enter")), (std::vector<Key>{{13, 0, 0}, {13, 0, KEYUP}}));
    EXPECT_EQ(keys(key(e, "space")), (std::vector<Key>{{32, 0, 0}, {32, 0, KEYUP}}));
    EXPECT_TRUE(key(e, "F1", {Modifier::ctrl}).empty());
    EXPECT_TRUE(key(e, "f13").empty());
    EXPECT_TRUE(e.nav().empty());
}
