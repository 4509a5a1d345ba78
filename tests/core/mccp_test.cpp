// Compressed server output against a loopback MUD that compresses with
// zlib: the offer and its answer, a stream in one piece and split at every
// byte, a stream that ends with plain text after it, corrupt streams, a
// stream far larger than one read (also inside TLS, with stunnel in front
// of the server), and the #net line.
#include <filesystem>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/session/mccp.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core_harness.h"
#include "net/net.h"

extern char **environ;

namespace {

using std::string;

const string WILL_MCCP = "\xff\xfb\x56", WONT_MCCP = "\xff\xfc\x56";
const string DO_MCCP = "\xff\xfd\x56", DONT_MCCP = "\xff\xfe\x56";
const string START = "\xff\xfa\x56\xff\xf0";  // IAC SB COMPRESS2 IAC SE

// A compressing server's side of one zlib stream.
struct Deflater {
    z_stream z{};
    Deflater() { EXPECT_EQ(deflateInit(&z, 9), Z_OK); }
    ~Deflater() { deflateEnd(&z); }
    // The text's compressed bytes, flushed (Z_SYNC_FLUSH) so that a reader
    // can show all of it, or ending the stream (Z_FINISH).
    string put(const string &text, bool end)
    {
        string out(deflateBound(&z, text.size()) + 64, '\0');
        z.next_in = (Bytef *)text.data();
        z.avail_in = (uInt)text.size();
        z.next_out = (Bytef *)&out[0];
        z.avail_out = (uInt)out.size();
        EXPECT_EQ(deflate(&z, end ? Z_FINISH : Z_SYNC_FLUSH), end ? Z_STREAM_END : Z_OK);
        out.resize(out.size() - z.avail_out);
        return out;
    }
};

string compress(const string &text, bool end = true) { return Deflater().put(text, end); }

// The text as the view shows it: the core takes back a prompt it showed
// with CR and erase-line before the line that completes it.
string rendered(const string &output)
{
    string screen;
    for (size_t i = 0; i < output.size(); i++) {
        if (output.compare(i, 4, "\r\x1b[K") == 0) {
            size_t line = screen.rfind('\n');
            screen.resize(line == string::npos ? 0 : line + 1);
            i += 3;
        } else if (output.compare(i, 3, "\x1b[K") == 0) {
            i += 2;
        } else {
            screen += output[i];
        }
    }
    return screen;
}

struct Mccp : ::testing::Test {
    LoopbackServer server;
    int handle = -1;
    size_t seen = 0;  // server bytes already looked at
    string shown;     // what the core printed so far

    void SetUp() override
    {
        CoreHarness::reset();
        ASSERT_TRUE(connect_core_to(server));
        handle = default_conn;
        CoreHarness::take_output();
    }
    void TearDown() override { CoreHarness::reset(); }

    ConnRow *row() { return conn_row(handle); }

