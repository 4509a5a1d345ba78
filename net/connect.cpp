// Resolution and connecting for the transport's worker threads.
#include "net/connect.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace {

// A steady clock keeps the deadline and stagger timing unaffected by changes to the wall clock.
typedef std::chrono::steady_clock Clock;

// While an attempt is pending, the next address starts 250 ms after the last start; each poll
// waits at most 100 ms, so cancellation and the deadline are checked at least that often.
const int STAGGER_MS = 250;
const int MAX_WAIT_MS = 100;
// Keep-alive probes start after 60 s idle and repeat every 10 s.
const int KEEPALIVE_IDLE_S = 60;
const int KEEPALIVE_INTERVAL_S = 10;
const int USER_TIMEOUT_MS = 90000;

// A non-blocking socket whose connect is still in progress, with its numeric address for failure
// messages.
struct Attempt {
    int fd;
    std::string text;
};

// Strips trailing newlines, carriage returns, spaces and periods: "Connection refused.\n" becomes
// "Connection refused"; null gives "".
std::string cleaned(const char *text) {
    std::string s = text ? text : "";
    while (!s.empty()) {
        char c = s.back();
        if (c != '\n' && c != '\r' && c != ' ' && c != '.')
            break;
        s.pop_back();
    }
    return s;
}

