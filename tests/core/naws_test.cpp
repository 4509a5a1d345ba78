// The window size as RFC 1073 has it, against loopback servers that read
// one message per read: a server that said DO NAWS hears every change
// (latest size, within 100 ms, no option needed), DONT NAWS stops it, and
// the sendsize option still sends to the default connection unasked.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/session/naws.h"
#include "core/base/state.h"
#include "core_harness.h"
#include "net/net.h"

namespace {

using std::string;

const string DO_NAWS = "\xff\xfd\x1f", DONT_NAWS = "\xff\xfe\x1f", WILL_NAWS = "\xff\xfb\x1f";

string naws(int width, int height)
{
    string s = "\xff\xfa\x1f";
    for (int value : {width >> 8, width & 255, height >> 8, height & 255}) {
        s += (char)value;
        if (value == 255)
            s += (char)value;
    }
    return s + "\xff\xf0";
}

// A server that keeps every read as one message, the way many MUD servers
// take what one read returns. It reads at once whatever arrives.
class MessageServer {
public:
    MessageServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, (sockaddr *)&address, sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, (sockaddr *)&address, &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MessageServer()
    {
        stop_ = true;
        thread_.join();
        if (client_ >= 0)
            close(client_);
        close(listener_);
    }
    int port() const { return port_; }
    void send(const string &bytes)
    {
        while (client_ < 0 && !stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    std::vector<string> reads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    // The size messages received, each with whether it filled its read alone.
    std::vector<std::pair<string, bool>> sizes()
    {
        std::vector<std::pair<string, bool>> found;
        for (const string &read : reads()) {
            size_t at = read.find("\xff\xfa\x1f");
            size_t end = read.find("\xff\xf0", at);
            if (at != string::npos && end != string::npos)
                found.push_back({read.substr(at, end + 2 - at), at == 0 && end + 2 == read.size()});
        }
        return found;
    }

private:
    void serve()
    {
        while (!stop_ && client_ < 0) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 10) == 1)
                client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        char buffer[65536];
        while (!stop_) {
            pollfd readable{client_, POLLIN, 0};
            if (poll(&readable, 1, 10) != 1)
                continue;
            ssize_t n = recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lock(mutex_);
            reads_.push_back(string(buffer, (size_t)n));
        }
    }

    int listener_ = -1;
    std::atomic<int> client_{-1};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<string> reads_;
    std::thread thread_;
};

struct Naws : ::testing::Test {
    void SetUp() override
    {
        CoreHarness::reset();
        core_set_screen_size(80, 24);
        pump_for(NAWS_DELAY_MS + 50);  // nothing owed from earlier tests
    }
    void TearDown() override
    {
        set_option(OPT_SENDSIZE, false);
        CoreHarness::reset();
        core_set_screen_size(80, 24);
    }
    static void set_option(int option, bool on)
    {
        core_run_command(on ? "#option +sendsize" : "#option -sendsize");
        CoreHarness::take_output();
    }
    // Connects and lets the server ask for the size.
    void connect_asking(MessageServer &server, const char *id = "main")
    {
        char line[128];
        snprintf(line, sizeof line, "#connect %s 127.0.0.1 %d", id, server.port());
        core_run_command(line);
        int handle = conn_find(id);
        for (int i = 0; i < 3000 && net_state(handle) != CONN_OPEN; i++)
            pump_for(1);
        ASSERT_EQ(net_state(handle), CONN_OPEN);
        server.send(DO_NAWS);
    }
    // Pumps until the server holds `count` size messages (or the time runs out).
    static std::vector<std::pair<string, bool>> wait_sizes(MessageServer &server, size_t count, int ms = 3000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (server.sizes().size() < count && std::chrono::steady_clock::now() < deadline)
            pump_for(2);
        return server.sizes();
    }
};

// After DO NAWS every change goes out without any option, on the core's
// own wake-up (no key press, no data from the server), in a read of its own.
TEST_F(Naws, ServerThatAskedHearsEveryChange)
{
    MessageServer server;
    connect_asking(server);
    auto sizes = wait_sizes(server, 1);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].first, naws(80, 24));
    EXPECT_EQ(server.reads()[0].substr(0, 3), WILL_NAWS);

    const int steps[][2] = {{100, 30}, {132, 43}, {60, 20}};
    size_t expected = 1;
    for (const auto &step : steps) {
        core_set_screen_size(step[0], step[1]);
        int wake = core_tick();
        EXPECT_GE(wake, 0);
        EXPECT_LE(wake, NAWS_DELAY_MS);
        // Only the core's wake-up: sleep until it is due, then one round.
        std::this_thread::sleep_for(std::chrono::milliseconds(wake + 1));
        core_tick();
        sizes = wait_sizes(server, ++expected, 1000);
        ASSERT_EQ(sizes.size(), expected) << step[0];
        EXPECT_EQ(sizes.back().first, naws(step[0], step[1]));
        EXPECT_TRUE(sizes.back().second);
    }
}

