// The transport through its public calls, against loopback servers.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net.h"
#include "net_test_support.h"
#include "write_calls.h"

namespace {

// Five seconds, the bound for each wait below that expects a quick answer from a loopback peer.
const int WAIT_MS = 5000;
// The largest queue of unsent bytes a connection accepts: 4 × 1024 × 1024, as the send-queue tests
// check byte for byte.
const size_t QUEUE_LIMIT = 4194304;

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets the transport set up again in its own temporary folder, and reports left
        // over from an earlier test are forgotten so wait_for_done sees only this test's.
        net_init(dir.path().c_str(), nullptr, record_wake);
        clear_done_records();
    }
    void TearDown() override {
        // Only handles that went through open() are closed here; tests that call net_open directly
        // close their handles themselves or leave them.
        for (int h : opened)
            net_close(h);
    }
    int open(const char *host, int port, long user) {
        int h = net_open(host, port, false, record_done, user);
        // A refused open returns -1 (see the full-table test) and is not recorded, so TearDown
        // never closes it.
        if (h >= 0)
            opened.push_back(h);
        return h;
    }
    // Opens a plain connection and waits for it to be reported open.
    int open_connected(int port, long user) {
        int h = open("127.0.0.1", port, user);
        // Handles below 3 are never handed out; the handle-table test sees the first one as 3.
        EXPECT_GE(h, 3);
        // wait_for_done gives 1 for a connection reported open and 0 for a failed one; on failure
        // the transport's error text is printed.
        EXPECT_EQ(wait_for_done(user, WAIT_MS), 1) << net_error(h);
        EXPECT_EQ(net_state(h), CONN_OPEN);
        return h;
    }

    TempDir dir;
    std::vector<int> opened;
};

std::string pattern(size_t length) {
    std::string s(length, 0);
    for (size_t i = 0; i < length; i++)
        s[i] = (char)((i * 7 + i / 4093) & 0xFF);
    return s;
}

TEST_F(Transport, DataWrittenWhileConnectingGoesOutOnceOpen) {
    TestServer server(TestServer::echo);
    int h = open("127.0.0.1", server.port(), 1);
    ASSERT_GE(h, 3);
    // The write is accepted in full while the connection is still connecting and waits in the
    // queue.
    EXPECT_EQ(net_write(h, "look\n", 5), 5);
    ASSERT_EQ(wait_for_done(1, WAIT_MS), 1) << net_error(h);
    EXPECT_FALSE(net_is_tls(h));
    EXPECT_STREQ(net_tls_info(h), "");
    // Being open does not send the queued bytes by itself; they remain until net_flush.
    EXPECT_TRUE(net_wants_write(h));
    EXPECT_EQ(net_flush(h), 0);
    EXPECT_EQ(read_from(h, 5, WAIT_MS), "look\n");
    // The echo came back, so the queue was sent whole and nothing is left waiting.
    EXPECT_FALSE(net_wants_write(h));
}

TEST_F(Transport, FloodArrivesWholeThenTheCloseReadsAsZero) {
    const std::string flood = pattern(8 * 1024 * 1024 + 123);
    TestServer server([&](TestServer &s, int fd) { s.send_all(fd, flood); });
    int h = open_connected(server.port(), 2);
    int end = 0;
    // Asking for one byte more than the server sends makes read_from run until end of stream,
    // which the server's close provides; the larger 20 second bound covers 8 MiB.
    std::string got = read_from(h, flood.size() + 1, 20000, &end);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
    char byte;
    // After end of stream every further read keeps returning 0.
    EXPECT_EQ(net_read(h, &byte, 1), 0);
}

TEST_F(Transport, ServerClosingSilentlyReadsAsEndOfStream) {
    TestServer server(TestServer::close_at_once);
    int h = open_connected(server.port(), 3);
    // Starting at 1 shows that read_from really sets the end flag to 0.
    int end = 1;
    EXPECT_EQ(read_from(h, 1, WAIT_MS, &end), "");
    EXPECT_EQ(end, 0);
}

