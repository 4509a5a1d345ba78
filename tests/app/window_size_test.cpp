// The real window tells a server that asked (DO NAWS) its size in cells,
// and again when the size changes: here a font change, with nothing typed
// or received after it, against a server that takes each read as one
// message.
#include "shot_run.h"

#include <gtest/gtest.h>

#include "loopback_server.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

class NawsServer {
public:
    NawsServer() : server_([this](int peer, const std::atomic<bool> &stop) { talk(peer, stop); }) {}
    int port() const { return server_.port(); }
    void finish() { server_.finish(); }
    std::vector<std::string> reads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }

private:
    void talk(int peer, const std::atomic<bool> &)
    {
        const char ask[] = "\xff\xfd\x1fWelcome.\r\n";
        send(peer, ask, sizeof ask - 1, MSG_NOSIGNAL);
        char buffer[4096];
        for (;;) {
            pollfd readable{peer, POLLIN, 0};
            if (poll(&readable, 1, 20000) != 1)
                break;
            ssize_t got = recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            std::lock_guard<std::mutex> lock(mutex_);
            reads_.push_back(std::string(buffer, static_cast<size_t>(got)));
        }
    }

    std::mutex mutex_;
    std::vector<std::string> reads_;
    OneClientServer server_;  // last: its thread ends before the rest goes
};

struct Size {
    int columns, lines;
};

// The size messages of each read: a server that reads one message per read
// takes the first.
std::vector<std::vector<Size>> sizes_per_read(const std::vector<std::string> &reads)
{
    std::vector<std::vector<Size>> result;
    const std::string start = "\xff\xfa\x1f";
    for (const std::string &read : reads) {
        std::vector<Size> sizes;
        for (size_t at = read.find(start); at != std::string::npos; at = read.find(start, at + 1)) {
            std::string body;
            for (size_t i = at + 3; i + 1 < read.size() && !(read[i] == '\xff' && read[i + 1] == '\xf0'); i++) {
                body += read[i];
                if (read[i] == '\xff')
                    i++;  // a doubled 255
            }
            if (body.size() == 4) {
                auto byte = [&](int i) { return static_cast<unsigned char>(body[i]); };
                sizes.push_back({byte(0) << 8 | byte(1), byte(2) << 8 | byte(3)});
            }
        }
        if (!sizes.empty())
            result.push_back(sizes);
    }
    return result;
}

TEST(WindowSize, ServerThatAskedHearsAFontChangeAtOnce)
{
    NawsServer server;
    ASSERT_GT(server.port(), 0);
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#connect main 127.0.0.1 " + std::to_string(server.port()) +
                                     "|@sleep|@sleep|@press C-=|@press C-=|@press C-=|@press C-=|@sleep|@sleep";
    shot.env["BRACKLE_SHOT_DELAY"] = "0.5";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    server.finish();

    std::vector<std::vector<Size>> sizes = sizes_per_read(server.reads());
    ASSERT_EQ(sizes.size(), 2u) << "the size at the start, then once after the font change";
    for (const std::vector<Size> &read : sizes)
        EXPECT_EQ(read.size(), 1u) << "two sizes in one read";
    Size before = sizes[0][0], after = sizes[1][0];
    EXPECT_GT(before.columns, 20);
    EXPECT_GT(before.lines, 2);
    EXPECT_LT(after.columns, before.columns) << "a bigger font fits fewer cells";
    EXPECT_LT(after.lines, before.lines);
}

}  // namespace
