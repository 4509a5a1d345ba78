// #capture, #movie and #record files of the real executable reach the disk
// as the session goes: a window killed outright (SIGKILL, no chance to
// close anything) leaves every line it had received in them.
#include "temp_folder.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define None as a macro.
#include "brackle_process.h"
#include "loopback_server.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Waits for the client's "ready" line, then sends its lines in several
// chunks, the last one ending with "the end", and waits for the client's
// "ack" (an action's answer to "the end"): by then the client has read and
// handled every chunk.
class ChunkServer {
public:
    ChunkServer()
        : server_([this](int peer, const std::atomic<bool> &stop) { talk(peer, stop); })
    {
    }
    int port() const { return server_.port(); }
    bool acknowledged() const { return acknowledged_; }
    bool wait_for_ack(double seconds) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!acknowledged_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return acknowledged_;
    }
    static std::string line(int i) { return "line " + std::to_string(i) + " of the session"; }
    static const int kLines = 30;

private:
    bool wait_for(int peer, const std::string &text, const std::atomic<bool> &stop)
    {
        char buffer[512];
        while (!stop && !contains(received_, text)) {
            pollfd readable{peer, POLLIN, 0};
            if (poll(&readable, 1, 50) != 1)
                continue;
            ssize_t got = recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            received_.append(buffer, static_cast<size_t>(got));
        }
        return contains(received_, text);
    }
    void talk(int peer, const std::atomic<bool> &stop)
    {
        if (!wait_for(peer, "ready\n", stop))
            return;
        for (int i = 0; i < kLines; i += 3) {
            std::string chunk;
            for (int j = i; j < i + 3; j++)
                chunk += line(j) + "\r\n";
            send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string end = "the end\r\n";
        send(peer, end.data(), end.size(), MSG_NOSIGNAL);
        acknowledged_ = wait_for(peer, "ack\n", stop);
        // Keeps the connection until the client is gone.
        wait_for(peer, "never sent", stop);
    }

    std::string received_;
    std::atomic<bool> acknowledged_{false};
    OneClientServer server_;  // last: its thread ends before the rest goes
};

TEST(SessionLogs, KilledWindowLeavesEveryReceivedLineInItsLogs)
{
    ChunkServer server;
    ASSERT_GT(server.port(), 0);
    TempFolder config;
    std::string capture = config / "capture.txt", movie = config / "movie.txt", record = config / "record.txt";
    std::map<std::string, std::string> env;
    env["BRACKLE_SHOT"] = config / "shot.png";
    env["BRACKLE_SHOT_DELAY"] = "120";  // long after the test kills it
    env["BRACKLE_SHOT_INPUT"] = "#connect main 127.0.0.1 " + std::to_string(server.port()) +
                                "|@sleep|#capture " + capture + "|#movie " + movie + "|#record " + record +
                                "|#action >done the end=ack|ready";
    Brackle window(config, {}, "", BRACKLE_EXE, env);
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(server.wait_for_ack(60)) << window.log();
    kill(window.pid(), SIGKILL);
    EXPECT_EQ(window.wait_for_exit(10), -1) << "killed, not ended";

    std::string captured = read_file(capture), film = read_file(movie);
    EXPECT_TRUE(contains(captured, "ready\n")) << captured;
    EXPECT_TRUE(contains(film, "line ready\n")) << film;
    for (int i = 0; i < ChunkServer::kLines; i++) {
        EXPECT_TRUE(contains(captured, ChunkServer::line(i) + "\n")) << i << "\n" << captured;
        EXPECT_TRUE(contains(film, "line " + ChunkServer::line(i) + "\n")) << i << "\n" << film;
    }
    EXPECT_TRUE(contains(captured, "the end\n")) << captured;
    EXPECT_TRUE(contains(read_file(record), "ready\n")) << read_file(record);
}

}  // namespace
