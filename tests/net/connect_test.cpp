// Resolution and the staggered connection attempts, driven directly so that
// deadlines can be short.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "net/connect.h"
#include "net_test_support.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Resolves a numeric text through resolve_host and returns the first result; list.at throws if
// nothing came back, so a bad text fails the test instead of reading past the end.
NetAddress ipv4(const char *text, int port) {
    std::vector<NetAddress> list;
    std::string error;
    EXPECT_TRUE(resolve_host(text, port, &list, &error)) << error;
    return list.at(0);
}

// Builds an address without the resolver so a test can choose the family freely; the address bytes
// stay zero and the port serves as a label that port_of reads back.
NetAddress fake(int family, int port) {
    NetAddress a;
    memset(&a, 0, sizeof a);
    a.family = family;
    a.socktype = SOCK_STREAM;
    if (family == AF_INET) {
        sockaddr_in *in = (sockaddr_in *)&a.addr;
        in->sin_family = AF_INET;
        in->sin_port = htons((uint16_t)port);
        a.length = sizeof *in;
    } else {
        sockaddr_in6 *in6 = (sockaddr_in6 *)&a.addr;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons((uint16_t)port);
        a.length = sizeof *in6;
    }
    return a;
}

int port_of(const NetAddress &a) {
    return a.family == AF_INET ? ntohs(((const sockaddr_in *)&a.addr)->sin_port)
                               : ntohs(((const sockaddr_in6 *)&a.addr)->sin6_port);
}

// Reads the peer as IPv4 only, which matches the loopback servers these tests connect to.
int peer_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getpeername(fd, (sockaddr *)&a, &len);
    return ntohs(a.sin_port);
}

long ms_since(Clock::time_point start) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
        .count();
}

TEST(Resolve, PortsOutsideTheRangeFailBeforeResolving) {
    for (int port : {0, -1, 65536, 70000}) {
        std::vector<NetAddress> list;
        std::string error;
        // A name that would fail to resolve shows the port check comes first.
        EXPECT_FALSE(resolve_host("bad host", port, &list, &error));
        EXPECT_EQ(error, "invalid port " + std::to_string(port));
    }
}

TEST(Resolve, UnknownNameNamesTheHostAndTheReason) {
    std::vector<NetAddress> list;
    std::string error;
    EXPECT_FALSE(resolve_host("bad host", 4000, &list, &error));
    // rfind with position 0 is a prefix test: the message must start with the host, then carry a
    // non-empty reason with no trailing full stop.
    EXPECT_EQ(error.rfind("cannot resolve bad host: ", 0), 0u) << error;
    EXPECT_GT(error.size(), strlen("cannot resolve bad host: "));
    EXPECT_NE(error.back(), '.');
}

TEST(Resolve, NumericAddressesResolveToThemselves) {
    std::vector<NetAddress> list;
    std::string error;
    ASSERT_TRUE(resolve_host("127.0.0.1", 4000, &list, &error)) << error;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(address_text(list[0]), "127.0.0.1");
    EXPECT_EQ(port_of(list[0]), 4000);
}

