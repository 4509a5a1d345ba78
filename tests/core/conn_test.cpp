// The connection table and its commands against loopback servers: opening,
// listing, closing and defaults, the send path, socket watches, failures,
// the exit option, and TLS through the core with openssl s_server.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core_harness.h"
#include "net/net.h"

// environ is handed to posix_spawnp, so each spawned program gets this process's environment.
extern char **environ;

namespace {

using std::string;

string str(int n) { return std::to_string(n); }

// Feeds one line to the core dispatcher as if it were typed.
void run(const string &line) { core_run_command(line.c_str()); }

struct Conn : ::testing::Test {
    // The harness and the screen size are reset both before and after each test, so no connection,
    // option or size carries into the next test.
    void SetUp() override
    {
        CoreHarness::reset();
        core_set_screen_size(80, 24);
    }
    void TearDown() override
    {
        CoreHarness::reset();
        core_set_screen_size(80, 24);
    }
    // Everything printed while running the lines.
    string output_of(std::initializer_list<string> lines)
    {
        // Draining first discards earlier output, so the result holds only what these lines print.
        CoreHarness::take_output();
        for (const string &line : lines)
            run(line);
        return CoreHarness::take_output();
    }
};

// Used as a pump_until predicate, which turns true once the last connection row is gone.
bool nothing_open() { return conn_open_count == 0; }

// ---- opening and listing ------------------------------------------------------

TEST_F(Conn, HostTextPrefixesChooseTls)
{
    struct {
        const char *text, *host;
        bool tls;
    } cases[] = {
        {"tls://mud.example", "mud.example", true}, {"tls:mud.example", "mud.example", true},
        {"ssl:mud.example", "mud.example", true},   {"telnet://mud.example", "mud.example", false},
        {"mud.example", "mud.example", false},      {"TLS:mud.example", "TLS:mud.example", false},
        {"tls:", "", true},                         {"tls:/x", "/x", true},
    };
    for (auto &c : cases) {
        char host[4096];
        EXPECT_EQ(parse_tls_prefix(c.text, host), c.tls) << c.text;
        EXPECT_STREQ(host, c.host) << c.text;
    }
    // A 5000-character host is cut to 4095 characters plus the terminator, which fills the
    // 4096-byte buffer.
    string longer = "tls:" + string(5000, 'h');
    char host[4096];
    parse_tls_prefix(longer.c_str(), host);
    EXPECT_EQ(strlen(host), 4095u);
}

TEST_F(Conn, ListingShowsEveryConnectionInTableOrder)
{
    EXPECT_EQ(output_of({"#connect"}), "#No connections are opened.\n");
    LoopbackServer a, b;
    ASSERT_TRUE(connect_core_to(a, "main"));
    // Each newly connected row becomes the default, so b takes (default) from main. #snoop then
    // flips main to nonactive.
    EXPECT_EQ(output_of({"#connect"}), "#The following connection is opened:\n"
                                       "MUD    active (default) ##main\t (127.0.0.1 " +
                                           str(a.port()) + ")\n");
    ASSERT_TRUE(connect_core_to(b, "b"));
    EXPECT_EQ(output_of({"#snoop main", "#connect"}),
              "#connection main is now nonactive.\n"
              "#The following connections are opened:\n"
              "MUD nonactive           ##main\t (127.0.0.1 " +
                  str(a.port()) +
                  ")\n"
                  "MUD    active (default) ##b\t (127.0.0.1 " +
                  str(b.port()) + ")\n");
}

TEST_F(Conn, ListingShowsTheHostWithoutItsPrefix)
{
    // The TLS server stays silent, so that connection is still shaking hands.
    LoopbackServer silent, plain;
    string tls_port = str(silent.port()), plain_port = str(plain.port());
    string out = output_of(
        {"#connect t tls://127.0.0.1 " + tls_port, "#connect p telnet://127.0.0.1 " + plain_port, "#connect"});
    EXPECT_NE(out.find("#connecting to tls:127.0.0.1 " + tls_port + "...\n"), string::npos) << out;
    EXPECT_NE(out.find("##t\t (tls:127.0.0.1 " + tls_port + ") connecting\n"), string::npos) << out;
    EXPECT_NE(out.find("##p\t (127.0.0.1 " + plain_port + ")"), string::npos) << out;
}

TEST_F(Conn, ConnectArgumentForms)
{
    LoopbackServer server;
    string port = str(server.port());
    // One word with no default host set prints the error and the syntax.
    EXPECT_EQ(output_of({"#connect main"}),
              "#connect: no host defined!\n#syntax: #connect session-id [[init-str] [hostname] [port]]\n");
    // "tls:" with nothing after it gives an empty host, and no connection is opened.
    EXPECT_EQ(output_of({"#connect x tls: 4000"}), "#connect: no host given.\n");
    EXPECT_EQ(conn_open_count, 0);
    default_host[0] = 0;  // that form did set it, as a three-word #connect does

    // Three words, runs of spaces between them: also the default host.
    EXPECT_EQ(output_of({"#connect   main    127.0.0.1   " + port}),
              "#connecting to 127.0.0.1 " + port + "...\n");
    EXPECT_STREQ(default_host, "127.0.0.1");
    EXPECT_EQ(default_port, server.port());
    // The connection opens asynchronously, and "#connected" is printed only once pumping reaches
    // the open state.
    ASSERT_TRUE(pump_until([] { return net_state(default_conn) == CONN_OPEN; }));
    EXPECT_EQ(CoreHarness::take_output(), "#connected to 127.0.0.1 " + port + "\n");
    // Opening an id that already exists is refused.
    EXPECT_EQ(output_of({"#connect main 127.0.0.1 " + port}), "#connection \"main\" already open.\n");
    run("#zap main");

    // Two words: the init text, to the default host.
    run("#connect main north");
    EXPECT_EQ(server.wait_for(6), "north\n");
    run("#zap main");

    // Four words: id, init text, host, port; the default host stays.
    LoopbackServer other;
    run("#connect main look 127.0.0.1 " + str(other.port()));
    EXPECT_EQ(other.wait_for(5), "look\n");
    // The four-word form leaves the default port at the first server's.
    EXPECT_EQ(default_port, server.port());
}

TEST_F(Conn, ThirtyThirdConnectionIsRefused)
{
    LoopbackServer server;
    // Every row is filled against one server. Each new row becomes the default, so the last one,
    // c31, holds it.
    for (int i = 0; i < CONN_ROWS; i++)
        run("#connect c" + str(i) + " 127.0.0.1 " + str(server.port()));
    EXPECT_EQ(conn_open_count, CONN_ROWS);
    // The refused connection leaves no row and does not take the default.
    EXPECT_EQ(output_of({"#connect extra 127.0.0.1 " + str(server.port())}), "#too many open connections.\n");
    EXPECT_EQ(conn_find("extra"), -1);
    EXPECT_EQ(conn_row(default_conn)->id, string("c31"));
}

TEST_F(Conn, FailedConnectLeavesNoRow)
{
    // closed_port gives a port with no listener, so the refusal arrives asynchronously. The row
    // sends the OPENED event and then FAILED, and is removed. Both the default and the current
    // connection fall back to -1.
    int port = closed_port();
    run("#connect main 127.0.0.1 " + str(port));
    ASSERT_TRUE(pump_until(nothing_open));
    EXPECT_EQ(CoreHarness::take_output(), "#connecting to 127.0.0.1 " + str(port) +
                                              "...\n"
                                              "#connect \"main\" (127.0.0.1 " +
                                              str(port) + ") failed: Connection refused\n");
    EXPECT_EQ(CoreHarness::events, std::vector<int>({CONN_EVENT_OPENED, CONN_EVENT_FAILED}));
    EXPECT_EQ(default_conn, -1);
    EXPECT_EQ(current_conn, -1);
}

TEST_F(Conn, FailedConnectHandsTheDefaultBack)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    int main_handle = default_conn;
    int port = closed_port();
    // While "bad" is connecting it holds the default. Its failure hands the default and the
    // current connection back to main, and a message says so. The failure line keeps the "tls:"
    // prefix.
    run("#connect bad tls:127.0.0.1 " + str(port));
    ASSERT_TRUE(pump_until([] { return conn_find("bad") < 0; }));
    string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#connect \"bad\" (tls:127.0.0.1 " + str(port) + ") failed: Connection refused\n"
                       "#default connection is now \"main\"\n"),
              string::npos)
        << out;
    EXPECT_EQ(default_conn, main_handle);
    EXPECT_EQ(current_conn, main_handle);
}