// Used for attempts dropped while still connecting, on cancel, deadline or another attempt
// winning.
void close_hard(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// Option failures are ignored: a socket without keep-alive still works.
void tune_socket(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = KEEPALIVE_IDLE_S, interval = KEEPALIVE_INTERVAL_S;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    // Unacknowledged data older than this drops the connection, as a
    // retransmission limit would.
    unsigned int user_timeout = USER_TIMEOUT_MS;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
    // Non-blocking mode makes connect return EINPROGRESS so several attempts can be polled
    // together; if F_GETFL fails the socket stays blocking.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Negative when to precedes from; the callers clamp.
long ms_between(Clock::time_point from, Clock::time_point to) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

std::string socket_error_text(int error_number) {
    char buffer[256];
    // The result is used as a pointer, the form of strerror_r that returns the text, which need
    // not be in buffer.
    std::string s = cleaned(strerror_r(error_number, buffer, sizeof buffer));
    // Text that cleans down to nothing falls back to the number, for example "socket error 5".
    if (s.empty())
        s = "socket error " + std::to_string(error_number);
    return s;
}

std::string resolver_error_text(int gai_error) {
    // EAI_SYSTEM puts the real cause in errno, so it is read before anything else can overwrite
    // it.
    if (gai_error == EAI_SYSTEM)
        return socket_error_text(errno);
    std::string s = cleaned(gai_strerror(gai_error));
    if (s.empty())
        s = "socket error " + std::to_string(gai_error);
    return s;
}

std::string address_text(const NetAddress &address) {
    char host[NI_MAXHOST];
    if (getnameinfo((const sockaddr *)&address.addr, address.length, host, sizeof host, nullptr,
                    0, NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

// The first address's family leads and the two lists alternate, each keeping its order: [v6a, v6b,
// v6c, v4a] becomes [v6a, v4a, v6b, v6c]; every other family shares the second list.
std::vector<NetAddress> interleave_families(const std::vector<NetAddress> &addresses) {
    if (addresses.empty())
        return addresses;
    std::vector<NetAddress> first, other, result;
    for (const NetAddress &a : addresses)
        (a.family == addresses[0].family ? first : other).push_back(a);
    size_t i = 0, j = 0;
    while (i < first.size() || j < other.size()) {
        if (i < first.size())
            result.push_back(first[i++]);
        if (j < other.size())
            result.push_back(other[j++]);
    }
    return result;
}

bool resolve_host(const std::string &host, int port, std::vector<NetAddress> *addresses,
                  std::string *error) {
    addresses->clear();
    // Checked before any lookup: 0 and 65536 are rejected with no resolver call.
    if (port < 1 || port > 65535) {
        *error = "invalid port " + std::to_string(port);
        return false;
    }
    std::string service = std::to_string(port);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        // A machine with only loopback configured answers nothing with
        // AI_ADDRCONFIG, even for names that resolve.
        if (list)
            freeaddrinfo(list);
        list = nullptr;
        hints.ai_flags = 0;
        rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0 || !list) {
            if (list)
                freeaddrinfo(list);
            // A zero result with an empty list is reported as EAI_NONAME so the message does not
            // carry success text.
            if (rc == 0)
                rc = EAI_NONAME;
            *error = "cannot resolve " + host + ": " + resolver_error_text(rc);
            return false;
        }
    }
    std::vector<NetAddress> found;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        // An address longer than sockaddr_storage would not fit in a.addr, so it is skipped; if
        // every entry is skipped the call still succeeds with an empty list, and connect_any then
        // reports no usable address.
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        NetAddress a;
        memset(&a, 0, sizeof a);
        memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        a.family = ai->ai_family;
        a.socktype = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        found.push_back(a);
    }
    freeaddrinfo(list);
    *addresses = interleave_families(found);
    return true;
}

// Tries the addresses in order, starting a new one at once when none is pending or a failure left
// none, otherwise 250 ms after the last start; the first socket whose connect completes with
// SO_ERROR 0 is returned and every other attempt is closed. timeout_ms bounds the whole call, not
// each address; on failure error gets the reasons and -1 is returned.
int connect_any(const std::vector<NetAddress> &addresses, const std::string &host,
                int timeout_ms, const std::atomic<uint8_t> *cancelled, std::string *error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<Attempt> pending;
    std::vector<std::pair<std::string, std::string>> failures;  // address, reason
    size_t next = 0;
    // Read only while some attempt is pending, and every pending attempt sets it when started, so
    // it is never read unset.
    Clock::time_point last_start;
    bool timed_out = false;
    int winner = -1;

    auto fail = [&](const std::string &text, const std::string &reason) {
        failures.emplace_back(text, reason);
    };

    for (;;) {
        if (cancelled && cancelled->load()) {
            for (Attempt &a : pending)
                close_hard(a.fd);
            *error = "cancelled";
            return -1;
        }
        Clock::time_point now = Clock::now();
        // Attempts still pending at the deadline are recorded with the reason "timed out".
        if (now >= deadline) {
            for (Attempt &a : pending) {
                fail(a.text, "timed out");
                close_hard(a.fd);
            }
            pending.clear();
            timed_out = true;
            break;
        }
        // With addresses A, B and C: A starts at once; if A is still pending, B starts 250 ms
        // later; if A failed straight away, B starts on the next turn without waiting.
        if (next < addresses.size() &&
            (pending.empty() || ms_between(last_start, now) >= STAGGER_MS)) {
            const NetAddress &a = addresses[next++];
            std::string text = address_text(a);
            int fd = socket(a.family, a.socktype | SOCK_CLOEXEC, a.protocol);
            if (fd < 0) {
                fail(text, socket_error_text(errno));
                continue;
            }
            tune_socket(fd);
            // A connect that completes at once, as can happen on loopback, wins without polling.
            if (connect(fd, (const sockaddr *)&a.addr, a.length) == 0) {
                winner = fd;
                break;
            }
            int e = errno;
            // EINTR is treated like EINPROGRESS: the attempt is polled and its outcome read from
            // SO_ERROR.
            if (e == EINPROGRESS || e == EWOULDBLOCK || e == EINTR) {
                pending.push_back(Attempt{fd, text});
                last_start = Clock::now();
            } else {
                fail(text, socket_error_text(e));
                close(fd);
            }
            continue;
        }
        if (pending.empty()) {
            // No attempt pending and no address left means every address failed.
            if (next >= addresses.size())
                break;
            continue;
        }

        // The wait is the least of 100 ms, the time until the next stagger start and the time to
        // the deadline, never below 0: last start 180 ms ago with 2 s left gives min(100, 70,
        // 2000) = 70 ms.
        long wait = MAX_WAIT_MS;
        if (next < addresses.size()) {
            long due = STAGGER_MS - ms_between(last_start, now);
            if (due < wait)
                wait = due < 0 ? 0 : due;
        }
        long left = ms_between(now, deadline);
        if (left < wait)
            wait = left < 0 ? 0 : left;
        std::vector<pollfd> fds(pending.size());
        for (size_t i = 0; i < pending.size(); i++) {
            fds[i].fd = pending[i].fd;
            fds[i].events = POLLOUT;
            fds[i].revents = 0;
        }
        // A timeout or a poll error, EINTR included, loops back to recheck cancellation and the
        // deadline.
        if (poll(fds.data(), fds.size(), (int)wait) <= 0)
            continue;
        std::vector<Attempt> still;
        for (size_t i = 0; i < pending.size(); i++) {
            // Once this pass has a winner, later ready attempts are kept pending so the close
            // after the loop shuts them.
            if (winner >= 0 || !(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                still.push_back(pending[i]);
                continue;
            }
            int so_error = 0;
            socklen_t len = sizeof so_error;
            // If SO_ERROR cannot be read, getsockopt's own errno is the reason.
            if (getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
                so_error = errno;
            if (so_error == 0) {
                winner = pending[i].fd;
            } else {
                fail(pending[i].text, socket_error_text(so_error));
                close(pending[i].fd);
            }
        }
        pending.swap(still);
        if (winner >= 0)
            break;
    }

    if (winner >= 0) {
        for (Attempt &a : pending)
            close_hard(a.fd);
        return winner;
    }
    if (failures.size() == 1) {
        *error = failures[0].second;
    } else if (failures.size() > 1) {
        std::string joined;
        for (size_t i = 0; i < failures.size(); i++)
            joined += (i ? "; " : "") + failures[i].first + ": " + failures[i].second;
        *error = joined;
    } else if (timed_out) {
        *error = "connection timed out";
    } else {
        *error = "no usable address for " + host;
    }
    return -1;
}
