// The small commands: #option, #setvar, #time, #ver, #quote, #prefix,
// #delim, #history, #request, #identify, #edit, #cancel, #beep and #!.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/base/dynstr.h"
#include "core/kinds/edit.h"
#include "core/run/misc.h"
#include "core/session/oob.h"
#include "core/kinds/oob_handlers.h"
#include "core/session/shell.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

// Fixture for the command tests. Each test starts from a reset harness, and the fixture puts back
// the globals these tests change (memory limit, screen lines, delimiter mode, prefix), so later
// tests see the values the reset gives.
struct Misc : ::testing::Test {
    int saved_limit = 0;
    int saved_lines = 0;
    void SetUp() override
    {
        CoreHarness::reset();
        // Read after the reset, so TearDown restores the reset's values rather than whatever a
        // test set with #setvar mem or #setvar lines.
        saved_limit = dynstr_limit;
        saved_lines = screen_lines;
    }
    void TearDown() override
    {
        dynstr_limit = saved_limit;
        screen_lines = saved_lines;
        // The delimiter mode and the prefix are not saved. They go straight back to normal mode,
        // and the bare #prefix clears any prefix, as PrefixStartsEveryInputLine shows.
        delim_mode = DELIM_NORMAL;
        core_run_command("#prefix");
        CoreHarness::reset();
    }
    // Runs a command and returns what it printed.
    std::string run(const char *command)
    {
        // take_output hands over the text printed since the last take, so each call returns only
        // this command's output. The tests compare consecutive calls exactly.
        core_run_command(command);
        return CoreHarness::take_output();
    }
    // Types a line; returns what was printed after its echo.
    std::string typed(const char *line)
    {
        core_enter_line(line);
        std::string out = CoreHarness::take_output();
        // The echo is the line followed by an attribute reset and a newline; for "look" that is
        // "look\033[0m\n". If the output is shorter than the echo, the whole output is returned so
        // the failure shows it.
        std::string echo = std::string(line) + "\033[0m\n";
        EXPECT_EQ(out.substr(0, echo.size()), echo) << line;
        return out.size() >= echo.size() ? out.substr(echo.size()) : out;
    }
};

TEST_F(Misc, OptionWords)
{
    // Each row gives a command, the exact text it prints, and an option index with its expected
    // state afterwards. A bare name toggles and may be abbreviated ("ech", "e", "s"), but a signed
    // abbreviation such as "+ech" is refused. Several words print nothing. "+nosuch" stops the
    // words after it, so wrap stays 1. While info is off, "+autoprint" prints nothing.
    struct {
        const char *command;
        const char *printed;
        int option;
        int state;
    } cases[] = {
        {"#option +ech", "#syntax: #option [[+|-|=]<name>] | list\n", OPT_ECHO, 1},
        {"#option ech", "#option echo is now off.\n", OPT_ECHO, 0},
        {"#option e", "#option echo is now on.\n", OPT_ECHO, 1},
        {"#option -echo", "#option echo is now off.\n", OPT_ECHO, 0},
        {"#option +echo", "#option echo is now on.\n", OPT_ECHO, 1},
        {"#option s", "#option sendsize is now on.\n", OPT_SENDSIZE, 1},
        {"#option +wrap -wrap", "", OPT_WRAP, 0},
        {"#option +wrap +nosuch -wrap", "#syntax: #option [[+|-|=]<name>] | list\n", OPT_WRAP, 1},
        {"#option -info", "#option info is now off.\n", OPT_INFO, 0},
        {"#option +autoprint", "", OPT_AUTOPRINT, 1},
        {"#option -autoprint", "", OPT_AUTOPRINT, 0},
        {"#option info", "#option info is now on.\n", OPT_INFO, 1},
    };
    // Rows run in order, and each starts from the options the row before left.
    for (auto &c : cases) {
        EXPECT_EQ(run(c.command), c.printed) << c.command;
        EXPECT_EQ(options[c.option], c.state) << c.command;
    }
}

