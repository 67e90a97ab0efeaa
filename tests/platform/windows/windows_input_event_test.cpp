// Decoded events through the Windows encoder (the Qt side, Linux lane).

#include "platform/windows/windows_input_event.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

std::vector<win::InputRecord> fromWire(win::WindowsInputEncoder& e, const char* json) {
    auto event = decode(QString::fromUtf8(json));
    EXPECT_TRUE(event) << json;
    return event ? win::encode(e, *event) : std::vector<win::InputRecord>{};
}

} // namespace

TEST(WindowsInputEvent, DecodedEventsBecomeRecords) {
    win::WindowsInputEncoder e;
    e.area = win::boundsOf(ScreenArea{{1920, 0, 1920, 1080, 0, 0, 3840, 1080}});

    auto down = fromWire(e, R"({"t":"pointer","a":"down","x":-3,"y":0,"b":"middle"})");
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(win::readI32(down[0], 8), 32776);
    EXPECT_EQ(win::readU32(down[0], 20), 0x20u | 0x1 | 0x4000 | 0x8000);
    EXPECT_EQ(e.pressed(), (std::vector<win::MouseButton>{win::MouseButton::middle}));
    EXPECT_EQ(fromWire(e, R"({"t":"pointer","a":"up","x":0.5,"y":0.5,"b":"middle"})").size(), 1u);
    EXPECT_TRUE(e.pressed().empty());

    auto wheel = fromWire(e, R"({"t":"wheel","x":0.5,"y":0.5,"d":25})");
    ASSERT_EQ(wheel.size(), 2u);
    EXPECT_EQ(win::readI32(wheel[1], 16), -1200);

    auto combo = fromWire(e, R"({"t":"key","k":"delete","m":["ctrl","alt","ctrl"]})");
    ASSERT_EQ(combo.size(), 6u);
    std::vector<std::uint16_t> vks;
    for (const auto& r : combo)
        vks.push_back(win::readU16(r, 8));
    EXPECT_EQ(vks, (std::vector<std::uint16_t>{17, 18, 46, 46, 18, 17}));

    auto text = fromWire(e, R"({"t":"text","s":"é\r\n😀"})");
    ASSERT_EQ(text.size(), 8u);
    EXPECT_EQ(win::readU16(text[0], 10), 0xE9);
    EXPECT_EQ(win::readU16(text[2], 8), 13);
    EXPECT_EQ(win::readU16(text[4], 10), 0xD83D);
    EXPECT_EQ(win::readU16(text[6], 10), 0xDE00);

    EXPECT_TRUE(fromWire(e, R"({"t":"nav","a":"home"})").empty());
    EXPECT_TRUE(isMain(ScreenArea{{0, 0, 800, 600, 0, 0, 800, 600}}.bounds));
}
