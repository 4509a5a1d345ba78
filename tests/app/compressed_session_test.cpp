// A MUD that compresses its output, played through the real program: a
// loopback server offers COMPRESS2, and once it is accepted sends its text
// as one zlib stream and then falls silent. The window must show all of it,
// which takes several turns of the event loop with no new bytes arriving.
#include <gtest/gtest.h>

#include "shot_run.h"

#include "loopback_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

std::string compressed(const std::string &text)
{
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(&out[0]), &size, reinterpret_cast<const Bytef *>(text.data()),
                        text.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// Accepts one client, offers COMPRESS2, and after the client's DO sends
// `payload` compressed; keeps the connection open until told to stop.
class CompressingMud {
public:
    explicit CompressingMud(std::string payload)
        : payload_(std::move(payload)),
          server_([this](int peer, const std::atomic<bool> &stop) { talk(peer, stop); }, -1)
    {
    }
    int port() const { return server_.port(); }
    bool accepted_offer() const { return accepted_; }

private:
    void talk(int client, const std::atomic<bool> &stop)
    {
        send(client, "\xff\xfb\x56", 3, MSG_NOSIGNAL);  // IAC WILL COMPRESS2
        std::string heard;
        while (!stop && heard.find("\xff\xfd\x56") == std::string::npos) {
            pollfd r{client, POLLIN, 0};
            if (poll(&r, 1, 50) <= 0)
                continue;
            char buffer[256];
            ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            heard.append(buffer, static_cast<size_t>(got));
        }
        if (heard.find("\xff\xfd\x56") != std::string::npos) {
            accepted_ = true;
            std::string stream = "\xff\xfa\x56\xff\xf0" + compressed(payload_);
            send(client, stream.data(), stream.size(), MSG_NOSIGNAL);
        }
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::string payload_;
    std::atomic<bool> accepted_{false};
    OneClientServer server_;  // last: its thread ends before the rest goes
};

TEST(CompressedSession, WindowShowsEveryLineOfACompressedStream)
{
    // Far more text than one read of the socket inflates to.
    std::string text;
    int lines = 4000;
    for (int i = 0; i < lines; i++)
        text += "Line " + std::to_string(i) + ": the cold wind blows through the empty market square.\r\n";
    text += "hp 20> \xff\xf9";
    CompressingMud mud(text);

    ShotRun shot;
    std::string steps = "#connect main 127.0.0.1 " + std::to_string(mud.port());
    for (int i = 0; i < 10; i++)
        steps += "|@sleep";
    shot.env["BRACKLE_SHOT_INPUT"] = steps + "|#net|@save " + (shot / "view.txt");
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_TRUE(mud.accepted_offer());

    std::string view = read_file(shot / "view.txt");
    EXPECT_NE(view.find("\nLine 0: the cold wind"), std::string::npos);
    std::string last = "\nLine " + std::to_string(lines - 1) + ": the cold wind blows through the empty market square.\n";
    EXPECT_NE(view.find(last), std::string::npos) << view.substr(view.size() > 400 ? view.size() - 400 : 0);
    EXPECT_NE(view.find("\nhp 20> "), std::string::npos);
    EXPECT_NE(view.find("\n#compressed: received "), std::string::npos) << "#net counts the compressed bytes";
    Picture picture;
    EXPECT_TRUE(shot.picture(picture));
}

}  // namespace
