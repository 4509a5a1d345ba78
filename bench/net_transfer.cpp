// Throughput of the transport's send queue and reads over loopback: a full
// 4 MiB queue drained by flushes, and a server flood read back in 4 KiB
// chunks as the connection table reads it.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/loopback_server.h"
#include "net/net.h"

namespace {

// Per connection, either swallows everything (flood 0) or sends `flood`
// bytes and closes.
LoopbackServer::Serve sink_or_flood(size_t flood) {
    // The returned callback captures flood by value and gives each connection its own 64 KiB
    // buffer, used as the source of sends or as the sink for reads.
    return [flood](int fd, const std::atomic<bool> &stop) {
        std::string buffer(65536, 'm');
        if (flood > 0) {
            for (size_t sent = 0; sent < flood && !stop;) {
                // Sends at most what is left, so a 16 MiB flood is 256 full sends; MSG_NOSIGNAL
                // keeps a peer that hangs up early from raising SIGPIPE, and the failed send ends
                // the loop instead.
                ssize_t n = send(fd, buffer.data(), std::min(buffer.size(), flood - sent),
                                 MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += (size_t)n;
            }
        } else {
            // Discards everything until the peer closes, a read fails, or stop is set.
            while (!stop && recv(fd, &buffer[0], buffer.size(), 0) > 0) {
            }
        }
    };
}

// Zero while the connect is pending, then on_done sets 1 for success or 2 for failure.
std::atomic<int> done_state{0};

void on_done(int, bool ok, long) { done_state = ok ? 1 : 2; }

int open_connected(int port) {
    net_init("/tmp/", nullptr, nullptr);
    done_state = 0;
    int h = net_open("127.0.0.1", port, false, on_done, 0);
    // Pumps the net layer until on_done fires; a negative handle skips the wait, and with
    // done_state still zero the result is -1.
    while (h >= 0 && done_state == 0) {
        net_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done_state == 1 ? h : -1;
}

void BM_DrainFullSendQueue(benchmark::State &state) {
    LoopbackServer peer(sink_or_flood(0));
    int h = open_connected(peer.port());
    if (h < 0) {
        state.SkipWithError("could not connect");
        return;
    }
    const std::string block(4194304, 'x');
    for (auto _ : state) {
        net_write(h, block.data(), (int)block.size());
        // Flushes until the queue is empty, waiting up to 10 ms for writability between flushes so
        // the loop does not spin while the sink catches up; a nonzero flush ends the drain.
        while (net_wants_write(h)) {
            if (net_flush(h) != 0)
                break;
            pollfd p{net_socket(h), POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)block.size());
    net_close(h);
}
BENCHMARK(BM_DrainFullSendQueue)->Unit(benchmark::kMillisecond);

void BM_ReadFlood(benchmark::State &state) {
    const size_t flood = 16 * 1024 * 1024;
    LoopbackServer peer(sink_or_flood(flood));
    size_t total = 0;
    for (auto _ : state) {
        // A new connection every iteration, because the server closes after each flood.
        int h = open_connected(peer.port());
        if (h < 0) {
            state.SkipWithError("could not connect");
            return;
        }
        char buffer[4096];
        for (;;) {
            // A positive count is added, -1 means try again after up to 10 ms of waiting for
            // input, and any other result ends this connection's reads.
            int n = net_read(h, buffer, sizeof buffer);
            if (n > 0) {
                total += (size_t)n;
                continue;
            }
            if (n != -1)
                break;
            pollfd p{net_socket(h), POLLIN, 0};
            poll(&p, 1, 10);
        }
        net_close(h);
    }
    // Summed over all iterations, so each one adds up to 16 MiB.
    state.SetBytesProcessed((int64_t)total);
}
BENCHMARK(BM_ReadFlood)->Unit(benchmark::kMillisecond);

}  // namespace
