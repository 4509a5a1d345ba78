// The tests' own servers on 127.0.0.1: a listening socket on a free port,
// and a server that takes one client on its own thread and hands it to the
// test's conversation.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

// A listening socket on a free loopback port; port() is 0 when none could
// be opened.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 1)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address_), sizeof address_) != 0 ||
            listen(fd_, backlog) != 0)
            return;
        socklen_t length = sizeof address_;
        if (getsockname(fd_, reinterpret_cast<sockaddr *>(&address_), &length) == 0)
            port_ = ntohs(address_.sin_port);
    }
    ~LoopbackListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }
    // Where clients connect, for tests that connect to it themselves.
    const sockaddr_in &address() const { return address_; }

    // Waits for a client, looking at `stop` every 50 ms, for at most
    // `wait_ms` (forever when negative). A client already waiting is taken
    // even after `stop`. Returns its socket, or -1.
    int accept_client(const std::atomic<bool> &stop, int wait_ms) const
    {
        if (port_ == 0)
            return -1;
        pollfd waiting{fd_, POLLIN, 0};
        for (int waited = 0; wait_ms < 0 || waited < wait_ms; waited += 50) {
            if (poll(&waiting, 1, 50) == 1)
                return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (stop)
                break;
        }
        if (poll(&waiting, 1, 0) == 1)
            return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    sockaddr_in address_{};
};

// Takes one client on its own thread and hands it to `talk`, then closes
// it. `talk` should give up once `stop` turns true if it may otherwise wait
// for the client for long. Declare it after everything `talk` touches, so
// that its thread ends before those go.
class OneClientServer {
public:
    typedef std::function<void(int peer, const std::atomic<bool> &stop)> Talk;

    explicit OneClientServer(Talk talk, int wait_ms = 30000) : talk_(std::move(talk)), wait_ms_(wait_ms)
    {
        if (listener_.port() != 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~OneClientServer()
    {
        stop_ = true;
        finish();
    }
    OneClientServer(const OneClientServer &) = delete;
    OneClientServer &operator=(const OneClientServer &) = delete;

    int port() const { return listener_.port(); }
    bool connected() const { return connected_; }
    // Waits until the conversation is over (or no client came).
    void finish()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void serve()
    {
        int peer = listener_.accept_client(stop_, wait_ms_);
        if (peer < 0)
            return;
        connected_ = true;
        talk_(peer, stop_);
        close(peer);
    }

    Talk talk_;
    int wait_ms_;
    LoopbackListener listener_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