// A burst of changes (a window being dragged) becomes one message with the
// latest size; a change undone before it was due sends nothing.
TEST_F(Naws, ChangesWithinTheDelayAreCoalescedToTheLatest)
{
    MessageServer server;
    connect_asking(server);
    ASSERT_EQ(wait_sizes(server, 1).size(), 1u);

    core_set_screen_size(90, 30);
    core_set_screen_size(100, 30);
    core_set_screen_size(110, 35);
    pump_for(3 * NAWS_DELAY_MS);
    auto sizes = server.sizes();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].first, naws(110, 35));
    EXPECT_TRUE(sizes[1].second);

    core_set_screen_size(120, 35);
    core_set_screen_size(110, 35);
    pump_for(3 * NAWS_DELAY_MS);
    EXPECT_EQ(server.sizes().size(), 2u);
    // Never two sizes in one read.
    for (const string &read : server.reads()) {
        size_t first = read.find("\xff\xfa\x1f");
        EXPECT_TRUE(first == string::npos || read.find("\xff\xfa\x1f", first + 1) == string::npos)
            << ::testing::PrintToString(read);
    }
}

// Every connection that asked hears the size, default or not; one that
// never asked hears nothing without the option, and the option gives it to
// the default connection alone, asked or not. DONT NAWS ends it.
TEST_F(Naws, WhoHearsTheSize)
{
    MessageServer asking, silent;
    connect_asking(asking, "a");
    ASSERT_EQ(wait_sizes(asking, 1).size(), 1u);
    core_run_command(("#connect s 127.0.0.1 " + std::to_string(silent.port())).c_str());
    for (int i = 0; i < 3000 && net_state(conn_find("s")) != CONN_OPEN; i++)
        pump_for(1);
    ASSERT_EQ(default_conn, conn_find("s"));

    core_set_screen_size(100, 40);
    pump_for(3 * NAWS_DELAY_MS);
    EXPECT_EQ(asking.sizes().size(), 2u) << "not the default connection, but it asked";
    EXPECT_EQ(silent.sizes().size(), 0u);

    set_option(OPT_SENDSIZE, true);
    core_set_screen_size(101, 40);
    pump_for(3 * NAWS_DELAY_MS);
    ASSERT_EQ(silent.sizes().size(), 1u);
    EXPECT_EQ(silent.sizes()[0].first, naws(101, 40));
    EXPECT_EQ(asking.sizes().size(), 3u);
    set_option(OPT_SENDSIZE, false);

    asking.send(DONT_NAWS);
    pump_for(50);
    core_set_screen_size(102, 40);
    pump_for(3 * NAWS_DELAY_MS);
    EXPECT_EQ(asking.sizes().size(), 3u) << "it said DONT";
    EXPECT_EQ(silent.sizes().size(), 1u);
}

// A size that falls due while a line is queued goes out after it.
TEST_F(Naws, SizeFollowsTheLinesQueuedBeforeIt)
{
    MessageServer server;
    connect_asking(server);
    ASSERT_EQ(wait_sizes(server, 1).size(), 1u);
    core_set_screen_size(70, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(NAWS_DELAY_MS + 5));
    conn_send_line(default_conn, "look");
    core_tick();
    auto sizes = wait_sizes(server, 2);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].first, naws(70, 20));
    string all;
    for (const string &read : server.reads())
        all += read;
    EXPECT_NE(all.find("look\n" + naws(70, 20)), string::npos);
}

}  // namespace