// ---- closing --------------------------------------------------------------------

TEST_F(Conn, ZapMessagesAndTheNextDefault)
{
    EXPECT_EQ(output_of({"#zap"}), "#zap: no connection name.\n");
    EXPECT_EQ(output_of({"#zap nope"}), "#no such connection: \"nope\"\n");
    LoopbackServer a, b;
    ASSERT_TRUE(connect_core_to(a, "main"));
    ASSERT_TRUE(connect_core_to(b, "b"));
    // Even with OPT_INFO off, the close messages and the default-change messages still print.
    options[OPT_INFO] = 0;
    // Clearing the events means only the two zaps are counted.
    CoreHarness::events.clear();
    // Closing the default b passes the default to the remaining row. Closing the last row prints
    // the hint to quit and leaves the default at -1.
    EXPECT_EQ(output_of({"#zap b"}), "#connection on \"b\" closed.\n#default connection is now \"main\"\n");
    EXPECT_EQ(conn_row(default_conn)->id, string("main"));
    EXPECT_EQ(output_of({"#zap main"}), "#connection on \"main\" closed.\n#no connections left. Type #quit to quit.\n");
    EXPECT_EQ(CoreHarness::events, std::vector<int>({CONN_EVENT_CLOSED, CONN_EVENT_CLOSED}));
    EXPECT_EQ(default_conn, -1);
}