// Traced for the fourth case: the first address is IPv4, so the output alternates 4,6,4,6 as
// 1,2,5,3; the IPv4 addresses then run out and the last IPv6 one, 4, follows.
TEST(Resolve, FamiliesAreInterleavedFromTheFirstAddressFamily) {
    const int V4 = AF_INET, V6 = AF_INET6;
    struct Case {
        std::vector<std::pair<int, int>> in;  // family, port as a label
        std::vector<int> out;                 // labels in the expected order
    } cases[] = {
        {{}, {}},
        {{{V4, 1}, {V4, 2}}, {1, 2}},
        {{{V6, 1}, {V6, 2}, {V4, 3}, {V4, 4}}, {1, 3, 2, 4}},
        {{{V4, 1}, {V6, 2}, {V6, 3}, {V6, 4}, {V4, 5}}, {1, 2, 5, 3, 4}},
        {{{V6, 1}, {V4, 2}, {V4, 3}, {V4, 4}}, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        std::vector<NetAddress> in;
        for (auto &p : c.in)
            in.push_back(fake(p.first, p.second));
        std::vector<int> got;
        for (const NetAddress &a : interleave_families(in))
            got.push_back(port_of(a));
        EXPECT_EQ(got, c.out);
    }
}

TEST(SocketErrorText, IsTheSystemTextWithoutTrailingDots) {
    EXPECT_EQ(socket_error_text(ECONNREFUSED), "Connection refused");
    EXPECT_EQ(socket_error_text(ETIMEDOUT), "Connection timed out");
    EXPECT_EQ(resolver_error_text(EAI_NONAME), "Name or service not known");
}

// With one address the error is just the reason, with several each reason is prefixed by its
// address and joined by "; ", and with none the host name passed to connect_any is reported
// instead.
TEST(ConnectAny, RefusedAddressesReportTheirReasons) {
    // closed_port returns a loopback port whose listener was just closed, so connecting there is
    // refused.
    int port = closed_port();
    struct Case {
        std::vector<const char *> hosts;
        std::string error;
    } cases[] = {
        {{"127.0.0.1"}, "Connection refused"},
        {{"127.0.0.1", "127.0.0.2"},
         "127.0.0.1: Connection refused; 127.0.0.2: Connection refused"},
        {{}, "no usable address for example"},
    };
    for (const Case &c : cases) {
        std::vector<NetAddress> list;
        for (const char *h : c.hosts)
            list.push_back(ipv4(h, port));
        std::atomic<uint8_t> cancelled{0};
        std::string error;
        EXPECT_EQ(connect_any(list, "example", 5000, &cancelled, &error), -1);
        EXPECT_EQ(error, c.error);
    }
}

// The blackhole's backlog is already full, so the first attempt hangs unanswered; the second
// attempt is expected to start about 250 ms later and connect, hence the 240 ms lower bound, which
// allows for timer rounding.
TEST(ConnectAny, ASilentFirstAddressLetsTheNextOneWinAfter250ms) {
    Blackhole hole;
    TestServer server(TestServer::hold_silent);
    std::vector<NetAddress> list = {ipv4("127.0.0.1", hole.port()),
                                    ipv4("127.0.0.1", server.port())};
    std::atomic<uint8_t> cancelled{0};
    std::string error;
    Clock::time_point start = Clock::now();
    int fd = connect_any(list, "example", 5000, &cancelled, &error);
    long took = ms_since(start);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(peer_port(fd), server.port());
    EXPECT_GE(took, 240);
    EXPECT_LT(took, 4000);
    close(fd);
}

// As with refusals, one pending attempt reports just "timed out" and two carry address prefixes;
// the 600 ms timeout lets both attempts start, and a timeout of 0 gives the separate text
// "connection timed out".
TEST(ConnectAny, DeadlineTimesOutEveryPendingAttempt) {
    Blackhole hole;
    struct Case {
        int attempts;
        int timeout_ms;
        std::string error;
    } cases[] = {
        {1, 300, "timed out"},
        {2, 600, "127.0.0.1: timed out; 127.0.0.1: timed out"},
        {1, 0, "connection timed out"},
    };
    for (const Case &c : cases) {
        std::vector<NetAddress> list(c.attempts, ipv4("127.0.0.1", hole.port()));
        std::atomic<uint8_t> cancelled{0};
        std::string error;
        EXPECT_EQ(connect_any(list, "example", c.timeout_ms, &cancelled, &error), -1);
        EXPECT_EQ(error, c.error);
    }
}

// Another thread raises the flag after 100 ms; connect_any must notice it while waiting and return
// "cancelled" long before the 30 s timeout, which the 5 s bound checks.
TEST(ConnectAny, CancellingStopsPendingAttempts) {
    Blackhole hole;
    std::vector<NetAddress> list = {ipv4("127.0.0.1", hole.port())};
    std::atomic<uint8_t> cancelled{0};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = 1;
    });
    std::string error;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(connect_any(list, "example", 30000, &cancelled, &error), -1);
    canceller.join();
    EXPECT_EQ(error, "cancelled");
    EXPECT_LT(ms_since(start), 5000);
}

}  // namespace