    // Runs core rounds until the printed text holds `want` (bounded).
    bool shows(const string &want, int timeout_ms = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            pump_for(1);
            shown += CoreHarness::take_output();
            if (rendered(shown).find(want) != string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }

    // Runs core rounds until the socket is quiet and nothing waits in the
    // inflater, so the next bytes the server sends arrive as a new read.
    void drain()
    {
        for (int i = 0; i < 2000 && conn_row(handle); i++) {
            pump_for(0);
            pollfd p = {net_socket(handle), POLLIN, 0};
            if (poll(&p, 1, 0) == 0 && !mccp_pending(row()))
                return;
        }
    }

    // The bytes the server received since the last call, after waiting for
    // at least `expect` of them.
    string replies(size_t expect)
    {
        string all = server.wait_for(seen + expect);
        string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }

    void accept_offer()
    {
        server.send(WILL_MCCP);
        ASSERT_EQ(replies(3), DO_MCCP);
    }
};

TEST_F(Mccp, OfferIsAcceptedAndWithdrawnLikeAnyOption)
{
    server.send(WILL_MCCP + WONT_MCCP + WILL_MCCP);
    EXPECT_EQ(replies(9), DO_MCCP + DONT_MCCP + DO_MCCP);
    pump_for(10);
    EXPECT_EQ(row()->compress_offered, 1);
    server.send(WONT_MCCP);
    EXPECT_EQ(replies(3), DONT_MCCP);
    pump_for(10);
    EXPECT_EQ(row()->compress_offered, 0);
}

TEST_F(Mccp, StartWithoutAnOfferIsIgnored)
{
    server.send(START + "plain after all\r\n");
    EXPECT_TRUE(shows("plain after all\n"));
    EXPECT_EQ(row()->mccp, nullptr);
    EXPECT_EQ(server.received(), "") << "an unasked start is not answered";
}

TEST_F(Mccp, StreamInOnePieceIsShownAndAnswered)
{
    accept_offer();
    // Negotiations, prompts and line ends inside the stream are the telnet
    // decoder's as usual.
    string text = "Welcome to the keep.\r\nA torch burns here.\r\n\xff\xfb\x03" "hp 20> \xff\xf9";
    Deflater stream;
    server.send("plain first\r\n" + START + stream.put(text, false));
    EXPECT_TRUE(shows("plain first\nWelcome to the keep.\nA torch burns here.\nhp 20> ")) << shown;
    EXPECT_EQ(telnet_prompt_mark_count(), 0) << "the IAC GA mark was taken with its text";
    EXPECT_EQ(replies(3), "\xff\xfd\x03") << "IAC WILL SGA inside the stream is answered";
    ASSERT_NE(row()->mccp, nullptr);
    server.send(stream.put("north\r\nmore lines\r\n", false));  // the same stream goes on
    EXPECT_TRUE(shows("north\nmore lines\n")) << shown;
}

TEST_F(Mccp, StreamSplitAtEveryByteDecodesTheSame)
{
    accept_offer();
    // Two streams, each ended, with plain text after the first one: the
    // connection is plain again after each message.
    const string first = "You see \xff\xff a rune.\r\nGold: 7\n\r";
    const string second = "Exits: north\r\n";
    const string message = START + compress(first) + "plain \xff\xff tail\r\n" + START + compress(second);
    const string expect = "You see \xff a rune.\nGold: 7\nplain \xff tail\nExits: north\n";
    for (size_t cut = 1; cut < message.size(); cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        shown.clear();
        server.send(message.substr(0, cut));
        drain();
        server.send(message.substr(cut));
        ASSERT_TRUE(shows(expect)) << testing::PrintToString(shown);
        drain();
        shown += CoreHarness::take_output();
        EXPECT_EQ(rendered(shown), expect);
        EXPECT_EQ(row()->mccp, nullptr) << "both streams ended";
    }
    EXPECT_EQ(server.received(), DO_MCCP) << "nothing else was answered";
}

TEST_F(Mccp, StreamEndingInTheMiddleOfAReadLeavesPlainTextAfterIt)
{
    accept_offer();
    server.send(START + compress("inside\r\n") + "outside\r\n");
    EXPECT_TRUE(shows("inside\noutside\n")) << shown;
    EXPECT_EQ(row()->mccp, nullptr);
    EXPECT_FALSE(mccp_pending(row()));
}

TEST_F(Mccp, CorruptStreamEndsTheConnectionAfterWhatCameBefore)
{
    struct {
        const char *name;
        string bytes;
        string kept, partial, reason;
    } cases[] = {
        {"bad header", "\x01\x02\x03\x04", "", "", "incorrect header check"},
        {"bad block after good text", compress("first line\r\nhalf a li", false) + "\xff\xff\xff\xff\xff\xff",
         "first line\nhalf a li\n", "half a li", "invalid block type"},
        {"dictionary", string("\x78\xbb\x00\x00\x00\x01", 6), "", "", "it asks for a preset dictionary"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness::reset();
        LoopbackServer mud;
        ASSERT_TRUE(connect_core_to(mud));
        CoreHarness::take_output();
        mud.send(WILL_MCCP);
        mud.wait_for(3);
        mud.send("before\r\n" + START + c.bytes);
        shown.clear();
        ASSERT_TRUE(shows("#connection on \"main\" closed.\n")) << shown;
        string screen = rendered(shown);
        EXPECT_EQ(screen.find("before\n" + c.kept + "#connection \"main\": compressed stream is corrupt: " + c.reason +
                              "\n#connection on \"main\" closed.\n"),
                  0u)
            << screen;
        EXPECT_NE(screen.find(c.partial), string::npos) << "the unfinished line is kept too";
        EXPECT_EQ(conn_find("main"), -1);
        EXPECT_EQ(CoreHarness::events.back(), CONN_EVENT_CLOSED);
    }
}

TEST_F(Mccp, StreamLargerThanManyReadsComesOutWhileTheServerIsQuiet)
{
    accept_offer();
    string text;
    for (int i = 0; text.size() < 3000000; i++)
        text += "line " + std::to_string(i) + " of a long and repetitive room description\r\n";
    string packed = compress(text, false);
    ASSERT_LT(packed.size(), text.size() / 20);
    server.send(START + packed);
    // One readable event inflates a bounded amount, then asks to come back
    // through the writable watch although no more bytes arrive.
    pollfd p = {net_socket(handle), POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 3000), 0);
    core_read_connection(handle);
    core_tick();
    ASSERT_TRUE(mccp_pending(row()));
    EXPECT_EQ(row()->watch_mask, 3);
    std::string last = "line " + std::to_string(0) + " of";
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    string tail = "line " + std::to_string(lines - 1) + " of a long and repetitive room description\n";
    ASSERT_TRUE(shows(tail, 20000));
    drain();
    EXPECT_EQ(row()->watch_mask, 1) << "the writable watch ends with the inflated text";
    shown += CoreHarness::take_output();
    size_t shown_lines = 0;
    for (char c : shown)
        shown_lines += c == '\n';
    EXPECT_EQ(shown_lines, lines);
}

TEST_F(Mccp, NetAddsOneLineOnceCompressionWasUsed)
{
    core_run_command("#net");
    string plain = CoreHarness::take_output();
    EXPECT_EQ(plain.find("#compressed"), string::npos) << plain;
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 1);