TEST_F(Conn, ClosingANonDefaultConnectionKeepsTheDefault)
{
    LoopbackServer a, b;
    ASSERT_TRUE(connect_core_to(a, "main"));
    ASSERT_TRUE(connect_core_to(b, "b"));
    // Closing a row that is not the default prints only the close line, and the default stays with
    // b.
    EXPECT_EQ(output_of({"#zap main"}), "#connection on \"main\" closed.\n");
    EXPECT_EQ(conn_row(default_conn)->id, string("b"));
}

TEST_F(Conn, SnoopAndSpawnMessages)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    // #snoop toggles a row between active and nonactive. #spawn without a command prints the
    // syntax, trailing spaces included, and any command is answered with "not supported".
    struct {
        const char *line, *printed;
    } cases[] = {
        {"#snoop", "#snoop: which connection?\n"},
        {"#snoop x", "#no such connection: x\n"},
        {"#snoop main", "#connection main is now nonactive.\n"},
        {"#snoop main", "#connection main is now active.\n"},
        {"#spawn", "#syntax: #spawn connect-id command\n"},
        {"#spawn id", "#syntax: #spawn connect-id command\n"},
        {"#spawn id   ", "#syntax: #spawn connect-id command\n"},
        {"#spawn id ls -l", "#spawn: running programs as connections is not supported by Brackle.\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(output_of({c.line}), c.printed) << c.line;
    // With OPT_INFO off, a third toggle is silent but still clears the active flag.
    options[OPT_INFO] = 0;
    EXPECT_EQ(output_of({"#snoop main"}), "");
    EXPECT_FALSE(conn_row(default_conn)->flags & CONN_FLAG_ACTIVE);
}

TEST_F(Conn, HostAndInitCommands)
{
    // A bare #host or #init with a value set prints nothing and puts the current setting into
    // next_input. "#init =" clears the init text.
    struct {
        const char *line, *printed, *input;
    } cases[] = {
        {"#host", "#syntax: #host hostname port\n", ""},
        {"#host mud.example", "#host: missing portnumber.\n", ""},
        {"#host tls:mud.example 4000", "#host set to: tls:mud.example 4000\n", ""},
        {"#host", "", "#host tls:mud.example 4000"},
        {"#init ={look;north}", "#init: {look;north}\n", ""},
        {"#init", "", "#init ={look;north}"},
        {"#init =", "#init cleared.\n", ""},
        {"#init", "", "#init ="},
    };
    for (auto &c : cases) {
        // Clearing next_input before each case keeps a stale line from matching.
        next_input[0] = 0;
        EXPECT_EQ(output_of({c.line}), c.printed) << c.line;
        EXPECT_STREQ(next_input, c.input) << c.line;
    }
    EXPECT_STREQ(default_host, "tls:mud.example");
    EXPECT_EQ(default_port, 4000);
    EXPECT_STREQ(init_text, "");
}

TEST_F(Conn, ExitOptionQuitsWhenTheLastConnectionCloses)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    // With OPT_EXIT set, the server hanging up the only connection ends the program. The harness
    // records status 0, and the CPU-time line is printed first.
    options[OPT_EXIT] = 1;
    server.close_client();
    ASSERT_TRUE(pump_until(nothing_open));
    // the harness's exit slot notes the status and keeps the process
    EXPECT_EQ(CoreHarness::exit_status, 0);
    EXPECT_NE(CoreHarness::take_output().find("#CPU time used: "), std::string::npos);
}

