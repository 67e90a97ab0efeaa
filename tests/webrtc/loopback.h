/*
 * Lets a test play both ends of a call without a signalling server. The constructor creates the
 * peers and hooks up their handlers, the test then adds channels or tracks to the offerer, and
 * negotiate() carries the offer and the answer across. Candidates found meanwhile wait in two
 * queues, which negotiation() hands over after raising the negotiated flag; later ones go straight
 * to the other peer. What reaches the answerer collects in received and tracks for the test to
 * inspect.
 */
#pragma once

// Two PeerConnections wired to each other in one process, ICE on 127.0.0.1.

#include "tests/support/task.h"
#include "webrtc/peer_connection.h"
#include "webrtc/webrtc.h"

#include <memory>

namespace velmora::test {

struct Loopback {
    std::unique_ptr<webrtc::PeerConnection> offerer;
    std::unique_ptr<webrtc::PeerConnection> answerer;
    std::vector<webrtc::ChannelPtr> received; // channels the answerer got
    std::vector<webrtc::TrackEvent> tracks;   // tracks the answerer got

    Loopback() {
        webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
        webrtc::initialize({.zeroPlayoutDelay = true});
        offerer = webrtc::PeerConnection::create(Json::object());
        answerer = webrtc::PeerConnection::create(Json::object());
        wire(*offerer, *answerer, toAnswerer);
        wire(*answerer, *offerer, toOfferer);
        answerer->onDataChannel = [this](const webrtc::ChannelPtr& c) { received.push_back(c); };
        answerer->onTrack = [this](const webrtc::TrackEvent& e) { tracks.push_back(e); };
    }

    // Offer/answer once the offerer has its channels and senders.
    void negotiate() { runTask(negotiation()); }

private:
    QCoro::Task<> negotiation() {
        webrtc::SessionDescription offer = co_await offerer->createOffer();
        co_await offerer->setLocalDescription(offer);
        co_await answerer->setRemoteDescription(offer);
        webrtc::SessionDescription answer = co_await answerer->createAnswer();
        co_await answerer->setLocalDescription(answer);
        co_await offerer->setRemoteDescription(answer);
        // The flag goes up before the queues are walked: a candidate that turns up during one of
        // the awaits below is then sent directly instead of growing the vector being iterated.
        negotiated = true;
        for (const auto& c : toAnswerer)
            co_await answerer->addIceCandidate(c);
        for (const auto& c : toOfferer)
            co_await offerer->addIceCandidate(c);
    }

    // Candidates wait until both descriptions are in place.
    void wire(webrtc::PeerConnection& from, webrtc::PeerConnection& to, std::vector<webrtc::IceCandidate>& queue) {
        // The handler keeps this and a reference to a member queue, so a Loopback has to stay
        // where it was built; moving it would leave the handlers pointing at the old object.
        from.onIceCandidate = [this, &to, &queue](const std::optional<webrtc::IceCandidate>& c) {
            // An empty value carries no candidate, so there is nothing to pass on.
            if (!c)
                return;
            if (negotiated)
                spawnAdd(to, *c);
            else
                queue.push_back(*c);
        };
    }
    bool negotiated = false;
    std::vector<webrtc::IceCandidate> toAnswerer, toOfferer;
    static void spawnAdd(webrtc::PeerConnection& to, webrtc::IceCandidate c) {
        // The lambda captures nothing and takes the candidate by value, so the coroutine frame
        // owns what it needs after this function returns. The peer is held by reference and must
        // outlive the add, whose outcome nobody awaits.
        [](webrtc::PeerConnection& pc, webrtc::IceCandidate candidate) -> QCoro::Task<> {
            co_await pc.addIceCandidate(candidate);
        }(to, std::move(c));
    }
};

} // namespace velmora::test
