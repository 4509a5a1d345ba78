// Quitting at any moment of a connection's life: the real program connects
// to loopback servers that never answer or answer slowly, and quits at
// different moments while its worker thread may still be opening the
// connection. Every run must end with status 0 and without a report from
// the sanitizers (in the sanitizer build).
#include "shot_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A server on 127.0.0.1 that treats each connection the way its mode says.
class TestServer {
public:
    enum Mode {
        SILENT,        // accepts and never says a word (a TLS handshake waits)
        FULL_BACKLOG,  // never accepts and its queue is full: connecting hangs
        SLOW_CLOSE,    // accepts, waits a little longer each time, then hangs up
        SLOW_TALK,     // accepts and sends its greeting a byte at a time
    };

    explicit TestServer(Mode mode) : mode_(mode)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, mode == FULL_BACKLOG ? 0 : 16);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (mode == FULL_BACKLOG) {
            // Fill the accept queue so that later handshakes get no answer.
            for (int i = 0; i < 3; i++) {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
                fillers_.push_back(fd);
            }
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }

    ~TestServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : fillers_)
            close(fd);
        close(listener_);
    }

    int port() const { return port_; }

private:
    void serve()
    {
        std::vector<std::thread> talkers;
        int delay_ms = 0;
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 50) != 1)
                continue;
            int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            if (mode_ == SILENT) {
                fillers_.push_back(peer);
                continue;
            }
            delay_ms = (delay_ms + 15) % 90;
            talkers.emplace_back([this, peer, delay_ms] { answer(peer, delay_ms); });
        }
        for (std::thread &t : talkers)
            t.join();
    }

    void answer(int peer, int delay_ms)
    {
        if (mode_ == SLOW_CLOSE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        } else {
            const char greeting[] = "Welcome to the slow MUD\r\nBy what name? ";
            for (const char *p = greeting; *p && !stop_; p++) {
                if (send(peer, p, 1, MSG_NOSIGNAL) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        close(peer);
    }

    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> fillers_;
};

struct QuitCase {
    const char *name;
    TestServer::Mode mode;
    bool tls;
    std::vector<int> quit_after_ms;  // 0: quit in the very next step
};

TEST(QuitWhileConnecting, EndsCleanlyAtAnyMoment)
{
    const QuitCase cases[] = {
        {"TLS server that never answers", TestServer::SILENT, true, {0, 30, 150}},
        {"server whose queue is full", TestServer::FULL_BACKLOG, false, {0, 30, 150}},
        {"TLS server that hangs up late", TestServer::SLOW_CLOSE, true, {0, 5, 15, 30, 50, 80}},
        {"server that talks slowly", TestServer::SLOW_TALK, false, {0, 20, 60, 200}},
    };
    for (const QuitCase &c : cases) {
        TestServer server(c.mode);
        for (int after : c.quit_after_ms) {
            ShotRun shot;
            std::string connect = std::string("#connect main ") + (c.tls ? "tls:" : "") + "127.0.0.1 " +
                                  std::to_string(server.port());
            std::string quit = after == 0 ? "#quit" : "#in q (" + std::to_string(after) + ") #quit";
            shot.env["BRACKLE_SHOT_INPUT"] = connect + "|" + quit;
            shot.env["BRACKLE_SHOT_DELAY"] = "20";
            int status = shot.run();
            std::string errors = shot.standard_error();
            EXPECT_EQ(status, 0) << c.name << ", quit after " << after << " ms\n" << errors;
            EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << c.name << "\n" << errors;
            EXPECT_EQ(errors.find("runtime error"), std::string::npos) << c.name << "\n" << errors;
            EXPECT_FALSE(path_exists(shot.picture_path())) << c.name << ": the quit never came";
        }
    }
}

}  // namespace