// ---- the send path -----------------------------------------------------------------

struct ConnSending : Conn {
    LoopbackServer server;
    int handle = -1;
    void SetUp() override
    {
        Conn::SetUp();
        ASSERT_TRUE(connect_core_to(server));
        handle = default_conn;
        CoreHarness::take_output();
    }
};

TEST_F(ConnSending, LinesEndInOneLfAndDoubleIac)
{
    // Each line gains one "\n" and each 0xff byte is doubled. So "a\xffb" goes out as 5 bytes, and
    // conn_sent_bytes counts these wire bytes.
    struct {
        string text, sent;
    } cases[] = {
        {"look", "look\n"},
        {"", "\n"},
        {"a\xff" "b", "a\xff\xff" "b\n"},
        {"\xff\xff", "\xff\xff\xff\xff\n"},
        {string(10000, 'x'), string(10000, 'x') + "\n"},
        {string(4095, 'y') + "\xff", string(4095, 'y') + "\xff\xff\n"},
    };
    string total;
    long long sent_before = conn_sent_bytes;
    for (auto &c : cases) {
        conn_send_line(handle, c.text.c_str());
        total += c.sent;
    }
    // Lines are queued, and the tick lets the core write them before the server is read.
    core_tick();
    EXPECT_TRUE(server.wait_for(total.size()) == total);
    EXPECT_EQ(conn_sent_bytes - sent_before, (long long)total.size());
}

TEST_F(ConnSending, LinesKeepTheirOrderAcrossConnections)
{
    LoopbackServer other;
    ASSERT_TRUE(connect_core_to(other, "other"));
    int second = default_conn;
    // Order is kept within each connection, and raw bytes fall in line with the text. "RAW" gains
    // no newline, so main's server reads "a\nc\nRAW", which is 7 bytes.
    conn_send_line(handle, "a");
    conn_send_line(second, "b");
    conn_send_line(handle, "c");
    conn_send_raw(handle, "RAW", 3);
    conn_send_line(second, "d");
    core_tick();
    EXPECT_EQ(server.wait_for(7), "a\nc\nRAW");
    EXPECT_EQ(other.wait_for(4), "b\nd\n");
}

TEST_F(ConnSending, RawBytesAreNotCountedAsSentText)
{
    long long before = conn_sent_bytes;
    // Raw bytes pass unchanged, with no 0xff doubling and no newline, and they leave
    // conn_sent_bytes alone.
    conn_send_raw(handle, "\xff\xf9", 2);
    core_tick();
    EXPECT_EQ(server.wait_for(2), "\xff\xf9");
    EXPECT_EQ(conn_sent_bytes, before);
}

