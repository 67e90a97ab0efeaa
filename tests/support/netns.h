#pragma once

// Network namespaces a test makes for itself, and the faults it puts
// between them. Addresses exist only inside these namespaces; nothing is
// routed out of them. Needs root, `ip netns` and nftables.
//
//   a (10.213.0.2) ── router (10.213.0.1 | 10.213.0.5) ── b (10.213.0.6)
//
// The router forwards between the two ends and runs what both reach (the
// rendezvous server, a TURN relay); faults are nftables rules on its
// forward chain, so the ends keep their way to the router. The link to `a`
// is a veth pair, or, when a delay is asked for, two taps wired through
// vde_switch and wirefilter (this kernel has no netem).

#include "tests/support/processes.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

// Why namespace tests cannot run here; empty when they can.
std::string networkNamespacesUnavailable();
// Why a delayed link cannot be made here; empty when it can.
std::string delayedLinkUnavailable();

class NetworkNamespace {
public:
    explicit NetworkNamespace(std::string name); // made, with its loopback up
    ~NetworkNamespace();                         // removed
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return _name; }
    // `argv` run inside this namespace (for Process::start).
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const;
    // Runs a command inside to its end; throws with its output when it fails.
    void run(const std::vector<std::string>& argv) const;
    // Loads an nftables ruleset inside (nft -f).
    void nft(const std::string& rules) const;

private:
    std::string _name;
};

// While alive, the calling thread is in `ns`: the sockets it opens meanwhile
// (and the processes it forks) belong there.
class InNamespace {
public:
    explicit InNamespace(const NetworkNamespace& ns);
    ~InNamespace();
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

private:
    int _previous = -1;
};

class NetLab {
public:
    struct Options {
        // One-way delay on the link to `a`, both directions, in wirefilter's
        // form ("100+20": 80 to 120 ms); empty for a plain veth pair.
        std::string delay;
    };

    NetLab() : NetLab(Options{}) {}
    explicit NetLab(const Options& options);
    ~NetLab();

    static constexpr const char* routerToA = "10.213.0.1";
    static constexpr const char* aAddress = "10.213.0.2";
    static constexpr const char* routerToB = "10.213.0.5";
    static constexpr const char* bAddress = "10.213.0.6";

    // Random loss of forwarded packets, each way (0: none).
    void setLoss(int percent);
    // Everything between a and b dropped; the router stays reachable.
    void setPartition(bool on);
    // UDP between a and b dropped, so that only a relay on the router joins them.
    void setDirectUdpBlocked(bool on);
    // Packets the fault rules dropped since the lab was made.
    long long droppedPackets() const;

    NetworkNamespace router, a, b;

private:
    void _apply();
    std::string _dir;
    std::vector<Process> _wires; // vde_switch and wirefilter of a delayed link
    std::vector<int> _holds;     // their standard input: they end when it closes
    int _loss = 0;
    bool _partition = false;
    bool _udpBlocked = false;
};

} // namespace velmora::test
