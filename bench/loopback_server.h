// A server on a free loopback port for the transfer benchmarks: it accepts
// connections one at a time on its own thread and hands each to `serve`,
// then closes it. `serve` should give up once `stop` turns true.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class LoopbackServer {
public:
    typedef std::function<void(int fd, const std::atomic<bool> &stop)> Serve;

    explicit LoopbackServer(Serve serve) : serve_(std::move(serve)) {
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
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port() const { return port_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            serve_(fd, stop_);
            close(fd);
        }
    }

    Serve serve_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends all of `bytes`, ends the sending side, then waits for the peer to
// close, so the reader is timed to the last byte.
inline void send_all_then_drain(int fd, const std::string &bytes, const std::atomic<bool> &stop)
{
    for (size_t sent = 0; sent < bytes.size() && !stop;) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {  // until the core closes
    }
}
