// Magic packets and their broadcast. Sending happens only inside two network
// namespaces made by the test and joined by veth pairs; this machine's own
// interfaces never see a packet.

#include "core/wake_on_lan.h"

#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;
using namespace velmora::test;

TEST(MagicPacket, RepeatsTheAddressSixteenTimesAfterSixFF) {
    const QByteArray packet = magicPacket(QStringLiteral("01:23:45:ab:cd:ef"));
    // Six bytes of FF and sixteen copies of a six-byte address: 6 + 16 × 6 = 102.
    ASSERT_EQ(packet.size(), 102);
    EXPECT_EQ(packet.left(6), QByteArray(6, char(0xFF)));
    // Copy i starts at 6 + 6 × i, so the first is at 6 and the last at 96, ending with the packet.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(packet.mid(6 + 6 * i, 6), QByteArray::fromHex("012345abcdef"));
}

TEST(MagicPacket, RefusesEveryOtherSpelling) {
    // Only six pairs of lower-case digits joined by colons pass. The trailing newline has its own
    // entry because a pattern ending in $ can match just before it.
    for (const char* text :
         {"01:23:45:AB:CD:EF", "01-23-45-ab-cd-ef", " 01:23:45:ab:cd:ef", "01:23:45:ab:cd:ef ", "01:23:45:ab:cd:ef\n",
          "01:23:45:ab:cd", "01:23:45:ab:cd:ef:00", "0123.45ab.cdef", "", "g1:23:45:ab:cd:ef"}) {
        try {
            magicPacket(QString::fromLatin1(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const MacFormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Adresse réseau invalide"));
            // The error carries the refused text unchanged, spaces and newline included.
            EXPECT_EQ(e.source(), QString::fromLatin1(text));
        }
    }
}

TEST(WakeTargets, LimitedBroadcastFirstThenEachSlash24Once) {
    const QList<QHostAddress> addresses{
        QHostAddress(QStringLiteral("192.168.1.20")), QHostAddress(QStringLiteral("127.0.0.1")),
        QHostAddress(QStringLiteral("169.254.3.4")),  QHostAddress(QStringLiteral("fe80::1")),
        QHostAddress(QStringLiteral("2001:db8::5")),  QHostAddress(QStringLiteral("10.0.5.7")),
        QHostAddress(QStringLiteral("192.168.1.77")), // same /24 as the first
    };
    const QList<QHostAddress> expected{QHostAddress(QStringLiteral("255.255.255.255")),
                                       QHostAddress(QStringLiteral("192.168.1.255")),
                                       QHostAddress(QStringLiteral("10.0.5.255"))};
    EXPECT_EQ(wakeTargets(addresses), expected);
    // Even without a usable address there is still the limited broadcast to send to.
    EXPECT_EQ(wakeTargets({}), QList<QHostAddress>{QHostAddress(QStringLiteral("255.255.255.255"))});
}

namespace {

// A sender namespace with two interfaces on 10.77.1.0/24 and 10.77.2.0/24,
// wired by veth pairs to a receiver namespace where a socket on UDP port 9
// records every datagram with its destination address.
class WakeNetwork : public ::testing::Test {
protected:
    // Skips where the machine cannot make namespaces and fails only once they exist. GoogleTest
    // runs TearDown after a skip or a failure here too, so the cleanup has to cope with a setup
    // that stopped halfway.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create network namespaces";
        if (runCommand({"ip", "-V"}) != 0)
            GTEST_SKIP() << "the ip command (iproute2) is not available";
        // The process id keeps two runs on the same machine from taking each other's namespaces.
        const std::string tag = std::to_string(getpid());
        _sender = "vmwol-s-" + tag;
        _receiver = "vmwol-r-" + tag;
        if (!ip({"netns", "add", _sender}) || !ip({"netns", "add", _receiver})) {
            teardownNamespaces();
            GTEST_SKIP() << "ip netns is not available here";
        }
        _made = true;
        for (int n : {1, 2}) {
            const std::string a = "wola" + std::to_string(n), b = "wolb" + std::to_string(n);
            const std::string net = "10.77." + std::to_string(n) + ".";
            // Both ends are created directly inside their namespaces, so they never appear among
            // the interfaces of the machine.
            ASSERT_TRUE(ip({"link", "add", a, "netns", _sender, "type", "veth", "peer", b, "netns", _receiver}));
            ASSERT_TRUE(ip({"-n", _sender, "addr", "add", net + "1/24", "brd", "+", "dev", a}));
            ASSERT_TRUE(ip({"-n", _receiver, "addr", "add", net + "2/24", "brd", "+", "dev", b}));
            ASSERT_TRUE(ip({"-n", _sender, "link", "set", a, "up"}));
            ASSERT_TRUE(ip({"-n", _receiver, "link", "set", b, "up"}));
        }
        // The limited broadcast leaves through the default route.
        ASSERT_TRUE(ip({"-n", _sender, "route", "add", "default", "via", "10.77.1.2"}));

        // Must be opened before the first enter(): this handle is the way back to the thread's own
        // namespace.
        _home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(_home, 0);
        enter(_receiver);
        // A socket stays in the namespace where it was created, so it keeps hearing the receiver's
        // links after leave().
        _listener = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        leave();
        ASSERT_GE(_listener, 0);
        int on = 1;
        // The socket is bound to no particular address, so the destination has to come with each
        // datagram as control data.
        setsockopt(_listener, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(9);
        ASSERT_EQ(bind(_listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    }

    void TearDown() override {
        // Comes first because going back needs _home, which is closed just below.
        leave();
        if (_listener >= 0)
            close(_listener);
        if (_home >= 0)
            close(_home);
        teardownNamespaces();
    }

    // Runs wakeOnLan with this thread inside the sender namespace, so that
    // its interface list and its socket are the namespace's.
    void wakeFromSender(const QStringList& macs) {
        enter(_sender);
        try {
            runTask(wakeOnLan(macs), 5s);
        } catch (...) {
            // A refused address throws out of the task. The thread has to be home again before the
            // caller sees the exception, or the rest of the test would run in the sender
            // namespace.
            leave();
            throw;
        }
        leave();
    }

    // Every datagram received so far: (destination address, payload).
    std::vector<std::pair<QString, QByteArray>> received() {
        std::vector<std::pair<QString, QByteArray>> out;
        // Gives the datagrams just sent time to cross the links before the socket is read.
        spinFor(50ms);
        for (;;) {
            // More than the 102 bytes of a magic packet, so none is cut short.
            char data[256];
            char control[256];
            iovec iov{data, sizeof data};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(_listener, &msg, 0);
            // The socket does not block, so an empty queue ends the loop instead of hanging the
            // test.
            if (n < 0)
                break;
            QString destination;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
                    // The address is in network byte order, while QHostAddress takes the number in
                    // host order.
                    destination = QHostAddress(ntohl(info->ipi_addr.s_addr)).toString();
                }
            out.emplace_back(destination, QByteArray(data, int(n)));
        }
        return out;
    }

private:
    static bool ip(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        return runCommand(args, 10s) == 0;
    }
    void enter(const std::string& ns) {
        // ip netns add keeps each namespace under its name in this folder, and opening that entry
        // gives the handle that setns needs.
        const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
        close(fd);
        _away = true;
    }
    // Can be called at any time: it does nothing if the thread is not away, so TearDown can repeat
    // it after a normal return.
    void leave() {
        if (_away && _home >= 0)
            setns(_home, CLONE_NEWNET);
        _away = false;
    }
    void teardownNamespaces() {
        // The names are set before the namespaces are made, so one of them may not exist. Its
        // deletion then just fails, and the result is ignored.
        if (!_sender.empty())
            ip({"netns", "del", _sender});
        if (!_receiver.empty())
            ip({"netns", "del", _receiver});
    }

    std::string _sender, _receiver;
    bool _made = false;
    bool _away = false;
    // For both descriptors -1 means not opened, and TearDown leaves them alone in that case.
    int _home = -1;
    int _listener = -1;
};

} // namespace

TEST_F(WakeNetwork, ThreeTargetsTwoPacketsThreePassesMakeEighteenDatagrams) {
    const QStringList macs{QStringLiteral("aa:bb:cc:00:11:22"), QStringLiteral("01:02:03:04:05:06")};
    wakeFromSender(macs);
    const auto datagrams = received();
    // Three targets × two addresses × three passes = 18.
    ASSERT_EQ(datagrams.size(), 18u);
    EXPECT_EQ(datagrams.front().first, QStringLiteral("255.255.255.255"));
    EXPECT_EQ(datagrams.front().second, magicPacket(macs[0]));
    std::map<std::pair<QString, QByteArray>, int> counts;
    for (const auto& d : datagrams)
        ++counts[d];
    std::map<std::pair<QString, QByteArray>, int> expected;
    for (const char* target : {"255.255.255.255", "10.77.1.255", "10.77.2.255"})
        for (const QString& mac : macs)
            expected[{QString::fromLatin1(target), magicPacket(mac)}] = 3;
    EXPECT_EQ(counts, expected);
}

TEST_F(WakeNetwork, OneMalformedAddressSendsNothingAtAll) {
    // The good address comes first on purpose: nothing may be sent for it either, so the whole
    // list has to be checked before the first packet leaves.
    EXPECT_THROW(wakeFromSender({QStringLiteral("aa:bb:cc:00:11:22"), QStringLiteral("AA:BB:CC:00:11:22")}),
                 MacFormatError);
    EXPECT_TRUE(received().empty());
}

TEST_F(WakeNetwork, NoAddressSendsNoDatagram) {
    wakeFromSender({});
    EXPECT_TRUE(received().empty());
    // The same wiring carries one address's packets at once: the silence above was heard.
    wakeFromSender({QStringLiteral("aa:bb:cc:00:11:22")});
    // Three targets × one address × three passes = 9.
    EXPECT_EQ(received().size(), 9u);
}