TEST_F(Misc, OptionLinesAndList)
{
    // The bare #option packs one signed word per option into lines that fit the screen width. At
    // 80 columns that makes two lines; at 40 columns it makes the six lines below.
    const char *defaults =
        "#option +autoclear -autoprint -compact -debug +echo -exit -history\n"
        "#option +info +keyecho -reprint -sendsize -speedwalk -words -wrap\n";
    EXPECT_EQ(run("#option"), defaults);
    // The same text as a DynStr, which the caller owns and frees with dynstr_free.
    DynStr saved = option_lines(nullptr, 64);
    EXPECT_STREQ(saved, defaults);
    dynstr_free(saved);
    core_set_screen_size(40, 24);
    EXPECT_EQ(run("#option"),
              "#option +autoclear -autoprint\n"
              "#option -compact -debug +echo\n"
              "#option -exit -history +info\n"
              "#option +keyecho -reprint\n"
              "#option -sendsize -speedwalk\n"
              "#option -words -wrap\n");
    // TearDown does not restore the screen size, so the test puts 80x24 back itself.
    core_set_screen_size(80, 24);

    // The list form prints a header line, then one line per option with its state and description.
    // "l" abbreviates it, so both outputs must match.
    std::string list = run("#option list");
    EXPECT_EQ(list.substr(0, 18), "#list of options:\n");
    EXPECT_NE(list.find("#option +autoclear       clear input line before executing commands\n"), std::string::npos)
        << list;
    EXPECT_NE(list.find("#option -wrap            enable word wrapping\n"), std::string::npos) << list;
    EXPECT_EQ(run("#option l"), list);
}

TEST_F(Misc, OptionEqualsPutsItsStateInTheInputLine)
{
    // "=name" prints nothing. It leaves the option's current state in the input line as a
    // ready-made command. "=e" is refused like "+ech".
    EXPECT_EQ(typed("#option =speedwalk"), "");
    ASSERT_FALSE(CoreHarness::input_lines.empty());
    EXPECT_EQ(CoreHarness::input_lines.back(), "#option -speedwalk");
    EXPECT_EQ(typed("#option =e"), "#syntax: #option [[+|-|=]<name>] | list\n");
}

TEST_F(Misc, SetvarValues)
{
    struct {
        const char *command;
        const char *printed;
        int limit;
    } cases[] = {
        {"#setvar mem=50", "", 0},
        {"#setvar mem=99", "#setvar: mem=99\n", 99},
        {"#setvar mem=98", "", 99},
        {"#setvar m=0x100", "#setvar: mem=256\n", 256},
        {"#setvar mem=0200", "#setvar: mem=128\n", 128},
        {"#setvar mem=0", "#setvar: mem=0 (unlimited)\n", 0},
        {"#setvar mem=abc", "#setvar: #error: numeric value expected.\n", 0},
        {"#setvar mem=(1+2", "#setvar: #error: missing right parenthesis.\n", 0},
        {"#setvar mem=(100 * 2)", "#setvar: mem=200\n", 200},
        {"#setvar mem=(\"x\")", "#setvar: #error: numeric value expected.\n", 200},
        {"#setvar mem=(0)", "#setvar: mem=0 (unlimited)\n", 0},
        {"#setvar mem=", "", 0},
    };
    // Values parse as decimal, hex (0x100 gives 256) or octal (0200 gives 128), or as a bracketed
    // expression ((100 * 2) gives 200). "m" abbreviates mem, and 0 means unlimited. Values that
    // print nothing, like 50, 98 or an empty value, leave the limit unchanged.
    dynstr_limit = 0;
    for (auto &c : cases) {
        EXPECT_EQ(run(c.command), c.printed) << c.command;
        EXPECT_EQ(dynstr_limit, c.limit) << c.command;
    }
    // lines=0 prints nothing and keeps 30.
    EXPECT_EQ(run("#setvar lines=30"), "#setvar: lines=30\n");
    EXPECT_EQ(screen_lines, 30);
    EXPECT_EQ(run("#setvar lines=0"), "");
    EXPECT_EQ(screen_lines, 30);
}

