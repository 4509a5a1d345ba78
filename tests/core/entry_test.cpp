// The core's entry points as the GUI uses them.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

TEST(Entry, ScreenSizeIsClampedAndOnlyStoredWhenChanged)
{
    CoreHarness::reset();
    // Sizes below the minimum are raised to 20 columns and 2 lines. wrap_width is always one less
    // than the columns, as 19 and 119 show.
    core_set_screen_size(10, 1);
    EXPECT_EQ(screen_columns, 20);
    EXPECT_EQ(screen_lines, 2);
    EXPECT_EQ(wrap_width, 19);
    core_set_screen_size(120, 40);
    EXPECT_EQ(wrap_width, 119);
    // The usual 80×24 size is restored for the tests that follow.
    core_set_screen_size(80, 24);
}

TEST(Entry, TickWithNothingPendingAsksForNoTimer)
{
    CoreHarness::reset();
    // -1 is what core_tick returns when nothing is pending and no timer is asked for.
    EXPECT_EQ(core_tick(), -1);
}

TEST(Entry, TickClearsTheErrorCode)
{
    CoreHarness::reset();
    // Any error code left set before a tick is reset to 0 by it.
    core_error = ERR_SYNTAX;
    core_tick();
    EXPECT_EQ(core_error, 0);
}

TEST(Entry, PathsGetATrailingSeparator)
{
    // A '/' is added only when the path lacks one, so "/tmp/other/" is kept as given.
    core_set_paths("/tmp/brackle-config", nullptr);
    EXPECT_STREQ(core_config_dir(), "/tmp/brackle-config/");
    core_set_paths("/tmp/other/", nullptr);
    EXPECT_STREQ(core_config_dir(), "/tmp/other/");
    config_dir[0] = 0;  // the other tests keep nothing in a folder of the machine's
}

TEST(Entry, EnterLineHandsTheNextInputToTheInputLine)
{
    CoreHarness::reset();
    // "#host" with no arguments puts the current host command into the input line as the next
    // input. A command that shows nothing, like "#qui", leaves the input line empty.
    core_enter_line("#host example.org 4000");
    core_enter_line("#host");
    ASSERT_FALSE(CoreHarness::input_lines.empty());
    EXPECT_EQ(CoreHarness::input_lines.back(), "#host example.org 4000");
    core_enter_line("#qui");
    EXPECT_EQ(CoreHarness::input_lines.back(), "");
}

TEST(Entry, NoEchoModeSendsTheLineAsItIs)
{
    CoreHarness::reset();
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    line_mode |= LINE_MODE_NO_ECHO;
    // Even the ';' and '#zz' go out unparsed, and the input line is still cleared afterwards.
    core_enter_line("secret;#zz");
    core_tick();
    EXPECT_EQ(server.wait_for(11), "secret;#zz\n");
    EXPECT_EQ(CoreHarness::take_output(), "");  // no echo, no parsing
    EXPECT_EQ(CoreHarness::input_lines.back(), "");
    line_mode = 0;
}

TEST(Entry, ServerCloseIsReportedAndTheRowReleased)
{
    CoreHarness::reset();
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    server.send("hello\n");
    // Pumping first lets the core read "hello" before the close. Because data arrived, the no-data
    // TLS hint must not appear.
    pump_for(50);
    server.close_client();
    ASSERT_TRUE(pump_until([] { return !core_open_connections(); }));
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#connection on \"main\" closed.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#no connections left. Type #quit to quit.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("the server closed the connection without sending anything"), std::string::npos);
}

TEST(Entry, SilentCloseHintsAtTls)
{
    CoreHarness::reset();
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    // Closing before any data arrives makes the core add a hint that names the server's port.
    server.close_client();
    ASSERT_TRUE(pump_until([] { return !core_open_connections(); }));
    std::string out = CoreHarness::take_output();
    char hint[200];
    snprintf(hint, sizeof hint,
             "#the server closed the connection without sending anything. If port %d expects TLS, connect with "
             "tls:127.0.0.1\n",
             server.port());
    EXPECT_NE(out.find(hint), std::string::npos) << out;
}

