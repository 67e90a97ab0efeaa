#include "base/json.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(JsonReaders, TypedMembers) {
    Json o = json::parseObject(R"({"s":"é","b":true,"i":12,"f":12.0,"d":1.5,"n":null,"l":["a","b"],"o":{}})");
    EXPECT_EQ(json::string(o, "s"), QStringLiteral("é"));
    EXPECT_TRUE(json::boolean(o, "b"));
    EXPECT_EQ(json::integer(o, "i"), 12);
    EXPECT_EQ(json::integer(o, "f"), 12);
    EXPECT_DOUBLE_EQ(json::number(o, "d"), 1.5);
    EXPECT_EQ(json::optString(o, "n"), std::nullopt);
    EXPECT_EQ(json::optString(o, "absent"), std::nullopt);
    EXPECT_EQ(json::stringList(o, "l"), (QStringList{"a", "b"}));
    EXPECT_TRUE(json::object(o, "o").empty());
    EXPECT_FALSE(json::has(o, "n"));
}

TEST(JsonReaders, WrongTypesRaiseTypeError) {
    Json o = json::parseObject(R"({"s":1,"b":"true","d":1.5,"l":["a",2],"n":null})");
    EXPECT_THROW(json::string(o, "s"), TypeError);
    EXPECT_THROW(json::optString(o, "s"), TypeError);
    EXPECT_THROW(json::boolean(o, "b"), TypeError);
    EXPECT_THROW(json::integer(o, "d"), TypeError);
    EXPECT_THROW(json::stringList(o, "l"), TypeError);
    EXPECT_THROW(json::string(o, "missing"), TypeError);
    EXPECT_THROW(json::string(o, "n"), TypeError);
    EXPECT_THROW(json::string(Json::array(), "s"), TypeError);
}

TEST(JsonText, ParseRefusesAndDumpKeepsOrder) {
    EXPECT_THROW(json::parseObject("[1]"), FormatError);
    EXPECT_THROW(json::parseObject("{"), FormatError);
    EXPECT_THROW(json::parseObject(""), FormatError);
    Json o;
    o["type"] = "hello";
    o["deviceId"] = "x";
    o["a"] = 1;
    EXPECT_EQ(json::dump(o), QByteArray(R"({"type":"hello","deviceId":"x","a":1})"));
}