TEST_F(ConnSending, LinesWithoutAConnectionAreDroppedWithAHint)
{
    run("#zap main");
    CoreHarness::take_output();
    // With no connection left, an entered line is dropped and a hint is printed.
    core_enter_line("look");
    core_tick();
    string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#no open connections. Use '#connect main <address> <port>' to open a connection.\n"),
              string::npos)
        << out;
}

TEST_F(ConnSending, LinesSentWhileConnectingGoOutOnceOpen)
{
    LoopbackServer other;
    // "north" is typed while the connection is still opening. It is held and goes out after the
    // init text "look", which is 11 bytes in all.
    run("#connect slow look 127.0.0.1 " + str(other.port()));
    run("north");
    EXPECT_EQ(other.wait_for(11), "look\nnorth\n");
}

TEST_F(ConnSending, UnsentDataBeyondTheLimitFailsTheConnection)
{
    string line(4095, 'z');
    for (int i = 0; i < 1100; i++)  // 1100 full buffers: more than 4 MiB, no tick between
        conn_send_line(handle, line.c_str());
    string out = CoreHarness::take_output();
    // The write error is printed at once, as the first thing sent. The next tick then fails and
    // closes the connection, and the row is removed.
    EXPECT_EQ(out.rfind("#write error on \"main\": too much unsent data: the connection is not taking any\n", 0), 0u)
        << out.substr(0, 200);
    core_tick();
    out = CoreHarness::take_output();
    EXPECT_NE(out.find("#connection \"main\": write failed: too much unsent data: the connection is not taking any\n"
                       "#connection on \"main\" closed.\n"),
              string::npos)
        << out.substr(0, 400);
    EXPECT_EQ(conn_find("main"), -1);
}

TEST_F(ConnSending, FailedConnectionWithALongIdIsClosedToo)
{
    LoopbackServer other;
    string id(600, 'q');
    run("#connect " + id + " 127.0.0.1 " + str(other.port()));
    ASSERT_TRUE(pump_until([] { return net_state(default_conn) == CONN_OPEN; }));
    int failing = default_conn;
    ASSERT_EQ(conn_row(failing)->id, id);
    string line(4095, 'z');
    for (int i = 0; i < 1100; i++)
        conn_send_line(failing, line.c_str());
    // Draining the write errors leaves only the tick's output to check.
    CoreHarness::take_output();
    core_tick();
    string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#connection on \"" + id + "\" closed.\n"), string::npos) << out.substr(0, 200);
    // The full 600-character id is in the close line and no "#no such connection" appears, so the
    // close found the row under its full id.
    EXPECT_EQ(out.find("#no such connection"), string::npos) << out.substr(0, 200);
    EXPECT_EQ(conn_find(id.c_str()), -1);
    // Closing the failed default hands the default back to main.
    EXPECT_EQ(conn_row(default_conn)->id, string("main"));
}