TEST(Entry, ConnectionCommandsAndTheirMessages)
{
    CoreHarness::reset();
    struct {
        const char *command;
        const char *printed;
    } cases[] = {
        {"#host", "#syntax: #host hostname port\n"},
        {"#connect", "#No connections are opened.\n"},
        {"#connect x", "#connect: no host defined!\n#syntax: #connect session-id [[init-str] [hostname] [port]]\n"},
        {"#connect x tls: 4000", "#connect: no host given.\n"},
        {"#zap", "#zap: no connection name.\n"},
        {"#zap nosuch", "#no such connection: \"nosuch\"\n"},
        {"#snoop", "#snoop: which connection?\n"},
        {"#snoop nosuch", "#no such connection: nosuch\n"},
        {"#spawn x", "#syntax: #spawn connect-id command\n"},
        {"#host h", "#host: missing portnumber.\n"},
        {"#host example.org 23", "#host set to: example.org 23\n"},
        {"#init =look", "#init: look\n"},
        {"#init =", "#init cleared.\n"},
    };
    for (auto &c : cases) {
        // Each command prints exactly the given message. "#connect x" prints two lines because no
        // default host is set yet.
        core_run_command(c.command);
        EXPECT_EQ(CoreHarness::take_output(), c.printed) << c.command;
    }
    // The "#host example.org 23" case set the default host, so it is cleared here for the other
    // tests.
    default_host[0] = 0;
}

TEST(Entry, ConnectionsAreListedWithTheirState)
{
    CoreHarness::reset();
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    core_run_command("#connect");
    char expected[300];
    snprintf(expected, sizeof expected,
             "#The following connection is opened:\nMUD    active (default) ##main\t (127.0.0.1 %d)\n", server.port());
    EXPECT_EQ(CoreHarness::take_output(), expected);
    // Opening a name that is already open is refused. #snoop on the open connection makes it
    // nonactive.
    core_run_command("#connect main 127.0.0.1 1");
    EXPECT_EQ(CoreHarness::take_output(), "#connection \"main\" already open.\n");
    core_run_command("#snoop main");
    EXPECT_EQ(CoreHarness::take_output(), "#connection main is now nonactive.\n");
}

TEST(Entry, RefusedConnectionFailsWithTheSystemReason)
{
    CoreHarness::reset();
    int port;
    {
        // The server is closed at the end of this block. Its port was just free and now has no
        // listener, so the connection is refused.
        LoopbackServer gone;  // a port that was just free
        port = gone.port();
    }
    char line[100];
    snprintf(line, sizeof line, "#connect main 127.0.0.1 %d", port);
    core_run_command(line);
    ASSERT_TRUE(pump_until([] { return !core_open_connections(); }));
    std::string out = CoreHarness::take_output();
    char expected[200];
    snprintf(expected, sizeof expected, "#connect \"main\" (127.0.0.1 %d) failed: Connection refused\n", port);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    ASSERT_GE(CoreHarness::events.size(), 2u);
    // The connection is first reported as opened and then as failed.
    EXPECT_EQ(CoreHarness::events.front(), CONN_EVENT_OPENED);
    EXPECT_EQ(CoreHarness::events.back(), CONN_EVENT_FAILED);
}

}  // namespace

namespace {

TEST(Entry, SystemErrorsKeepOrReuseAShownPromptLine)
{
    CoreHarness::reset();
    struct {
        bool compact;
        const char *before_message;
    } cases[] = {
        {false, "\n"},
        {true, "\r\033[K"},
    };
    for (auto &c : cases) {
        options[OPT_COMPACT] = c.compact;
        receive_text(nullptr, "HP:20> ", 7);  // an unfinished line from the MUD
        core_tick();
        CoreHarness::take_output();
        ASSERT_TRUE(prompt_displayed());
        // errno 2 is ENOENT, and its standard text appears in the message.
        errno = 2;
        report_system_error("fopen");
        std::string out = CoreHarness::take_output();
        std::string expected = std::string(c.before_message) + "#system call error: fopen (2: No such file or directory)\n";
        EXPECT_EQ(out, expected) << "compact " << c.compact;
        // Ticking and draining here keep one case's output out of the next.
        core_tick();
        CoreHarness::take_output();
    }
    // Compact mode is switched off and the harness is reset so the prompt state does not carry
    // into later tests.
    options[OPT_COMPACT] = 0;
    CoreHarness::reset();
}

}  // namespace