TEST_F(Misc, SetvarShowsAndEdits)
{
    // A known mem value makes the listing exact. The timer keeps running after being set to 5000
    // ms, so it is read back within a second, and the listing matches 5\d\d\d.
    dynstr_limit = 4096;
    run("#setvar timer=5000");
    long timer = timer_value_ms();
    EXPECT_GE(timer, 5000);
    EXPECT_LT(timer, 6000);
    std::string all = run("#setvar");
    EXPECT_TRUE(std::regex_match(all, std::regex("#setvar buffer=0\n#setvar lines=24\n#setvar mem=4096\n"
                                                 "#setvar oobmem=4194304\n#setvar promptwait=0\n"
                                                 "#setvar timer=5\\d\\d\\d\n")))
        << all;
    // An unknown name prints the whole listing.
    EXPECT_EQ(run("#setvar nosuch=3").substr(0, 17), "#setvar buffer=0\n");
    // A bare name, an abbreviation or a trailing "=" puts "#setvar name=value" with the current
    // value into the input line for editing.
    typed("#setvar mem");
    EXPECT_EQ(CoreHarness::input_lines.back(), "#setvar mem=4096");
    typed("#setvar l");
    EXPECT_EQ(CoreHarness::input_lines.back(), "#setvar lines=24");
    typed("#setvar buffer=");
    EXPECT_EQ(CoreHarness::input_lines.back(), "#setvar buffer=0");
    typed("#setvar timer");
    EXPECT_EQ(CoreHarness::input_lines.back().substr(0, 15), "#setvar timer=5");
    typed("#setvar oob");
    EXPECT_EQ(CoreHarness::input_lines.back(), "#setvar oobmem=4194304");
}

// The out-of-band budget: changed within its range, kept by the
// definitions file when it is not the default, back to the default with a
// new file; a value out of range is one line and changes nothing.
TEST_F(Misc, SetvarOobmem)
{
    // With info on, an accepted value is confirmed along with the bytes in use.
    options[OPT_INFO] = 1;
    EXPECT_EQ(run("#setvar oobmem=100000"), "#setvar: oobmem=100000 (0 in use)\n");
    EXPECT_EQ(oob_memory_budget, 100000);
    // 65535 is just below the accepted floor. Each refused value prints the range and leaves the
    // budget at 100000.
    for (const char *bad : {"#setvar oobmem=65535", "#setvar oobmem=0", "#setvar oobmem=-1"}) {
        EXPECT_EQ(run(bad), "#setvar: oobmem must be from 65536 to 2147483647 bytes\n") << bad;
        EXPECT_EQ(oob_memory_budget, 100000) << bad;
    }
    // Resetting the handlers returns the budget to OOB_MEMORY_DEFAULT.
    oob_handlers_reset();
    EXPECT_EQ(oob_memory_budget, OOB_MEMORY_DEFAULT);
}

TEST_F(Misc, TimeAndVersion)
{
    // Day name, two spaces, day, month, year, two spaces, then the time of day.
    std::string time = run("#time");
    EXPECT_TRUE(std::regex_match(time, std::regex("#current time is [A-Z][a-z]{2},  \\d\\d [A-Z][a-z]{2} \\d{4}  "
                                                  "\\d\\d:\\d\\d:\\d\\d\n")))
        << time;
    std::string ver = run("#ver");
    EXPECT_EQ(ver.substr(0, 27), "Brackle (wendle core 1.2.23");
    EXPECT_NE(ver.find(")\nOptions: tls, regexp (pcreposix),"), std::string::npos) << ver;
    EXPECT_EQ(ver.back(), '\n');
}

TEST_F(Misc, QuoteSendsTypedLinesUnparsed)
{
    // The output from connecting is dropped so the next typed line's echo check starts clean.
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    EXPECT_EQ(typed("#quote"), "#verbatim mode.\n");
    EXPECT_TRUE(verbatim_mode);
    // In verbatim mode the line goes out as typed, without splitting on ";" or treating braces.
    // core_tick flushes it, and 12 is the byte length of "say a;b {c}\n".
    typed("say a;b {c}");
    core_tick();
    EXPECT_EQ(server.wait_for(12), "say a;b {c}\n");
    // "#quote on" while already verbatim keeps verbatim. The commands are still recognised in
    // verbatim mode.
    EXPECT_EQ(typed("#quote on"), "#verbatim mode.\n");
    EXPECT_EQ(typed("#quote off"), "#normal mode.\n");
    EXPECT_FALSE(verbatim_mode);
    // Back in normal mode, ";" splits the line in two, so the total reaches 16 bytes.
    typed("x;y");
    core_tick();
    EXPECT_EQ(server.wait_for(16), "say a;b {c}\nx\ny\n");
}

TEST_F(Misc, PrefixStartsEveryInputLine)
{
    // The prefix keeps its trailing space and is placed into the input line at once.
    EXPECT_EQ(typed("#prefix say "), "#prefix set.\n");
    EXPECT_EQ(CoreHarness::input_lines.back(), "say ");
    // After the next typed line, the input line comes back holding the prefix.
    typed("#qui");
    EXPECT_EQ(CoreHarness::input_lines.back(), "say ");
    EXPECT_EQ(typed("#prefix"), "#prefix cleared.\n");
    EXPECT_EQ(CoreHarness::input_lines.back(), "");
}

