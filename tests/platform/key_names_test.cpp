// Key names to virtual-key codes: Qt-free, runs natively and in the Windows lane.
#include "platform/key_names.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(KeyNames, VirtualKeys) {
    struct {
        const char* name;
        std::optional<std::uint16_t> vk;
    } cases[] = {
        {"a", 65},       {"z", 90},          {"0", 48},         {"9", 57},      {"f1", 112},    {"f9", 120},
        {"f10", 121},    {"f12", 123},       {"backspace", 8},  {"tab", 9},     {"enter", 13},  {"escape", 27},
        {"space", 32},   {"pageUp", 33},     {"pageDown", 34},  {"end", 35},    {"home", 36},   {"arrowLeft", 37},
        {"arrowUp", 38}, {"arrowRight", 39}, {"arrowDown", 40}, {"insert", 45}, {"delete", 46}, {"F1", {}},
        {"f13", {}},     {"f0", {}},         {"f01", {}},       {"pageup", {}}, {"", {}},       {"-", {}},
        {"f", 70},
    };
    for (const auto& c : cases)
        EXPECT_EQ(virtualKey(c.name), c.vk) << '"' << c.name << '"';
}
