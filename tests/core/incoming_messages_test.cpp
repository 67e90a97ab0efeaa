// The readers of the server's messages: a member missing or of the wrong type
// rejects the whole message; the members that were always lenient stay so.

#include "core/incoming_messages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;
using namespace velmora::signaling;

namespace {

template <typename M> std::function<void(const Json&)> reader() {
    return [](const Json& message) { (void)M::read(message); };
}

const char* const device = R"({"id":"d","name":"PC","platform":"linux","online":true,"granted":false,"macs":[]})";

Json parsed(const std::string& text) {
    return Json::parse(text);
}

} // namespace

TEST(IncomingMessages, AMemberMissingOrOfTheWrongTypeRejectsTheMessage) {
    struct Case {
        const char* what;
        std::function<void(const Json&)> read;
        std::string text;
        bool accepted;
    };
    const std::string from = std::string(R"("from":)") + device;
    const std::string host = std::string(R"("host":)") + device;
    const Case cases[] = {
        {"code", reader<CodeMessage>(), R"({"code":"123","expiresAt":5})", true},
        {"code", reader<CodeMessage>(), R"({"code":"123","expiresAt":5.5})", false},
        {"code", reader<CodeMessage>(), R"({"code":123,"expiresAt":5})", false},
        {"renamed", reader<RenamedMessage>(), R"({"name":null})", false},
        {"wake", reader<WakeMessage>(), R"({"macs":[]})", true},
        {"wake", reader<WakeMessage>(), R"({"macs":["a",1]})", false},
        {"grants", reader<GrantsMessage>(), R"({"accounts":[{"id":1,"email":"a@b"}],"added":null})", true},
        {"grants", reader<GrantsMessage>(), R"({"accounts":[{"id":1}]})", false},
        {"grant.added", reader<GrantAddedMessage>(), "{" + host + "}", true},
        {"grant.added", reader<GrantAddedMessage>(), R"({"host":{"id":"d"}})", false},
        {"error", reader<ErrorMessage>(), R"({"code":["x"]})", false},
        {"session.request", reader<SessionRequestMessage>(), R"({"sessionId":"s",)" + from + R"(,"via":"grant"})",
         true},
        {"session.request", reader<SessionRequestMessage>(), R"({"sessionId":"s",)" + from + "}", false},
        {"session.request", reader<SessionRequestMessage>(), R"({"sessionId":1,)" + from + R"(,"via":"grant"})", false},
        {"session.pending", reader<SessionPendingMessage>(), R"({"sessionId":"s",)" + host + "}", true},
        {"session.pending", reader<SessionPendingMessage>(), R"({"sessionId":"s","host":"PC"})", false},
        {"session.start", reader<SessionStartMessage>(), R"({"sessionId":"s","iceServers":"none"})", true},
        {"session.start", reader<SessionStartMessage>(), R"({"iceServers":[]})", false},
        {"signal", reader<SignalMessage>(), R"({"sessionId":"s"})", true},
        {"signal", reader<SignalMessage>(), R"({"sessionId":null,"data":{}})", false},
        {"session.ended", reader<SessionEndedMessage>(), R"({"sessionId":"s","reason":"closed"})", true},
        {"session.ended", reader<SessionEndedMessage>(), R"({"sessionId":"s"})", false},
    };
    for (const Case& c : cases) {
        const Json message = parsed(c.text);
        if (c.accepted)
            EXPECT_NO_THROW(c.read(message)) << c.what << " " << c.text;
        else
            EXPECT_THROW(c.read(message), TypeError) << c.what << " " << c.text;
    }
}

TEST(IncomingMessages, LenientMembersKeepTheirDefaults) {
    EXPECT_TRUE(CodeMessage::read(parsed(R"({"code":"1","expiresAt":0,"permanent":true})")).permanent);
    EXPECT_FALSE(CodeMessage::read(parsed(R"({"code":"1","expiresAt":0,"permanent":"true"})")).permanent);
    EXPECT_FALSE(CodeMessage::read(parsed(R"({"code":"1","expiresAt":0})")).permanent);

    EXPECT_EQ(SessionStartMessage::read(parsed(R"({"sessionId":"s","iceServers":{"urls":"x"}})")).iceServers,
              Json::array());
    EXPECT_EQ(SessionStartMessage::read(parsed(R"({"sessionId":"s","iceServers":[{"urls":"x"}]})")).iceServers,
              parsed(R"([{"urls":"x"}])"));

    // A null payload is still a payload: the peer judges it.
    const SignalMessage nullData = SignalMessage::read(parsed(R"({"sessionId":"s","data":null})"));
    ASSERT_TRUE(nullData.data.has_value());
    EXPECT_TRUE(nullData.data->is_null());
    EXPECT_FALSE(SignalMessage::read(parsed(R"({"sessionId":"s"})")).data.has_value());

    const GrantsMessage grants = GrantsMessage::read(parsed(R"({"accounts":[{"id":3,"email":"c@d"}],"added":"c@d"})"));
    EXPECT_EQ(grants.accounts, (QList<Grant>{{3, QStringLiteral("c@d")}}));
    EXPECT_EQ(grants.added, QStringLiteral("c@d"));
}