    accept_offer();
    long long compressed = mccp_compressed_bytes, inflated = mccp_inflated_bytes;
    const string text = "counted text\r\n";
    const string packed = compress(text);
    server.send(START + packed + "after\r\n");
    ASSERT_TRUE(shows("counted text\nafter\n"));
    core_run_command("#net");
    string out = CoreHarness::take_output();
    string line = "#compressed: received " + std::to_string(compressed + (long long)packed.size()) + " bytes, " +
                  std::to_string(inflated + (long long)text.size()) + " chars after inflating.\n";
    EXPECT_EQ(out.substr(out.find('\n') + 1), line) << out;
    EXPECT_EQ(out.find("#received from host: "), 0u) << out;
}

// ---- inside TLS --------------------------------------------------------------

// Starts a program with its output in `log`; its pid, or -1.
pid_t spawn(std::vector<string> words, const string &log)
{
    std::vector<char *> argv;
    for (string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

string read_all(const string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// stunnel on 127.0.0.1 taking TLS with a self-signed certificate and
// handing the plain stream to a loopback MUD.
struct TlsFront {
    string dir;
    pid_t pid = -1;
    int port = 0;

    explicit TlsFront(int mud_port)
    {
        char name[] = "/tmp/brackle-mccp-tls-XXXXXX";
        dir = mkdtemp(name) ? string(name) + "/" : "";
        pid_t made = spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", dir + "key.pem", "-out", dir + "cert.pem", "-days", "2", "-subj",
                            "/CN=mud.example"},
                           dir + "req.log");
        int status = -1;
        if (made < 0 || waitpid(made, &status, 0) != made || status != 0)
            return;
        int accept_port = closed_port();
        std::ofstream(dir + "stunnel.conf") << "foreground = yes\npid =\ndebug = 5\n[mud]\naccept = 127.0.0.1:"
                                            << accept_port << "\nconnect = 127.0.0.1:" << mud_port << "\ncert = "
                                            << dir << "cert.pem\nkey = " << dir << "key.pem\n";
        pid = spawn({"stunnel4", dir + "stunnel.conf"}, dir + "stunnel.log");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (read_all(dir + "stunnel.log").find("Configuration successful") != string::npos) {
                port = accept_port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TlsFront()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};

int trust_once(const char *, int, const char *, const char *) { return 1; }

TEST(MccpTls, CompressedStreamInsideTlsComesOutWhole)
{
    CoreHarness::reset();
    LoopbackServer mud;
    TlsFront front(mud.port());
    ASSERT_GT(front.port, 0) << read_all(front.dir + "stunnel.log");
    net_init(front.dir.c_str(), trust_once, nullptr);
    core_run_command(("#connect main tls:127.0.0.1 " + std::to_string(front.port)).c_str());
    ASSERT_TRUE(pump_until([] { return default_conn >= 0 && net_state(default_conn) == CONN_OPEN; }, 15000));
    ASSERT_TRUE(mud.wait_for_client(10000));
    mud.send(WILL_MCCP);
    ASSERT_NE(mud.wait_for(3, 10000).find(DO_MCCP), string::npos);
    CoreHarness::take_output();  // the connect messages

    string text;
    int lines = 0;
    for (; text.size() < 2000000; lines++)
        text += "Line " + std::to_string(lines) + " of the tale, told over TLS\r\n";
    mud.send(START + compress(text, false));
    static string last;
    last = "Line " + std::to_string(lines - 1) + " of the tale, told over TLS\n";
    static string seen;
    seen.clear();
    EXPECT_TRUE(pump_until(
        [] {
            seen += CoreHarness::take_output();
            return seen.find(last) != string::npos;
        },
        20000));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
    CoreHarness::reset();
    net_init("/tmp/", nullptr, nullptr);  // as the harness started it
}

}  // namespace
