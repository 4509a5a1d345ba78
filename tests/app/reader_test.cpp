// Reader mode in the real window: speech-dispatcher itself (its generic
// module writes what it would say to a file), keys pressed with xdotool,
// and settings.ini read after the program ends.
#include "app/store/settings.h"

#include "speech_daemon.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define None as a macro.
#include "brackle_process.h"
#include "loopback_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool xdotool(const std::string &arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// Greets with a few lines and then reads until the client goes.
class GreetingServer {
public:
    explicit GreetingServer(std::string greeting)
        : greeting_(std::move(greeting)), server_([this](int peer, const std::atomic<bool> &stop) { talk(peer, stop); })
    {
    }
    int port() const { return server_.port(); }

private:
    void talk(int peer, const std::atomic<bool> &stop)
    {
        send(peer, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        char buffer[256];
        while (!stop) {
            pollfd readable{peer, POLLIN, 0};
            if (poll(&readable, 1, 100) != 1)
                continue;
            if (recv(peer, buffer, sizeof buffer, 0) <= 0)
                break;
        }
    }
    std::string greeting_;
    OneClientServer server_;
};

// Waits until a message containing `part` was said after the first `from`.
bool heard_after(const SpeechDaemon &daemon, size_t from, const std::string &part, int timeout_ms = 8000)
{
    for (int waited = 0; waited < timeout_ms; waited += 25) {
        Lines said = daemon.said();
        for (size_t i = from; i < said.size(); i++)
            if (said[i].find(part) != std::string::npos)
                return true;
        sleep_ms(25);
    }
    return false;
}

class ReaderWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_xdotool())
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(daemon_.running());
    }
    // Presses keys in the window, which is given the focus first.
    static bool keys_to(Window w, const std::string &names)
    {
        return xdotool("windowfocus --sync " + std::to_string(w) + " key --delay 30 " + names);
    }
    // Presses a key and returns the first message said after it.
    std::string say_after(Window w, const std::string &key)
    {
        size_t before = daemon_.settle(300).size();
        if (!keys_to(w, key))
            return "(xdotool failed)";
        Lines said = daemon_.wait_for(before + 1);
        return said.size() > before ? said[before] : "(nothing said)";
    }

    SpeechDaemon daemon_;
    TempFolder config_;
    XDisplay x_;
};

TEST_F(ReaderWindow, ReviewKeysSpeakTheScrollbackTheInputLineAndTheStatusBar)
{
    GreetingServer server("Line one\r\nLine two\r\nLine three\r\n");
    write_file(config_ / "settings.ini", "[reader]\non=1\n");
    Brackle brackle(config_, {"127.0.0.1", std::to_string(server.port())});
    Window main = x_.wait_for_window(brackle.pid(), 20);
    ASSERT_TRUE(main) << brackle.log();
    ASSERT_TRUE(heard_after(daemon_, 0, "Line three")) << brackle.log();
    Lines said = daemon_.settle();
    auto at = [&](const std::string &line) { return std::find(said.begin(), said.end(), line) - said.begin(); };
    // lines that came while the daemon was being reached wait for it
    ASSERT_LT(at("#reader mode on"), static_cast<long>(said.size()));
    EXPECT_LT(at("Line one"), at("Line two"));
    EXPECT_LT(at("Line two"), at("Line three"));

    // the newest line: the last line from the server, or the message when
    // the daemon answered after the lines came
    std::string newest = say_after(main, "ctrl+alt+e");
    if (newest == "#reader mode on")
        EXPECT_EQ(say_after(main, "ctrl+alt+p"), "Line three");
    else
        EXPECT_EQ(newest, "Line three");
    EXPECT_EQ(say_after(main, "ctrl+alt+p"), "Line two");
    EXPECT_EQ(say_after(main, "ctrl+alt+p"), "Line one");
    EXPECT_EQ(say_after(main, "ctrl+alt+n"), "Line two");
    EXPECT_EQ(say_after(main, "ctrl+alt+c"), "Line two");
    EXPECT_EQ(say_after(main, "ctrl+alt+e"), newest);
    EXPECT_EQ(say_after(main, "ctrl+alt+n"), "bottom, " + newest);
    ASSERT_TRUE(keys_to(main, "l o o k"));
    EXPECT_EQ(say_after(main, "ctrl+alt+i"), "input: look");
    std::string status = say_after(main, "ctrl+alt+b");
    EXPECT_EQ(status, "Connected to 127.0.0.1  " + std::to_string(server.port()) + ", Unencrypted, UTF-8");

    // the reader keys never reach the input line: it still says "look"
    EXPECT_EQ(say_after(main, "ctrl+alt+i"), "input: look");
    // the player's gauges are spoken with the rest of the bar
    ASSERT_TRUE(keys_to(main, "End BackSpace BackSpace BackSpace BackSpace numbersign g a u g e space h p space equal space H P space 4 2 Return"));
    sleep_ms(300);
    EXPECT_EQ(say_after(main, "ctrl+alt+b"),
              "Connected to 127.0.0.1  " + std::to_string(server.port()) + ", Unencrypted, HP 42, UTF-8");
    ASSERT_TRUE(keys_to(main, "l o o k"));

    // off by its menu key: nothing more is spoken, and the choice is kept
    ASSERT_TRUE(keys_to(main, "ctrl+alt+r"));
    sleep_ms(500);
    size_t before = daemon_.settle(300).size();
    ASSERT_TRUE(keys_to(main, "ctrl+alt+p"));
    sleep_ms(500);
    EXPECT_EQ(daemon_.said().size(), before);
    x_.close(main);
    ASSERT_EQ(brackle.wait_for_exit(20), 0) << brackle.log();
    IniFile settings;
    settings.ini_read(config_ / "settings.ini");
    EXPECT_EQ(settings.ini_get("reader", "on", ""), "0");
}