TEST_F(Transport, SendQueueTakesExactlyFourMebibytes) {
    TestServer server(TestServer::never_read);
    int h = open_connected(server.port(), 4);
    const std::string block(QUEUE_LIMIT, 'x');
    // A queue of exactly the limit is still accepted.
    EXPECT_EQ(net_write(h, block.data(), (int)block.size()), (int)block.size());
    EXPECT_EQ(net_state(h), CONN_OPEN);
    EXPECT_STREQ(net_error(h), "");
    // One byte more fails the write and the whole connection with it.
    EXPECT_EQ(net_write(h, "y", 1), -1);
    EXPECT_EQ(net_state(h), CONN_FAILED);
    EXPECT_STREQ(net_error(h), "too much unsent data: the connection is not taking any");
    // Even an empty write is refused once the connection has failed.
    EXPECT_EQ(net_write(h, "", 0), -1);  // failed connections take nothing
    // -2 is the same answer a handle that names no connection gets.
    EXPECT_EQ(net_flush(h), -2);
}

TEST_F(Transport, OneWriteOverTheLimitFailsWhileConnecting) {
    Blackhole hole;
    int h = open("127.0.0.1", hole.port(), 5);
    const std::string block(QUEUE_LIMIT + 1, 'x');
    // The limit holds before the connection is open: one oversized write fails it at once.
    EXPECT_EQ(net_write(h, block.data(), (int)block.size()), -1);
    EXPECT_EQ(net_state(h), CONN_FAILED);
    EXPECT_STREQ(net_error(h), "too much unsent data: the connection is not taking any");
}

TEST_F(Transport, ServerThatStopsReadingOverflowsIntoFailed) {
    TestServer server(TestServer::never_read, 4096);
    int h = open_connected(server.port(), 6);
    const std::string chunk(65536, 'z');
    int written = 0;
    bool overflowed = false;
    // Up to 2000 chunks of 64 KiB; each flush hands the kernel what it will take, so the queue
    // only grows once the kernel's buffers are full.
    for (int i = 0; i < 2000 && !overflowed; i++) {
        if (net_write(h, chunk.data(), (int)chunk.size()) < 0) {
            overflowed = true;
            break;
        }
        written++;
        ASSERT_EQ(net_flush(h), 0) << net_error(h);
    }
    ASSERT_TRUE(overflowed);
    // The queue alone holds at least 4194304 / 65536 = 64 chunks before overflowing.
    EXPECT_GE(written, (int)(QUEUE_LIMIT / chunk.size()));
    EXPECT_EQ(net_state(h), CONN_FAILED);
    EXPECT_STREQ(net_error(h), "too much unsent data: the connection is not taking any");
    // A failed connection has no socket any more.
    EXPECT_EQ(net_socket(h), -1);
}

TEST_F(Transport, ClosingWhileConnectingNeverReportsAndFreesTheHandle) {
    Blackhole hole;
    int h = net_open("127.0.0.1", hole.port(), false, record_done, 7);
    ASSERT_GE(h, 3);
    EXPECT_EQ(net_state(h), CONN_CONNECTING);
    net_close(h);
    // Closing frees the slot at once, so the next open gets the same handle back.
    EXPECT_EQ(net_state(h), CONN_CLOSED);
    int again = open("127.0.0.1", closed_port(), 8);
    EXPECT_EQ(again, h);
    // The reused handle targets a closed port, so its report is a failure (0).
    EXPECT_EQ(wait_for_done(8, WAIT_MS), 0);
    pump_for(400);  // the cancelled worker notices within its 100 ms poll
    for (const DoneRecord &r : done_records())
        EXPECT_NE(r.user, 7);
}

