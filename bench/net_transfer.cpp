// Throughput of the transport's send queue and reads over loopback: a full
// 4 MiB queue drained by flushes, and a server flood read back in 4 KiB
// chunks as the connection table reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "net/net.h"

namespace {

// A loopback server that, per connection, either swallows everything or
// sends `flood` bytes and closes.
class Peer {
public:
    explicit Peer(size_t flood) : flood_(flood) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, (sockaddr *)&a, sizeof a);
        listen(listener_, 4);
        socklen_t len = sizeof a;
        getsockname(listener_, (sockaddr *)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    void run() {
        std::string buffer(65536, 'm');
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            if (flood_ > 0) {
                for (size_t sent = 0; sent < flood_ && !stop_;) {
                    ssize_t n = send(fd, buffer.data(), std::min(buffer.size(), flood_ - sent),
                                     MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += (size_t)n;
                }
            } else {
                while (!stop_ && recv(fd, &buffer[0], buffer.size(), 0) > 0) {
                }
            }
            close(fd);
        }
    }

    size_t flood_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::atomic<int> done_state{0};

void on_done(int, bool ok, long) { done_state = ok ? 1 : 2; }

int open_connected(int port) {
    net_init("/tmp/", nullptr, nullptr);
    done_state = 0;
    int h = net_open("127.0.0.1", port, false, on_done, 0);
    while (h >= 0 && done_state == 0) {
        net_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done_state == 1 ? h : -1;
}

void BM_DrainFullSendQueue(benchmark::State &state) {
    Peer peer(0);
    int h = open_connected(peer.port());
    if (h < 0) {
        state.SkipWithError("could not connect");
        return;
    }
    const std::string block(4194304, 'x');
    for (auto _ : state) {
        net_write(h, block.data(), (int)block.size());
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
    Peer peer(flood);
    size_t total = 0;
    for (auto _ : state) {
        int h = open_connected(peer.port());
        if (h < 0) {
            state.SkipWithError("could not connect");
            return;
        }
        char buffer[4096];
        for (;;) {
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
    state.SetBytesProcessed((int64_t)total);
}
BENCHMARK(BM_ReadFlood)->Unit(benchmark::kMillisecond);

}  // namespace
