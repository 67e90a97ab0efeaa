#include "session/input_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;

namespace {

template <class Record> Record decodeAs(const QString& text) {
    auto event = decode(text);
    EXPECT_TRUE(event.has_value()) << text.toStdString();
    if (!event || !std::holds_alternative<Record>(*event)) {
        ADD_FAILURE() << "wrong or no record for " << text.toStdString();
        return Record{};
    }
    return std::get<Record>(*event);
}

QString textMessage(const QString& s) {
    return encode(TextInputEvent{s});
}

} // namespace

TEST(InputEventEncode, MembersInWireOrder) {
    struct Case {
        InputEvent event;
        const char* json;
    } cases[] = {
        {PointerInput{PointerAction::down, 0.25, 0.5, PointerButton::right},
         R"({"t":"pointer","a":"down","x":0.25,"y":0.5,"b":"right"})"},
        {PointerInput{PointerAction::up, 1.0, 0.0, PointerButton::middle},
         R"({"t":"pointer","a":"up","x":1.0,"y":0.0,"b":"middle"})"},
        {WheelInput{0.5, 0.75, -1.5}, R"({"t":"wheel","x":0.5,"y":0.75,"d":-1.5})"},
        {TextInputEvent{QStringLiteral("é€\r\n")}, "{\"t\":\"text\",\"s\":\"é€\\r\\n\"}"},
        {KeyInput{QStringLiteral("c"), {}}, R"({"t":"key","k":"c"})"},
        {KeyInput{QStringLiteral("delete"), {KeyModifier::ctrl, KeyModifier::alt}},
         R"({"t":"key","k":"delete","m":["ctrl","alt"]})"},
        {KeyInput{QStringLiteral("s"), {KeyModifier::meta, KeyModifier::shift}},
         R"({"t":"key","k":"s","m":["meta","shift"]})"},
        {NavInput{NavAction::recents}, R"({"t":"nav","a":"recents"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.event), QString::fromUtf8(c.json));
        EXPECT_EQ(decode(encode(c.event)), c.event) << c.json;
    }
}

TEST(InputEventDecode, PointerClampsAndAcceptsIntegers) {
    auto p = decodeAs<PointerInput>(R"({"t":"pointer","a":"move","x":1.7,"y":-0.2,"b":"left"})");
    EXPECT_EQ(p, (PointerInput{PointerAction::move, 1.0, 0.0, PointerButton::left}));

    p = decodeAs<PointerInput>(R"({"t":"pointer","a":"down","x":0,"y":1,"b":"middle"})");
    EXPECT_EQ(p, (PointerInput{PointerAction::down, 0.0, 1.0, PointerButton::middle}));

    // Members the record does not know are ignored, wherever they sit.
    p = decodeAs<PointerInput>(R"({"z":[1],"b":"right","y":0.5,"x":0.5,"a":"up","t":"pointer"})");
    EXPECT_EQ(p, (PointerInput{PointerAction::up, 0.5, 0.5, PointerButton::right}));
}

TEST(InputEventDecode, WheelClampsDelta) {
    EXPECT_EQ(decodeAs<WheelInput>(R"({"t":"wheel","x":0.1,"y":0.2,"d":25})").delta, 10.0);
    EXPECT_EQ(decodeAs<WheelInput>(R"({"t":"wheel","x":0.1,"y":0.2,"d":-1e300})").delta, -10.0);
    EXPECT_EQ(decodeAs<WheelInput>(R"({"t":"wheel","x":0.1,"y":0.2,"d":0.37})").delta, 0.37);
}

TEST(InputEventDecode, TextLengthInUtf16CodeUnits) {
    EXPECT_FALSE(decode(textMessage(QString())));
    EXPECT_FALSE(decode(textMessage(QString(2001, u'a'))));
    EXPECT_EQ(decodeAs<TextInputEvent>(textMessage(QString(2000, u'a'))).text.size(), 2000);
    EXPECT_EQ(decodeAs<TextInputEvent>(textMessage(QString(2000, u'€'))).text.size(), 2000);

    // A character outside the basic plane counts as its two surrogates.
    QString smile = QString::fromUcs4(U"\U0001F600");
    QString at2000 = QString(1998, u'a') + smile;
    EXPECT_EQ(decodeAs<TextInputEvent>(textMessage(at2000)).text, at2000);
    EXPECT_FALSE(decode(textMessage(QString(1999, u'a') + smile)));

    // Escaped surrogate pairs decode; a lone surrogate is not valid JSON text.
    EXPECT_EQ(decodeAs<TextInputEvent>(R"({"t":"text","s":"\ud83d\ude00"})").text, smile);
    EXPECT_FALSE(decode(R"({"t":"text","s":"\ud83d"})"));
}

TEST(InputEventDecode, KeyNames) {
    for (const char* good : {"a", "7", "pageUp", "f12", "arrowLeft", "abcdefghijklmnop"}) {
        auto k = decodeAs<KeyInput>(QStringLiteral(R"({"t":"key","k":"%1"})").arg(QLatin1String(good)));
        EXPECT_EQ(k.key, QLatin1String(good));
        EXPECT_TRUE(k.modifiers.isEmpty());
    }
    for (const char* bad : {"A", "F1", "Enter", "page-up", "", "abcdefghijklmnopq", "é", "7up", "a b", "a\\u0000"}) {
        EXPECT_FALSE(decode(QStringLiteral(R"({"t":"key","k":"%1"})").arg(QLatin1String(bad)))) << bad;
    }
}

TEST(InputEventDecode, KeyModifiers) {
    auto k = decodeAs<KeyInput>(R"({"t":"key","k":"c","m":["ctrl","ctrl"]})");
    EXPECT_EQ(k.modifiers, (KeyModifiers{KeyModifier::ctrl}));

    k = decodeAs<KeyInput>(R"({"t":"key","k":"s","m":["shift","ctrl","shift","meta"]})");
    EXPECT_EQ(k.modifiers, (KeyModifiers{KeyModifier::shift, KeyModifier::ctrl, KeyModifier::meta}));

    EXPECT_TRUE(decodeAs<KeyInput>(R"({"t":"key","k":"c","m":null})").modifiers.isEmpty());
    EXPECT_TRUE(decodeAs<KeyInput>(R"({"t":"key","k":"c","m":[]})").modifiers.isEmpty());

    for (const char* bad : {R"({"t":"key","k":"c","m":["ctrl","super"]})", R"({"t":"key","k":"c","m":"ctrl"})",
                            R"({"t":"key","k":"c","m":[1]})", R"({"t":"key","k":"c","m":[null]})"})
        EXPECT_FALSE(decode(QString::fromUtf8(bad))) << bad;
}

TEST(InputEventDecode, RefusesMalformedMessages) {
    const char* bad[] = {
        "",
        "not json",
        "[]",
        R"(["t","pointer"])",
        "null",
        R"("pointer")",
        R"({"t":"pointer","a":"down","x":0.5,"y":0.5,"b":"left")",
        R"({})",
        R"({"t":null})",
        R"({"t":1})",
        R"({"t":"touch"})",
        R"({"t":"Pointer","a":"down","x":0.5,"y":0.5,"b":"left"})",
        R"({"t":"pointer","a":"press","x":0.5,"y":0.5,"b":"left"})",
        R"({"t":"pointer","a":"down","x":0.5,"y":0.5,"b":"back"})",
        R"({"t":"pointer","a":"down","x":0.5,"y":0.5})",
        R"({"t":"pointer","a":"down","x":"0.5","y":0.5,"b":"left"})",
        R"({"t":"pointer","a":"down","x":true,"y":0.5,"b":"left"})",
        R"({"t":"pointer","a":"down","x":null,"y":0.5,"b":"left"})",
        R"({"t":"pointer","a":"down","x":1e999,"y":0.5,"b":"left"})",
        R"({"t":"pointer","a":"down","x":NaN,"y":0.5,"b":"left"})",
        R"({"t":"pointer","a":["down"],"x":0.5,"y":0.5,"b":"left"})",
        R"({"t":"wheel","x":0.5,"y":0.5})",
        R"({"t":"wheel","x":0.5,"y":0.5,"d":"1"})",
        R"({"t":"wheel","x":0.5,"y":0.5,"d":-1e999})",
        R"({"t":"wheel","x":0.5,"d":1})",
        R"({"t":"text"})",
        R"({"t":"text","s":42})",
        R"({"t":"text","s":["a"]})",
        R"({"t":"key"})",
        R"({"t":"key","k":5})",
        R"({"t":"nav","a":"menu"})",
        R"({"t":"nav"})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(decode(QString::fromLatin1(text))) << text;
}

TEST(InputEventDecode, NavActions) {
    for (auto action : {NavAction::back, NavAction::home, NavAction::recents}) {
        auto n = decodeAs<NavInput>(QStringLiteral(R"({"t":"nav","a":"%1"})").arg(name(action)));
        EXPECT_EQ(n.action, action);
    }
}