TEST_F(Misc, DelimModes)
{
    // The bare #delim shows the mode name and its characters. The space is always among them. "p",
    // "c" and "norm" abbreviate the modes. "\;" gives a literal ";", which would otherwise end the
    // command. Unknown words print the usage and keep the mode.
    struct {
        const char *command;
        const char *printed;
        int mode;
    } cases[] = {
        {"#delim", "#delim: \"normal\" ( ;)\n", DELIM_NORMAL},
        {"#delim p", "", DELIM_PROGRAM},
        {"#delim", "#delim: \"program\" ( <>!=(),;\"'{}[]+-/*%)\n", DELIM_PROGRAM},
        {"#delim custom ,.", "", DELIM_CUSTOM},
        {"#delim", "#delim: \"custom\" ( ,.)\n", DELIM_CUSTOM},
        {"#delim c :\\;", "", DELIM_CUSTOM},
        {"#delim", "#delim: \"custom\" ( :;)\n", DELIM_CUSTOM},
        {"#delim xyz", "#delim [normal|program|{custom <chars>}\n", DELIM_CUSTOM},
        {"#delim normalx", "#delim [normal|program|{custom <chars>}\n", DELIM_CUSTOM},
        {"#delim norm", "", DELIM_NORMAL},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.command), c.printed) << c.command;
        EXPECT_EQ(delim_mode, c.mode) << c.command;
    }
}

// Same fixture, plus a loopback server connected before each test, with the connection messages
// dropped.
struct MiscConnected : Misc {
    LoopbackServer server;
    void SetUp() override
    {
        Misc::SetUp();
        ASSERT_TRUE(connect_core_to(server));
        CoreHarness::take_output();
    }
};

TEST_F(MiscConnected, HistoryReRunsAndLists)
{
    typed("look");
    typed("north");
    // Counting back from the newest entry when the command runs, 1 is north and 2 is look. The
    // #history command is stored afterwards, and the line it re-runs is not stored.
    EXPECT_EQ(typed("#history 2"), "[look]\n");
    core_tick();
    EXPECT_EQ(server.wait_for(16), "look\nnorth\nlook\n");
    EXPECT_EQ(typed("#history -3"), "# 3: look\n# 2: north\n# 1: #history 2\n");
    std::string listed = typed("#history");
    EXPECT_NE(listed.find("# 4: look\n# 3: north\n# 2: #history 2\n# 1: #history -3\n"), std::string::npos)
        << listed;
    // A number past the stored entries prints nothing.
    EXPECT_EQ(typed("#history 3000"), "");
    EXPECT_EQ(typed("#history (\"x\")"), "#history: #error: numeric value expected.\n");
    // 2 + 4 is 6. Counting back: ("x"), 3000, bare #history, -3, #history 2, then north. A command
    // that printed an error is still stored.
    EXPECT_EQ(typed("#history (2 + 4)"), "[north]\n");
}

TEST_F(MiscConnected, HistoryRecursionStopsWithErrorTwentyTwo)
{
    // Stored directly, so typing "#history 1" re-runs itself until the depth limit stops it.
    core_history_add("#history 1");
    EXPECT_EQ(typed("#history 1"), "#error: #history recursion too deep.\n");
    core_tick();
    // The pump gives any stray line time to arrive; none must.
    pump_for(20);
    EXPECT_EQ(server.received(), "");
}

TEST_F(MiscConnected, RequestPromptAndEditor)
{
    // The info message repeats the request text, and the same 9 bytes reach the server.
    EXPECT_EQ(run("#request prompt"), "#request prompt: ~$#EP2\nG\n done!\n");
    core_tick();
    EXPECT_EQ(server.wait_for(9), "~$#EP2\nG\n");
    EXPECT_TRUE(conn_row(default_conn)->flags & CONN_FLAG_PROMPT_REQUESTED);
    // "ed" abbreviates editor. #identify with arguments gives the same editor message.
    EXPECT_EQ(run("#request ed"), "#request editor: remote editing is not supported.\n");
    EXPECT_EQ(run("#identify start end"), "#request editor: remote editing is not supported.\n");
    options[OPT_INFO] = 0;
    // With info off the request goes out silently, so the server holds two copies, 18 bytes.
    run("#request a");
    core_tick();
    EXPECT_EQ(server.wait_for(18), "~$#EP2\nG\n~$#EP2\nG\n");
}