TEST_F(ConnSending, WindowSizeGoesOutWithSendsize)
{
    LoopbackServer other;
    // With OPT_SENDSIZE on, the window size goes out as a 9-byte subnegotiation when the
    // connection opens. A resize sends another one on the next tick.
    options[OPT_SENDSIZE] = 1;
    run("#connect sized 127.0.0.1 " + str(other.port()));
    string naws_80_24("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9);
    EXPECT_EQ(other.wait_for(9), naws_80_24);
    core_set_screen_size(132, 43);
    core_tick();
    EXPECT_EQ(other.wait_for(18), naws_80_24 + string("\xff\xfa\x1f\x00\x84\x00\x2b\xff\xf0", 9));
    // Setting the same size again sends nothing, and after a further pump the server has still
    // read only 18 bytes.
    core_set_screen_size(132, 43);  // unchanged: nothing is sent
    core_tick();
    pump_for(20);
    EXPECT_EQ(other.received().size(), 18u);
}

// ---- socket watches -------------------------------------------------------------------

struct Watch {
    // Holds the arguments of one watch_socket call.
    int handle, sock, mask, old_mask;
};
std::vector<Watch> watches;
void record_watch(int handle, int sock, int mask, int old_mask) { watches.push_back({handle, sock, mask, old_mask}); }

TEST_F(Conn, SocketWatchFollowsTheConnection)
{
    // The callbacks are swapped for a copy whose watch_socket records each call. The originals are
    // restored before any ASSERT can return early and leave callbacks pointing at the local copy.
    const CoreCallbacks *saved = callbacks;
    CoreCallbacks mine = *saved;
    mine.watch_socket = record_watch;
    callbacks = &mine;
    watches.clear();
    LoopbackServer server;
    bool connected = connect_core_to(server);
    int handle = default_conn;
    // The socket is read while the connection is still open.
    int sock = net_socket(handle);
    run("#zap main");
    callbacks = saved;
    ASSERT_TRUE(connected);
    // Two calls are expected for the same handle: one moving the mask from 0 to 1 on open, and one
    // from 1 to 0 on the zap.
    ASSERT_EQ(watches.size(), 2u);
    EXPECT_EQ(watches[0].handle, handle);
    EXPECT_EQ(watches[0].sock, sock);
    EXPECT_EQ(watches[0].mask, 1);
    EXPECT_EQ(watches[0].old_mask, 0);
    EXPECT_EQ(watches[1].handle, handle);
    EXPECT_EQ(watches[1].mask, 0);
    EXPECT_EQ(watches[1].old_mask, 1);
}

// ---- TLS through the core ---------------------------------------------------------------

int run_program(const std::vector<string> &argv)
{
    std::vector<char *> args;
    for (const string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the whole file as a string.
string read_file(const string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary folder with a self-signed certificate, and openssl s_server
// on 127.0.0.1 sending each line back reversed.
struct TlsServer {
    string dir, log;
    pid_t pid = -1;
    int port = 0;

    TlsServer()
    {
        char name[] = "/tmp/brackle-conn-tls-XXXXXX";
        dir = mkdtemp(name) ? string(name) + "/" : "";
        if (dir.empty())
            return;
        if (run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", dir + "key.pem", "-out", dir + "cert.pem", "-days", "2", "-subj",
                         "/CN=mud.example"}) != 0)
            return;
        log = dir + "server.log";
        std::vector<string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir + "cert.pem",
                                    "-key", dir + "key.pem", "-rev"};
        std::vector<char *> args;
        for (string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "openssl", &actions, nullptr, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && !port && std::chrono::steady_clock::now() < deadline) {
            string text = read_file(log);
            size_t at = text.find("ACCEPT 127.0.0.1:");
            // A newline must follow the match, so a number still being written is not parsed.
            if (at != string::npos && text.find('\n', at) != string::npos)
                port = atoi(text.c_str() + at + strlen("ACCEPT 127.0.0.1:"));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The server is stopped and reaped before its folder is removed.
    ~TlsServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty())
            run_program({"rm", "-rf", dir});
    }
};

// asked_hosts collects "host port" for each trust question, guarded by asked_mutex. trust_answer
// is what answer_trust returns: 1 to accept the certificate, 0 to refuse it.
std::mutex asked_mutex;
std::vector<string> asked_hosts;
std::atomic<int> trust_answer{1};

// Only host and port are recorded. The fingerprint and reason are not read.
int answer_trust(const char *host, int port, const char *fingerprint, const char *reason)
{
    std::lock_guard<std::mutex> lock(asked_mutex);
    asked_hosts.push_back(string(host) + " " + str(port));
    return trust_answer.load();
}

struct ConnTls : Conn {
    TlsServer server;
    void SetUp() override
    {
        Conn::SetUp();
        ASSERT_GT(server.port, 0) << "openssl s_server did not start";
        // net_init points at the temporary folder and installs the recording trust callback.
        net_init(server.dir.c_str(), answer_trust, nullptr);
        std::lock_guard<std::mutex> lock(asked_mutex);
        asked_hosts.clear();
    }
    void TearDown() override
    {
        Conn::TearDown();
        net_init("/tmp/", nullptr, nullptr);  // as the harness started it
    }
};

// take_output drains as it reads, so the output is collected across polls in a static string. The
// string is cleared once the text is found.
bool printed(const string &text)
{
    static string seen;
    seen += CoreHarness::take_output();
    if (seen.find(text) == string::npos)
        return false;
    seen.clear();
    return true;
}

TEST_F(ConnTls, ConnectsListsAndCarriesText)
{
    string port = str(server.port);
    trust_answer = 1;
    run("#connect main tls:127.0.0.1 " + port);
    // The TLS handshake can be slow, so the wait is longer.
    ASSERT_TRUE(pump_until([] { return net_state(default_conn) == CONN_OPEN; }, 15000));
    string info = net_tls_info(default_conn);
    // The TLS info string starts with "TLSv1." and holds a " TLS-" part, and it is carried into
    // the connected message.
    EXPECT_EQ(info.rfind("TLSv1.", 0), 0u) << info;
    EXPECT_NE(info.find(" TLS-"), string::npos) << info;
    string out = CoreHarness::take_output();
    EXPECT_EQ(out, "#connecting to tls:127.0.0.1 " + port + "...\n#connected to 127.0.0.1 " + port + " (" + info + ")\n");
    {
        std::lock_guard<std::mutex> lock(asked_mutex);
        // The trust callback was asked exactly once, for this host and port.
        EXPECT_EQ(asked_hosts, std::vector<string>({"127.0.0.1 " + port}));
    }
    // For a TLS row, the listing puts the TLS info on a second, tab-indented line.
    EXPECT_EQ(output_of({"#connect"}), "#The following connection is opened:\n"
                                       "MUD    active (default) ##main\t (tls:127.0.0.1 " +
                                           port + ") \n\t\t\t " + info + "\n");
    run("hello there");
    // expect is static so the captureless lambda can read it. The -rev server sends "hello there"
    // back reversed.
    static string expect;
    expect = "ereht olleh\n";
    EXPECT_TRUE(pump_until([] { return printed(expect); }, 5000));
    run("#zap main");
    // Closing the TLS connection prints no "expects TLS" message.
    EXPECT_EQ(CoreHarness::take_output().find("expects TLS"), string::npos);
}

// The terminal-type answer with the MTTS bits says TLS on a TLS connection
// (bit 2048) and not on a plain one.
TEST_F(ConnTls, MttsBitsTellOfTls)
{
    trust_answer = 1;
    run("#connect main tls:127.0.0.1 " + str(server.port));
    ASSERT_TRUE(pump_until([] { return net_state(default_conn) == CONN_OPEN; }, 15000));
    EXPECT_EQ(telnet_mtts_bits(conn_row(default_conn)), 1 + 4 + 8 + 256 + 2048);
    run("#zap main");
    LoopbackServer plain;
    ASSERT_TRUE(connect_core_to(plain));
    // On a plain connection the TLS bit 2048 is absent.
    EXPECT_EQ(telnet_mtts_bits(conn_row(default_conn)), 1 + 4 + 8 + 256);
    run("#zap main");
}

TEST_F(ConnTls, RefusedCertificateFailsTheConnect)
{
    string port = str(server.port);
    // A refusing trust callback fails the connect, and the row is removed.
    trust_answer = 0;
    run("#connect main tls:127.0.0.1 " + port);
    ASSERT_TRUE(pump_until(nothing_open, 15000));
    string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#connect \"main\" (tls:127.0.0.1 " + port + ") failed: certificate not trusted ("), string::npos)
        << out;
    // The first newline after "failed:" must be the last character, so the whole reason stays on
    // one line.
    EXPECT_EQ(out.find("\n", out.find("failed:")), out.size() - 1) << "the reason has no line feeds: " << out;
}

}  // namespace