// Found by fuzz/dispatch: a process that exits (#quit) while a worker is
// still finishing its connection attempt freed the event queue under the
// worker. Each child opens a connection and exits at once; under the
// sanitizer build a use after free would end the child by a signal.
TEST_F(Transport, ExitWhileAWorkerFinishesIsClean) {
    int port = closed_port();
    for (int i = 0; i < 20; i++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child exits without closing, leaving the worker running while exit tears the
            // process down.
            net_open("127.0.0.1", port, false, record_done, 1);
            exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal fails WIFEXITED and is reported with its raw status.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i << " status " << status;
    }
}

TEST_F(Transport, EventOfAConnectionClosedBeforeThePumpIsDropped) {
    int h = net_open("127.0.0.1", closed_port(), false, record_done, 9);
    ASSERT_GE(h, 3);
    // By the time the state reads failed the worker has finished, but its report has not yet been
    // pumped.
    ASSERT_TRUE(wait_until([&] { return net_state(h) == CONN_FAILED; }, WAIT_MS));
    net_close(h);
    // Pumping now would deliver any report still queued; closing first must have dropped it.
    pump_for(50);
    EXPECT_TRUE(done_records().empty());
}

TEST_F(Transport, CloseSendsWhatIsStillQueued) {
    TestServer server(TestServer::collect);
    int h = open_connected(server.port(), 10);
    EXPECT_EQ(net_write(h, "quit\n", 5), 5);
    net_close(h);
    // The handle is already closed, so TearDown must not close it again.
    opened.clear();
    EXPECT_TRUE(wait_until([&] { return server.peer_closed(); }, WAIT_MS));
    EXPECT_EQ(server.received(), "quit\n");
}

TEST_F(Transport, ConnectingConnectionQueuesButCannotBeRead) {
    Blackhole hole;
    int h = open("127.0.0.1", hole.port(), 11);
    EXPECT_EQ(net_write(h, "look\n", 5), 5);
    // Flushing while connecting has nothing to send yet and is not an error.
    EXPECT_EQ(net_flush(h), 0);
    char buffer[16];
    // A connecting handle reads like one with no connection (-2), yet its error stays empty
    // because it has not failed.
    EXPECT_EQ(net_read(h, buffer, sizeof buffer), -2);
    EXPECT_STREQ(net_error(h), "");
    EXPECT_EQ(net_socket(h), -1);
    // With no socket yet there is nothing to wait on for writing.
    EXPECT_FALSE(net_wants_write(h));
}

TEST_F(Transport, FailuresCarryTheirTexts) {
    struct Case {
        const char *host;
        int port;
        std::string error;
    } cases[] = {
        {"127.0.0.1", 0, "invalid port 0"},
        {"127.0.0.1", 70000, "invalid port 70000"},
        {"bad host", 23, "cannot resolve bad host: "},
        {"127.0.0.1", closed_port(), "Connection refused"},
    };
    long user = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.port));
        int h = open(c.host, c.port, ++user);
        ASSERT_GE(h, 3);
        // Every case still gets a handle; the failure comes through the done report as 0.
        EXPECT_EQ(wait_for_done(user, WAIT_MS), 0);
        EXPECT_EQ(net_state(h), CONN_FAILED);
        // Only the start of the text is compared, since the resolver and the system add their own
        // wording after it.
        EXPECT_EQ(std::string(net_error(h)).substr(0, c.error.size()), c.error);
        EXPECT_EQ(net_socket(h), -1);
    }
}

TEST_F(Transport, UnusedHandlesActAsNoConnection) {
    // Handles below 3, the unused 3, and values at and past the table's end all behave as no
    // connection.
    for (int h : {-1, 0, 1, 2, 3, 255, 256, 1000}) {
        SCOPED_TRACE(h);
        char buffer[4];
        EXPECT_EQ(net_state(h), CONN_CLOSED);
        EXPECT_EQ(net_read(h, buffer, sizeof buffer), -2);
        EXPECT_EQ(net_write(h, "a", 1), -1);
        EXPECT_EQ(net_flush(h), -2);
        EXPECT_EQ(net_socket(h), -1);
        EXPECT_FALSE(net_is_tls(h));
        EXPECT_FALSE(net_wants_write(h));
        EXPECT_FALSE(net_take_tls_blocked(h));
        EXPECT_FALSE(net_tls_pending(h));
        EXPECT_STREQ(net_tls_info(h), "");
        EXPECT_STREQ(net_error(h), "");
        // Closing such a handle does nothing.
        net_close(h);
    }
}

