// The runner handlers' method table and the routes both editions share:
// Qt-free, runs natively and in the Windows lane.
#include "platform/channel_dispatch.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora::channels;
using orvane::MethodCall;
using orvane::MethodReply;
using orvane::Value;

TEST(MethodTable, ReadsTheDeclaredKindAndAnswersTheRestByRule) {
    std::vector<bool> set;
    // For a method that takes an argument, the first function handles an argument of the declared
    // kind and the second supplies the answer when the kind is wrong. Methods without an argument
    // need no such fallback.
    MethodTable table;
    table
        .on(
            system::setAutostart, [&](bool on) { return set.push_back(on), on; }, [] { return false; })
        .on(
            system::screenArea, [](std::int64_t i) { return Value::List{i}; }, [] { return Value::List{}; })
        .on(
            notifier::show, [](const Value::List& l) { return l.size() == 2; }, [] { return false; })
        .on(system::clipboardStamp, [] { return std::int64_t{7}; })
        .on(notifier::clear, [] {});

    struct Case {
        const char* method;
        Value argument;
        Value answer;
    } cases[] = {
        {"setAutostart", true, true},
        {"setAutostart", 1, false}, // an integer is not a bool: the handler is not called
        {"setAutostart", {}, false},
        {"screenArea", 2, Value::List{2}},
        {"screenArea", 2.0, Value::List{}},
        {"screenArea", "2", Value::List{}},
        {"show", Value::List{"a", "b"}, true},
        {"show", "a", false},
        {"clipboardStamp", "ignored", 7}, // a method without argument ignores what the call carries
        {"clear", {}, {}},
    };
    for (const Case& c : cases) {
        // A wrong argument kind still counts as Success, carrying the fallback's value: screenArea
        // with 2.0 gives an empty list, with 2 it gives {2}. Only an unknown name changes the
        // reply's kind.
        const MethodReply r = table.handle(MethodCall{c.method, c.argument});
        ASSERT_EQ(r.kind(), MethodReply::Kind::Success) << c.method;
        EXPECT_EQ(r.value(), c.answer) << c.method;
    }
    // Of the three setAutostart cases only the one with a real bool reached the handler; the other
    // two got false from the fallback and left no trace here.
    EXPECT_EQ(set, (std::vector<bool>{true}));

    // Names must match exactly: a different case, a trailing space or an empty name is an unknown
    // method.
    for (const char* unknown : {"hibernate", "", "SetAutostart", "setAutostart "})
        EXPECT_EQ(table.handle(MethodCall{unknown, {}}).kind(), MethodReply::Kind::NotImplemented) << unknown;
}

TEST(NotifierRequest, TwoLeadingTexts) {
    // Items after the first two are ignored, so the 3 does no harm, whereas a missing or non-text
    // body below yields no request at all.
    auto request = notifier::readShow(Value::List{"Titre", "Corps", 3});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->title, "Titre");
    EXPECT_EQ(request->body, "Corps");
    EXPECT_FALSE(notifier::readShow(Value::List{"Titre"}));
    EXPECT_FALSE(notifier::readShow(Value::List{"Titre", 2}));
    EXPECT_EQ(notifier::showArgument("t", "b"), (Value::List{"t", "b"}));
}

TEST(SpeakersRoutes, GiveBackOnlyWhatTheyMuted) {
    struct Speakers {
        bool muted = false;
        std::vector<bool> calls;
        bool set(bool m) {
            calls.push_back(m);
            const bool changed = muted != m;
            muted = m;
            return changed;
        }
    };
    auto answer = [](const SpeakersRoutes& r, const char* method) { return r.handle(MethodCall{method, {}}).value(); };

    Speakers already;
    already.muted = true;
    {
        SpeakersRoutes routes([&](bool m) { return already.set(m); });
        EXPECT_EQ(answer(routes, "mute"), Value(false)); // muted by the user: not ours to give back
        EXPECT_FALSE(routes.mutedByUs());
    }
    // Leaving the block destroyed the routes without a second call: the speakers were muted
    // beforehand, so they stay muted.
    EXPECT_EQ(already.calls, (std::vector<bool>{true}));

    Speakers ours;
    {
        SpeakersRoutes routes([&](bool m) { return ours.set(m); });
        EXPECT_EQ(answer(routes, "mute"), Value(true));
        EXPECT_EQ(answer(routes, "mute"), Value(false));
        // The second mute changed nothing and answered false, yet the routes must still remember
        // that the first one took effect.
        EXPECT_TRUE(routes.mutedByUs()); // a second mute does not forget the first
        EXPECT_EQ(routes.handle(MethodCall{"volume", {}}).kind(), MethodReply::Kind::NotImplemented);
    }
    EXPECT_FALSE(ours.muted);
    // Two mutes, then the unmute made when the routes were destroyed at the end of the block.
    EXPECT_EQ(ours.calls, (std::vector<bool>{true, true, false}));

    Speakers unmuted;
    {
        SpeakersRoutes routes([&](bool m) { return unmuted.set(m); });
        answer(routes, "mute");
        EXPECT_EQ(answer(routes, "unmute"), Value(true));
        EXPECT_FALSE(routes.mutedByUs());
    }
    // The explicit unmute already gave the sound back, so destroying the routes adds no third
    // call.
    EXPECT_EQ(unmuted.calls, (std::vector<bool>{true, false}));
}
