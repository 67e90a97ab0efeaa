/*
 * Builds small routed networks out of Linux network namespaces, so that tests can disturb the
 * traffic between two hosts. Commands run inside a namespace by being prefixed with `ip netns
 * exec`, while InNamespace moves the calling thread itself. NetLab joins hosts a and b through a
 * router namespace, which makes every packet between them pass the router's forward hook. Loss,
 * partition and UDP blocking are kept as fields, and each change turns all of them into a fresh
 * rule set there. Setup failures are thrown as runtime_error, with the failing command's output
 * where there is one.
 */
#include "tests/support/netns.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace velmora::test {

namespace {

std::string joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv)
        out += (out.empty() ? "" : " ") + a;
    return out;
}

// For setup steps that later ones depend on: any status but 0 throws, with the command and its
// output in the message. Cleanup calls runCommand directly instead, since a destructor must not
// throw.
void must(const std::vector<std::string>& argv) {
    std::string output;
    if (runCommand(argv, std::chrono::seconds(30), &output) != 0)
        throw std::runtime_error(joined(argv) + " failed: " + output);
}

bool onPath(const char* program) {
    std::string output;
    return runCommand({"sh", "-c", std::string("command -v ") + program}, std::chrono::seconds(5), &output) == 0;
}

// A unique stem for this process's namespaces and links (links: 15 characters at most).
std::string nextStem() {
    // "vm", up to five digits, "n" and one digit make at most 9 characters, so the longest link
    // suffix, "ra", brings a name to 11.
    static std::atomic<int> counter{0};
    return "vm" + std::to_string(getpid() % 100000) + "n" + std::to_string(counter++ % 10);
}

// A helper whose standard input is a pipe this process holds: vde_switch and
// wirefilter end at end of input, so they go with the test even if it dies.
class Held {
public:
    static Process start(const std::vector<std::string>& argv, const std::string& log, int& holdFd) {
        int fds[2];
        // Close-on-exec keeps the write end out of other programs started later; a copy held there
        // would keep the helper's input open after this process closes its own.
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> cargv;
        for (const auto& a : argv)
            cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            // dup2 clears close-on-exec on the new descriptor, so standard input survives the exec
            // below while both original pipe ends close.
            dup2(fds[0], 0);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execvp(cargv[0], cargv.data());
            _exit(127);
        }
        // Only the write end stays here. The caller owns it through holdFd and ends the helper's
        // input by closing it.
        close(fds[0]);
        holdFd = fds[1];
        return Process::adopt(pid);
    }
};

} // namespace

// Answers the reason as text, or an empty string when namespaces can be used. Installed tools
// don't prove that the kernel allows the work, so a throwaway namespace with a forward chain is
// really made; the probe's destructor deletes it.
std::string networkNamespacesUnavailable() {
    if (geteuid() != 0)
        return "network namespaces need root";
    if (!onPath("ip") || !onPath("nft"))
        return "ip (iproute2) or nft (nftables) is not installed";
    try {
        NetworkNamespace probe(nextStem() + "p");
        probe.nft("table inet probe {\n  chain f { type filter hook forward priority 0; }\n}");
    } catch (const std::exception& e) {
        return std::string("ip netns or nftables is unavailable: ") + e.what();
    }
    return {};
}

std::string delayedLinkUnavailable() {
    if (!onPath("vde_switch") || !onPath("wirefilter"))
        return "vde2 (vde_switch, wirefilter) is not installed";
    if (!std::filesystem::exists("/dev/net/tun"))
        return "/dev/net/tun is missing";
    return {};
}

NetworkNamespace::NetworkNamespace(std::string name) : _name(std::move(name)) {
    must({"ip", "netns", "add", _name});
    try {
        run({"ip", "link", "set", "lo", "up"});
    } catch (...) {
        // The destructor doesn't run for an object whose constructor threw, so the namespace is
        // deleted here.
        runCommand({"ip", "netns", "del", _name});
        throw;
    }
}

NetworkNamespace::~NetworkNamespace() {
    runCommand({"ip", "netns", "del", _name});
}

