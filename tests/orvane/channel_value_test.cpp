// Compiled in both lanes: the value types are what Win32 code exchanges.
#include "orvane/messenger.h"

#include <gtest/gtest.h>

using orvane::Messenger;
using orvane::MethodCall;
using orvane::MethodReply;
using orvane::Value;

TEST(ChannelValue, EveryKindReadsBackOnlyAsItself) {
    Value null;
    Value yes(true);
    Value big(std::int64_t{1} << 40);
    Value half(0.5);
    Value text("é€");
    Value list(Value::List{Value(1), Value("a"), Value(Value::List{})});
    EXPECT_EQ(null.kind(), Value::Kind::Null);
    EXPECT_EQ(yes.toBool(), true);
    EXPECT_EQ(yes.toInteger(), std::nullopt);
    EXPECT_EQ(big.toInteger(), std::int64_t{1} << 40);
    // Reading an integer as a double is allowed; the other way round, 0.5 gives no integer.
    EXPECT_EQ(big.toDouble(), static_cast<double>(std::int64_t{1} << 40));
    EXPECT_EQ(half.toInteger(), std::nullopt);
    EXPECT_EQ(text.toText(), std::string("é€"));
    EXPECT_EQ(text.toBool(), std::nullopt);
    ASSERT_NE(list.toList(), nullptr);
    EXPECT_EQ(list.toList()->size(), 3u);
    EXPECT_EQ(list, Value(Value::List{Value(1), Value("a"), Value(Value::List{})}));
    // Equality takes the kind into account, so the integer 1 and the double 1.0 differ although
    // their numbers match.
    EXPECT_NE(Value(1), Value(1.0));
}

TEST(ChannelMessenger, SynchronousHandlersAndUnknownChannels) {
    Messenger messenger;
    messenger.setSyncHandler("velmora/test", [](const MethodCall& call) {
        if (call.method == "echo")
            return MethodReply::success(call.argument);
        if (call.method == "fail")
            return MethodReply::error("bad", "broken");
        // An exception leaving a handler must reach the caller as an Error reply, not escape from
        // send().
        if (call.method == "throw")
            throw std::runtime_error("boom");
        return MethodReply::notImplemented();
    });
    auto ask = [&](const std::string& channel, const std::string& method) {
        std::optional<MethodReply> got;
        // The sink writes to a local by reference, so this helper fits only handlers that reply
        // before send() returns.
        messenger.send(channel, MethodCall{method, Value(7)}, [&](MethodReply r) { got = std::move(r); });
        EXPECT_TRUE(got.has_value());
        return *got;
    };
    EXPECT_EQ(ask("velmora/test", "echo").value(), Value(7));
    EXPECT_EQ(ask("velmora/test", "fail").errorCode(), "bad");
    EXPECT_EQ(ask("velmora/test", "throw").kind(), MethodReply::Kind::Error);
    EXPECT_EQ(ask("velmora/test", "other").kind(), MethodReply::Kind::NotImplemented);
    // A channel without a handler answers just as a known channel does for an unknown method.
    EXPECT_EQ(ask("velmora/none", "echo").kind(), MethodReply::Kind::NotImplemented);
}