TEST_F(Misc, RequestWithoutConnection)
{
    EXPECT_EQ(run("#request prompt"), "#not connected to a MUD!\n");
    EXPECT_EQ(run("#identify"), "#not connected to a MUD!\n");
}

TEST_F(Misc, SmallCommands)
{
    // With the harness's callbacks, "#!" returns the command's output within run, copied as is
    // with no newline added. Without a space, the rest of the word is still the command.
    struct {
        const char *command;
        const char *printed;
    } cases[] = {
        {"#edit", "#no active editors.\n"},
        {"#cancel 3", "#no editing sessions to cancel.\n"},
        {"#beep", "\a"},
        {"#!", "#that's easy.\n"},
        {"#! echo hello && echo world", "hello\nworld\n"},
        {"#! printf 'no newline'", "no newline"},
        {"#!echo joined", "joined\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.command), c.printed) << c.command;
    // With info off, the bare "#!" prints nothing.
    options[OPT_INFO] = 0;
    EXPECT_EQ(run("#!"), "");
}

}  // namespace

namespace {

// #net counts what went both ways; #cpu reports the processor time.
TEST_F(MiscConnected, NetAndCpuStatistics)
{
    // ASSERT_TRUE inside the lambda returns from the lambda, not the test, which is why the lambda
    // returns void.
    auto counts = [this](long *received, long *sent) {
        std::smatch m;
        std::string out = run("#net");
        ASSERT_TRUE(std::regex_match(out, m, std::regex("#received from host: (\\d+) chars, sent to host: (\\d+) chars\\.\n")))
            << out;
        *received = std::stol(m[1]);
        *sent = std::stol(m[2]);
    };
    long received0, sent0, received1, sent1;
    counts(&received0, &sent0);
    typed("look");
    core_tick();
    server.wait_for(5);
    server.send("A hall.\n");
    // Waiting until the text is shown ensures the incoming bytes have been counted.
    ASSERT_TRUE(pump_until([] { return CoreHarness::take_output().find("A hall.") != std::string::npos; }));
    counts(&received1, &sent1);
    // "look\n" is 5 bytes sent, and "A hall.\n" is 8 bytes received.
    EXPECT_EQ(sent1 - sent0, 5);
    EXPECT_EQ(received1 - received0, 8);
    // Seconds with three decimals and a percentage with two.
    std::string cpu = run("#cpu");
    EXPECT_TRUE(std::regex_match(cpu, std::regex("#CPU time used: \\d+\\.\\d{3} sec\\. \\(\\d+\\.\\d{2}%\\)\n"))) << cpu;
}

}  // namespace

namespace {

// #! with an event loop: the core hands the command's output pipe to the
// socket-watch slot and reads it when told it is readable, as the window's
// loop does. A fifo the test writes to holds the command back where needed.
std::map<int, int> shell_watches;  // handle -> pipe

// Records the window's socket-watch calls. A zero mask or a negative descriptor ends the watch for
// that handle; anything else maps the handle to its pipe. The last argument is ignored.
void record_watch(int handle, int fd, int mask, int)
{
    if (mask == 0 || fd < 0)
        shell_watches.erase(handle);
    else
        shell_watches[handle] = fd;
}

// The fixture swaps the callback table for a copy whose watch_socket records watches. It also
// makes a private folder holding a fifo, which commands read to wait until open_gate writes to it.
struct ShellJobs : ::testing::Test {
    const CoreCallbacks *saved = nullptr;
    CoreCallbacks with_watches{};
    std::string fifo;

    void SetUp() override
    {
        CoreHarness::reset();
        // Copying the table keeps every other slot as the harness set it. The saved pointer goes
        // back in TearDown.
        saved = callbacks;
        with_watches = *callbacks;
        with_watches.watch_socket = record_watch;
        callbacks = &with_watches;
        shell_watches.clear();
        // mkdtemp rewrites the XXXXXX in place, so folder then holds the real name.
        char folder[] = "/tmp/brackle-shell-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fifo = std::string(folder) + "/gate";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        core_tick();  // whatever an earlier test left queued
        CoreHarness::take_output();
    }
    void TearDown() override
    {
        // The fixture waits up to 10 s until no command is running and shell_reap has nothing left
        // to collect, so no child carries into the next test.
        pump_until_true([] { return shell_running() == 0 && shell_reap() < 0; }, 10000);
        callbacks = saved;
        unlink(fifo.c_str());
        // The fifo is unlinked first, because rmdir removes only an empty folder.
        rmdir(fifo.substr(0, fifo.rfind('/')).c_str());
        CoreHarness::reset();
    }

    // The loop: read every watched pipe that has something, then a round.
    static void pump_once()
    {
        // A copy is iterated because core_read_connection can end a watch, which erases entries
        // from shell_watches.
        std::map<int, int> now = shell_watches;
        for (auto &w : now) {
            // A zero timeout tests readability without blocking, so only pipes with data are read.
            pollfd p = {w.second, POLLIN, 0};
            if (poll(&p, 1, 0) > 0)
                core_read_connection(w.first);
        }
        core_tick();
    }
    static bool pump_until_true(const std::function<bool()> &done, int timeout_ms = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pump_once();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Lets the commands waiting on the fifo go on.
    void open_gate()
    {
        // Opening a fifo for writing blocks until a reader has it open, so "go" reaches the
        // waiting command.
        int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "go\n", 3), 3);
        close(fd);
    }
};

TEST_F(ShellJobs, OutputIsCopiedAsItComesAndTheWatchEndsWithIt)
{
    // (";" would end the command: "&&" joins shell commands)
    core_run_command(("#!echo first && cat " + fifo + " && echo second").c_str());
    // The watch handle is at or above SHELL_HANDLE_BASE.
    ASSERT_EQ(shell_watches.size(), 1u);  // the command runs on; the core did not wait for it
    EXPECT_GE(shell_watches.begin()->first, (int)SHELL_HANDLE_BASE);
    std::string seen;
    // Output is accumulated; only "first" can be there while cat waits on the fifo.
    ASSERT_TRUE(pump_until_true([&] { return (seen += CoreHarness::take_output()).find("first\n") != std::string::npos; }));
    EXPECT_EQ(seen, "first\n");
    EXPECT_EQ(shell_running(), 1);
    open_gate();
    // The watch ends once the pipe reaches end of file, after the last output was copied.
    ASSERT_TRUE(pump_until_true([&] {
        seen += CoreHarness::take_output();
        return shell_watches.empty();
    }));
    EXPECT_EQ(seen, "first\ngo\nsecond\n");
    EXPECT_TRUE(pump_until_true([] { return shell_reap() < 0; }));
}

// A command that closes its output and runs on is collected once it ends;
// meanwhile the core asks to be called back to look again.
TEST_F(ShellJobs, ACommandThatClosesItsOutputEarlyIsCollectedLater)
{
    // "exec >&-" closes the command's output, so the pipe ends while the shell still waits on the
    // fifo.
    core_run_command(("#!echo bye && exec >&- && read x < " + fifo).c_str());
    ASSERT_TRUE(pump_until_true([] { return shell_watches.empty(); }));
    EXPECT_EQ(CoreHarness::take_output(), "bye\n");
    // A nonnegative value while the ended pipe's process is still uncollected.
    EXPECT_GE(shell_reap(), 0);
    // The returned wait of at most 100 ms asks the loop to call back and look again.
    int wait_ms = core_tick();
    EXPECT_GE(wait_ms, 0);
    EXPECT_LE(wait_ms, 100);
    open_gate();
    EXPECT_TRUE(pump_until_true([] { return shell_reap() < 0; }));
}

TEST_F(ShellJobs, TooManyAtOnceAreRefusedWithAMessage)
{
    // Each command blocks reading the fifo and prints nothing on start.
    for (int i = 0; i < SHELL_JOBS_MAX; i++)
        core_run_command(("#!read x < " + fifo).c_str());
    EXPECT_EQ(CoreHarness::take_output(), "");
    EXPECT_EQ(shell_running(), (int)SHELL_JOBS_MAX);
    core_run_command("#!echo one too many");
    EXPECT_EQ(CoreHarness::take_output(),
              "#!: 16 shell commands are still running; try again when one has ended.\n");
    // Every reader has the fifo open once the writer's open returns... or
    // is still on its way: keep the gate open until all have ended.
    int fd = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::string lines;
    for (int i = 0; i < SHELL_JOBS_MAX; i++)
        lines += "go\n";
    // Opening read-write does not wait for a reader on Linux. Keeping this end open until all have
    // ended lets late readers still find their line, one per reader.
    ASSERT_EQ(write(fd, lines.data(), lines.size()), (ssize_t)lines.size());
    EXPECT_TRUE(pump_until_true([] { return shell_running() == 0; }, 10000));
    close(fd);
}

}  // namespace