std::vector<std::string> NetworkNamespace::wrap(const std::vector<std::string>& argv) const {
    std::vector<std::string> out{"ip", "netns", "exec", _name};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

void NetworkNamespace::run(const std::vector<std::string>& argv) const {
    must(wrap(argv));
}

void NetworkNamespace::nft(const std::string& rules) const {
    char path[] = "/tmp/velmora-nft-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    { std::ofstream(path) << rules << "\n"; }
    std::string output;
    const int status = runCommand(wrap({"nft", "-f", path}), std::chrono::seconds(30), &output);
    // Removed before the status is looked at, so a rejected rule set leaves no file behind either.
    std::filesystem::remove(path);
    if (status != 0)
        throw std::runtime_error("nft failed: " + output);
}

// setns changes the calling thread alone, hence thread-self rather than self. The object must be
// destroyed on the thread that made it, or the wrong thread is moved back.
InNamespace::InNamespace(const NetworkNamespace& ns) {
    _previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string path = "/run/netns/" + ns.name();
    int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (_previous < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        // Read before the close calls, which may overwrite errno.
        const std::string error = std::strerror(errno);
        if (target >= 0)
            close(target);
        if (_previous >= 0)
            close(_previous);
        throw std::runtime_error("cannot enter " + ns.name() + ": " + error);
    }
    close(target);
}

InNamespace::~InNamespace() {
    setns(_previous, CLONE_NEWNET);
    close(_previous);
}

// The three names share one stem: router "vm123n0r" gives a "vm123n0a" and b "vm123n0b". Both are
// cut from router.name(), so router has to be initialised first.
NetLab::NetLab(const Options& options)
    : router(nextStem() + "r"), a(router.name().substr(0, router.name().size() - 1) + "a"),
      b(router.name().substr(0, router.name().size() - 1) + "b") {
    const std::string stem = router.name().substr(0, router.name().size() - 1);
    // The redirection has to happen in a shell inside the namespace, because ip_forward is a
    // setting of each network namespace. Without it the router would not pass packets between a
    // and b.
    router.run({"sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});

    if (options.delay.empty()) {
        router.run({"ip", "link", "add", stem + "ra", "type", "veth", "peer", "name", stem + "a", "netns", a.name()});
    } else {
        char pattern[] = "/tmp/velmora-vde-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        _dir = pattern;
        const std::string log = _dir + "/vde.log";
        // One switch with its tap in each namespace, and the filtering wire between them.
        auto held = [&](const std::vector<std::string>& argv) {
            int fd = -1;
            _wires.push_back(Held::start(argv, log, fd));
            _holds.push_back(fd);
        };
        held(router.wrap({"vde_switch", "-s", _dir + "/r", "-t", stem + "ra"}));
        held(a.wrap({"vde_switch", "-s", _dir + "/a", "-t", stem + "a"}));
        // One deadline of 10 seconds covers both the control sockets and the taps. wirefilter
        // connects to the two switches, so their sockets must exist before it starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(std::filesystem::exists(_dir + "/r/ctl") && std::filesystem::exists(_dir + "/a/ctl"))) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("vde_switch did not start; see " + log);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        held({"wirefilter", "-v", _dir + "/r:" + _dir + "/a", "-d", options.delay});
        // The address commands below fail on a missing device, so each tap must have appeared in
        // its namespace first.
        for (NetworkNamespace* side : {&router, &a}) {
            const std::string tap = stem + (side == &router ? "ra" : "a");
            while (runCommand(side->wrap({"ip", "link", "show", "dev", tap})) != 0) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("vde_switch made no tap " + tap + "; see " + log);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    router.run({"ip", "link", "add", stem + "rb", "type", "veth", "peer", "name", stem + "b", "netns", b.name()});

    // Each /30 has room for two hosts, the router and one side. With the router as default
    // gateway, a and b reach each other only by being forwarded.
    router.run({"ip", "addr", "add", std::string(routerToA) + "/30", "dev", stem + "ra"});
    router.run({"ip", "addr", "add", std::string(routerToB) + "/30", "dev", stem + "rb"});
    router.run({"ip", "link", "set", stem + "ra", "up"});
    router.run({"ip", "link", "set", stem + "rb", "up"});
    a.run({"ip", "addr", "add", std::string(aAddress) + "/30", "dev", stem + "a"});
    a.run({"ip", "link", "set", stem + "a", "up"});
    a.run({"ip", "route", "add", "default", "via", routerToA});
    b.run({"ip", "addr", "add", std::string(bAddress) + "/30", "dev", stem + "b"});
    b.run({"ip", "link", "set", stem + "b", "up"});
    b.run({"ip", "route", "add", "default", "via", routerToB});
    _apply();
}

NetLab::~NetLab() {
    // Closing the pipes first gives the helpers end of input, so they can leave by themselves
    // before stop is called. The directory with their sockets and log goes last.
    for (int fd : _holds)
        close(fd);
    for (Process& p : _wires)
        p.stop(std::chrono::seconds(2));
    if (!_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }
}

void NetLab::setLoss(int percent) {
    _loss = percent;
    _apply();
}

void NetLab::setPartition(bool on) {
    _partition = on;
    _apply();
}

void NetLab::setDirectUdpBlocked(bool on) {
    _udpBlocked = on;
    _apply();
}

// The forward chain is rewritten at each change; its counter keeps what it dropped since the lab began.
void NetLab::_apply() {
    // Declaring a table, counter and chain that already exist leaves them as they are, so only the
    // flush empties the chain and the counter keeps its value. nft applies the file as one
    // transaction, so no packet meets a half-written chain.
    std::string rules = "table inet faults {\n"
                        "  counter dropped {}\n"
                        "  chain forward { type filter hook forward priority 0; policy accept; }\n"
                        "}\n"
                        "flush chain inet faults forward\n";
    const std::string rule = "add rule inet faults forward ";
    if (_partition)
        rules += rule + "counter name dropped drop\n";
    if (_udpBlocked)
        rules += rule + "meta l4proto udp counter name dropped drop\n";
    // The generator yields 0 to 99: a loss of 5 drops the values 0 to 4, about 5 packets in 100,
    // and 0 adds no rule.
    if (_loss > 0)
        rules += rule + "numgen random mod 100 < " + std::to_string(_loss) + " counter name dropped drop\n";
    router.nft(rules);
}

// Sums the drops of all three faults, as their rules share the named counter. Output holding
// "packets 42 bytes 3528" gives 42; output without such a number, as when the command fails, gives
// -1.
long long NetLab::droppedPackets() const {
    std::string output;
    runCommand(router.wrap({"nft", "list", "counter", "inet", "faults", "dropped"}), std::chrono::seconds(10), &output);
    std::smatch m;
    static const std::regex packets("packets ([0-9]+)");
    return std::regex_search(output, m, packets) ? std::stoll(m[1]) : -1;
}

} // namespace velmora::test