TEST_F(ReaderWindow, TheMenuKeyTurnsReaderModeOnAndTheChoiceIsKept)
{
    GreetingServer server("Hello\r\n");
    Brackle brackle(config_, {"127.0.0.1", std::to_string(server.port())});
    Window main = x_.wait_for_window(brackle.pid(), 20);
    ASSERT_TRUE(main) << brackle.log();
    sleep_ms(500);
    EXPECT_EQ(daemon_.said(), Lines{});
    ASSERT_TRUE(keys_to(main, "ctrl+alt+r"));
    ASSERT_TRUE(heard_after(daemon_, 0, "#reader mode on")) << brackle.log();
    // the message is the newest line of the output now
    EXPECT_EQ(say_after(main, "ctrl+alt+e"), "#reader mode on");
    EXPECT_EQ(say_after(main, "ctrl+alt+p"), "Hello");
    x_.close(main);
    ASSERT_EQ(brackle.wait_for_exit(20), 0) << brackle.log();
    IniFile settings;
    settings.ini_read(config_ / "settings.ini");
    EXPECT_EQ(settings.ini_get("reader", "on", ""), "1");
}

// Without a daemon that answers the window starts and runs as ever, and
// turning reader mode on says in one line what is missing.
TEST_F(ReaderWindow, WithoutSpeechTheProgramRunsAndExplains)
{
    GreetingServer server("Hello\r\n");
    write_file(config_ / "settings.ini", "[reader]\non=1\n");
    Brackle brackle(config_, {"127.0.0.1", std::to_string(server.port())}, "", BRACKLE_EXE,
                    {{"SPEECHD_ADDRESS", "unix_socket:" + config_ / "no-daemon.sock"}});
    Window main = x_.wait_for_window(brackle.pid(), 20);
    ASSERT_TRUE(main) << brackle.log();
    ASSERT_TRUE(keys_to(main, "ctrl+alt+p"));  // silent: reader mode is off
    sleep_ms(1000);
    EXPECT_EQ(daemon_.said(), Lines{});
    x_.close(main);
    ASSERT_EQ(brackle.wait_for_exit(20), 0) << brackle.log();
    IniFile settings;
    settings.ini_read(config_ / "settings.ini");
    EXPECT_EQ(settings.ini_get("reader", "on", ""), "0");
}

}  // namespace