TEST_F(Transport, AFullHandleTableRefusesMore) {
    int port = closed_port();
    std::vector<int> handles;
    // 253 opens fill handles 3 to 255 in order.
    for (int i = 0; i < 253; i++) {
        int h = open("127.0.0.1", port, 1000 + i);
        ASSERT_EQ(h, 3 + i);
        handles.push_back(h);
    }
    EXPECT_EQ(net_open("127.0.0.1", port, false, record_done, 5000), -1);
    net_close(handles[40]);
    // A freed slot is given to the next open.
    EXPECT_EQ(open("127.0.0.1", port, 5001), handles[40]);
}

TEST_F(Transport, OpenSocketsKeepAliveAndNeverBlock) {
    TestServer server(TestServer::hold_silent);
    int h = open_connected(server.port(), 12);
    int fd = net_socket(h);
    ASSERT_GE(fd, 0);
    auto option = [&](int level, int name) {
        int value = -1;
        socklen_t len = sizeof value;
        getsockopt(fd, level, name, &value, &len);
        return value;
    };
    EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
    // Keepalive probes start after 60 s idle and repeat every 10 s; unacknowledged data fails the
    // connection after 90000 ms.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 90000);
    EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char buffer[16];
    // A silent peer on a nonblocking socket reads as -1, unlike -2 for no connection and 0 for end
    // of stream.
    EXPECT_EQ(net_read(h, buffer, sizeof buffer), -1);
}

// A message leaves in a write of its own: the bytes queued before it end
// one write, and what is queued after it starts the next; also when the
// queue backs up behind a slow reader and drains in many writes.
TEST_F(Transport, MessageGoesOutInAWriteOfItsOwn) {
    const std::string message = "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0";
    struct Case {
        const char *name;
        size_t before, after;  // bytes queued around the message
        int read_delay_ms;
    } cases[] = {
        {"alone", 0, 0, 0},
        {"between lines", 12, 7, 0},
        {"behind a backed-up queue", 3 * 1024 * 1024, 5000, 300},
    };
    for (const Case &c : cases) {
        int delay = c.read_delay_ms;
        TestServer server(
            [delay](TestServer &s, int fd) {
                usleep(delay * 1000);
                TestServer::collect(s, fd);
            },
            4096);
        int h = open_connected(server.port(), 40);
        clear_done_records();
        // Sends are noted only from here on, so the connection's earlier traffic is not counted.
        watch_writes(net_socket(h));
        const std::string before(c.before, 'b'), after(c.after, 'a');
        EXPECT_EQ(net_write(h, before.data(), (int)before.size()), (int)before.size());
        EXPECT_EQ(net_write_message(h, message.data(), (int)message.size()), (int)message.size());
        // Two messages back to back must still leave in two separate sends.
        EXPECT_EQ(net_write_message(h, message.data(), (int)message.size()), (int)message.size());
        EXPECT_EQ(net_write(h, after.data(), (int)after.size()), (int)after.size());
        // Flushes repeatedly until nothing is queued, so every byte has passed through send.
        EXPECT_TRUE(wait_until([h] { return net_flush(h) == 0 && !net_wants_write(h); }, 20000)) << c.name;
        std::vector<std::string> writes = watched_writes();
        watch_writes(-1);
        std::string all;
        int messages = 0;
        for (const std::string &w : writes) {
            all += w;
            if (w == message)
                messages++;
            else
                EXPECT_EQ(w.find('\xf0'), std::string::npos) << c.name << ": a message shares a write";
        }
        EXPECT_EQ(messages, 2) << c.name;
        // Splitting must keep every byte, in the order queued.
        EXPECT_TRUE(all == before + message + message + after) << c.name;
    }
}

}  // namespace
