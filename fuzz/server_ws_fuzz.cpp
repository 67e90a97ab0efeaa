// WebSocket text frames into velmora-serveur's signaling hub, from three
// connections at once. Each line is one frame; a first character "0", "1"
// or "2" picks the connection that sends it (else the first), and "!n"
// closes connection n. In a frame, "@TOKEN@" stands for a valid token,
// "@CODE@" for the last code the hub handed out and "@SESSION@" for the
// last session it opened, so inputs reach past the checks.
//
// Whatever comes in, every frame the hub sends is a JSON object with a
// type, none is an "internal" error, and a "signal" reaches a device only
// from the other device of a session both were told of.

#include "fuzz/server_world.h"
#include "fuzz/support.h"
#include "server/hub.h"

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>

using namespace velmora;

namespace {

class FramePeer;

struct Last {
    std::string code, session;
    std::map<std::string, std::set<std::string>> members; // session → the devices told of it
    const FramePeer* sender = nullptr;                    // whose frame the hub is handling
};

class FramePeer : public server::Peer {
public:
    explicit FramePeer(Last& last) : _last(last) {}
    void send(std::string text) override {
        auto m = nlohmann::ordered_json::parse(text, nullptr, false);
        if (m.is_discarded() || !m.is_object() || !m["type"].is_string())
            fuzz::fail("frame without a type:", QString::fromStdString(text));
        const std::string type = m["type"].get<std::string>();
        if (type == "error" && m["code"] == "internal")
            fuzz::fail("internal error sent");
        if (type == "welcome")
            device = claimed;
        if (type == "code" && m["code"].is_string())
            _last.code = m["code"].get<std::string>();
        if (!m.contains("sessionId") || !m["sessionId"].is_string())
            return;
        const std::string session = m["sessionId"].get<std::string>();
        _last.session = session;
        if (type == "session.request" || type == "session.pending" || type == "session.start")
            _last.members[session].insert(device);
        // A signal goes only from one device of a session to the other one.
        if (type == "signal") {
            const std::set<std::string>& members = _last.members[session];
            const FramePeer* from = _last.sender;
            if (!from || from == this || from->device == device || !members.count(device) ||
                !members.count(from->device))
                fuzz::fail("a signal relayed outside its session:", QString::fromStdString(text));
        }
    }
    void close() override { closed = true; }
    const std::string& address() const override { return _address; }
    bool closed = false;
    std::string claimed; // the device its last hello named
    std::string device;  // that device, once welcomed

private:
    Last& _last;
    std::string _address = "127.0.0.1";
};

std::string substituted(std::string text, const std::string& token, const Last& last) {
    text = fuzz::withToken(std::move(text), token);
    auto replace = [&text](std::string_view mark, const std::string& with) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
            text.replace(at, mark.size(), with);
    };
    replace("@CODE@", last.code);
    replace("@SESSION@", last.session);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ServerWorld& world = fuzz::ServerWorld::get();
    server::Hub& hub = *world.ctx().hub;
    Last last;
    std::array<std::shared_ptr<FramePeer>, 3> peers;
    std::array<bool, 3> open{};
    for (std::size_t i = 0; i < peers.size(); ++i) {
        peers[i] = std::make_shared<FramePeer>(last);
        hub.opened(peers[i]);
        open[i] = true;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int frames = 0;
    while (!text.empty() && frames++ < 64) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::size_t who = 0;
        if (!line.empty() && line[0] >= '0' && line[0] <= '2') {
            who = std::size_t(line[0] - '0');
            line.remove_prefix(1);
        } else if (line.size() == 2 && line[0] == '!' && line[1] >= '0' && line[1] <= '2') {
            const std::size_t n = std::size_t(line[1] - '0');
            if (open[n])
                hub.closed(peers[n].get());
            open[n] = false;
            world.io().poll();
            continue;
        }
        if (!open[who] || peers[who]->closed)
            continue;
        const std::string frame = substituted(std::string(line), world.token(), last);
        auto m = nlohmann::ordered_json::parse(frame, nullptr, false);
        if (m.is_object() && m["type"] == "hello" && m["deviceId"].is_string())
            peers[who]->claimed = m["deviceId"].get<std::string>();
        last.sender = peers[who].get();
        hub.message(peers[who], frame);
        world.io().restart();
        world.io().poll();
        // A connection the hub closes ends, as the real one does after its queued frames.
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (open[i] && peers[i]->closed) {
                hub.closed(peers[i].get());
                open[i] = false;
            }
        }
    }
    for (std::size_t i = 0; i < peers.size(); ++i)
        if (open[i])
            hub.closed(peers[i].get());
    world.io().restart();
    world.io().poll();
    return 0;
}
