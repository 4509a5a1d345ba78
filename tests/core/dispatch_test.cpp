// Typed lines against what the core prints and what a loopback MUD receives.
#include <gtest/gtest.h>

#include <string>

#include "core/run/commands.h"
#include "core/session/conn.h"
#include "core/core.h"
#include "core/run/dispatch.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

// Each test starts from a freshly reset core with no connection.
struct Dispatch : ::testing::Test {
    void SetUp() override { CoreHarness::reset(); }
};

struct DispatchConnected : ::testing::Test {
    LoopbackServer server;
    void SetUp() override
    {
        // The output printed while connecting is taken and thrown away, so each test sees only its
        // own output.
        CoreHarness::reset();
        ASSERT_TRUE(connect_core_to(server));
        CoreHarness::take_output();
    }
    // Runs typed lines and returns what the server got.
    std::string sent_by(const char *line, size_t expect)
    {
        // The server's text builds up over the whole test, so callers pass the total byte count
        // they expect, not the size of this line alone.
        core_enter_line(line);
        core_tick();
        return server.wait_for(expect);
    }
};

TEST_F(DispatchConnected, TypedLinesReachTheServer)
{
    struct {
        const char *typed;
        const char *sent;
    } cases[] = {
        {"look;north", "look\nnorth\n"},
        {"say a\\;b", "say a;b\n"},
        {"{look;north}", "look\nnorth\n"},
        {"#3 get coin", "get coin\nget coin\nget coin\n"},
        {"#3 {n;e}", "n\ne\nn\ne\nn\ne\n"},
        {"", "\n"},
        {";", "\n"},
        {"##main look", "look\n"},
        {"say \xff!", "say \xff\xff!\n"},
    };
    // The expected text accumulates case by case because wait_for returns everything the server
    // has received so far.
    std::string total;
    for (auto &c : cases) {
        // An empty line and a lone ';' each send one empty line. The 0xff byte reaches the server
        // doubled, as telnet requires for its IAC byte.
        total += c.sent;
        EXPECT_EQ(sent_by(c.typed, total.size()), total) << "typed: " << c.typed;
    }
}

TEST_F(DispatchConnected, TypedLinesAreEchoedOnceNotPerInstruction)
{
    // The typed line is echoed once with the colour-reset sequence, and its separate instructions
    // are not shown in brackets.
    core_enter_line("look;north");
    core_tick();
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("look;north\033[0m\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[look]"), std::string::npos) << out;
}

TEST_F(DispatchConnected, RunCommandCutsAt4095Bytes)
{
    // 5000 bytes is far past the cut: "say " (4 bytes) plus 4091 x's makes 4095, and the newline
    // brings it to the 4096 awaited.
    std::string line = "say " + std::string(5000, 'x');
    core_run_command(line.c_str());
    core_tick();
    std::string got = server.wait_for(4096);
    EXPECT_EQ(got, "say " + std::string(4091, 'x') + "\n");
}

// Repeat counts and #do share one bound, and repeats nested in repeats
// share it too: their counts multiplied stay within it. A count above it
// prints its message, runs nothing and stops the rest of the line.
TEST_F(DispatchConnected, RepeatCountsHaveABound)
{
    struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"#99999999999 look;north", "#repeat count 99999999999 is too large (at most 10000)\n"},
        {"#10001 look", "#repeat count 10001 is too large (at most 10000)\n"},
        {"#100 #101 look", "#repeat count 101 is too large (at most 100)\n"},
        {"#do (10001) look", "#do: repeat count 10001 is too large (at most 10000)\n"},
        {"#do (2147483647) look", "#do: repeat count 2147483647 is too large (at most 10000)\n"},
        {"#5 #do (2001) look", "#do: repeat count 2001 is too large (at most 2000)\n"},
        {"#do (5000) #3 look", "#repeat count 3 is too large (at most 2)\n"},
    };
    for (auto &c : cases) {
        core_run_command(c.line);
        EXPECT_EQ(CoreHarness::take_output(), c.printed) << c.line;
        EXPECT_EQ(core_error, ERR_OUT_OF_RANGE) << c.line;
    }
    // Each refusal returned the share it had taken, so the room is full again.
    EXPECT_EQ(repeat_room(), REPEAT_MAX) << "every refused repeat gave its share back";
    core_tick();
    // The server waits briefly and must have received nothing from the refused lines.
    pump_for(50);
    EXPECT_EQ(server.received(), "");
    // the bound itself runs, also when split between nested repeats
    core_run_command("#100 #do (100) x");
    std::string all;
    for (int i = 0; i < REPEAT_MAX; i++)
        all += "x\n";
    core_tick();
    EXPECT_EQ(server.wait_for(all.size()), all);
}

TEST_F(DispatchConnected, ConnectionPrefixChangesTheDefault)
{
    LoopbackServer other;
    // The newest connection, "two", becomes the default.
    ASSERT_TRUE(connect_core_to(other, "two"));
    EXPECT_EQ(std::string(core_default_connection_name()), "two");
    // A prefix followed by text sends to that connection once and leaves the default alone.
    core_enter_line("##main hello");
    core_tick();
    EXPECT_EQ(server.wait_for(6), "hello\n");
    EXPECT_EQ(std::string(core_default_connection_name()), "two");
    // A prefix alone switches the default, so the following "again" goes to main.
    core_enter_line("##main");
    core_enter_line("again");
    core_tick();
    EXPECT_EQ(server.wait_for(12), "hello\nagain\n");
    EXPECT_EQ(other.received(), "");
}

TEST_F(Dispatch, MessagesOfTheDispatcher)
{
    struct {
        const char *typed;
        const char *printed;
    } cases[] = {
        {"{look", "#error: missing right parenthesis.\n"},
        {"#zz", "#unknown wendle command \"zz\"\n"},
        {"#0 x", "#unknown wendle command \"0\"\n"},
        {"#q", "#you have to write '#quit' - no less, to quit!\n"},
        {"#qui", "#you have to write '#quit' - no less, to quit!\n"},
        {"#quit now", "#quit: spurious argument?\n"},
        {"##nosuch x", "#no connection named \"nosuch\"\n"},
        {"#4294967295 x", "#repeat count 4294967295 is too large (at most 10000)\n"},
        {"#", ""},
    };
    for (auto &c : cases) {
        core_enter_line(c.typed);
        std::string out = CoreHarness::take_output();
        // the echo of the typed line comes first
        std::string echo = std::string(c.typed) + "\033[0m\n";
        ASSERT_EQ(out.substr(0, echo.size()), echo) << c.typed;
        EXPECT_EQ(out.substr(echo.size()), c.printed) << c.typed;
    }
    // None of the lines, including "#quit now", called the exit slot.
    EXPECT_EQ(CoreHarness::exit_status, -1);
}

TEST_F(Dispatch, UnknownConnectionSetsErrorNine)
{
    core_run_command("##nosuch x");
    // Checks only that the unknown connection sets core_error to ERR_OUT_OF_RANGE.
    EXPECT_EQ(core_error, ERR_OUT_OF_RANGE);
}

TEST_F(Dispatch, DebugOptionShowsEachInstruction)
{
    // With this option set, each instruction is printed with "#parsing:" before it runs.
    options[OPT_DEBUG] = 1;
    core_run_command("#zz;#qui");
    std::string out = CoreHarness::take_output();
    EXPECT_EQ(out,
              "#parsing: #zz\n#unknown wendle command \"zz\"\n#parsing: #qui\n"
              "#you have to write '#quit' - no less, to quit!\n");
}

TEST_F(Dispatch, SendingWithoutConnectionSaysHowToConnect)
{
    core_enter_line("look");
    core_tick();
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#no open connections. Use '#connect main <address> <port>' to open a connection.\n"),
              std::string::npos)
        << out;
}

TEST_F(Dispatch, ErrorStopsTheRestOfTheLine)
{
    // Only the brace error is printed: nothing after it runs, so the #qui message never appears.
    core_run_command("{oops;#qui");
    std::string out = CoreHarness::take_output();
    EXPECT_EQ(out, "#error: missing right parenthesis.\n");
}

TEST(CommandList, SortedByBytesAndFoundByPrefix)
{
    CoreHarness::start();
    // The list is kept in strcmp order, so the empty name and punctuation come before digits and
    // letters.
    const char *expected_order[] = {"", "!", "17", "act", "action", "add", "addstatic", "alias", "at"};
    CommandEntry *e = command_list;
    for (const char *name : expected_order) {
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, name);
        e = e->next;
    }
    int count = 0;
    const char *previous = nullptr;
    // Each name must sort strictly after the one before it, which also rules out duplicates, and
    // each help text must contain a tab.
    for (CommandEntry *c = command_list; c; c = c->next, count++) {
        if (previous) {
            EXPECT_LT(strcmp(previous, c->name), 0);
        }
        previous = c->name;
        EXPECT_NE(strchr(c->help, '\t'), nullptr) << c->name;
    }
    EXPECT_EQ(count, 79);  // with #gauge, #gmcp, #msdp, #mssp and #tts
    // Byte order puts capitals before lower case, so "rebindALL" sorts before "rebindall".
    EXPECT_LT(strcmp("rebind", "rebindALL"), 0);
    EXPECT_LT(strcmp("rebindALL", "rebindall"), 0);
    // A lookup by prefix returns the first entry in list order that starts with it, so "q" finds
    // "qui". The full name "quit" finds its own entry.
    EXPECT_STREQ(command_lookup("q")->name, "qui");
    EXPECT_STREQ(command_lookup("quit")->name, "quit");
    EXPECT_EQ(command_lookup("zz"), nullptr);
    EXPECT_STREQ(command_find_exact("17")->help, "commands\trepeat commands, e.g. #3 get coin");
}

TEST(CommandList, RefusesADuplicate)
{
    CoreHarness::reset();
    // The entry is refused because of its name alone; its other fields do not matter.
    CommandEntry dup = {nullptr, "quit", "\tdup", nullptr, nullptr};
    EXPECT_EQ(add_command(&dup), -1);
    EXPECT_EQ(CoreHarness::take_output(), "#error quit is already defined\n");
}

TEST(ParameterFrames, NinetyNineDeepThenOverflow)
{
    CoreHarness::reset();
    // Ninety-nine frames fit, and the hundredth push fails.
    for (int i = 0; i < 99; i++)
        ASSERT_EQ(push_parameters(), 0) << i;
    EXPECT_EQ(param_depth, 99);
    EXPECT_EQ(push_parameters(), -1);
    EXPECT_EQ(core_error, ERR_STACK_OVERFLOW);
    // The overflow leaves the depth at 0, so the pop that follows has nothing to take and reports
    // underflow.
    EXPECT_EQ(param_depth, 0);
    // core_error is cleared by hand here because this test has no fixture to reset it.
    core_error = 0;
    EXPECT_EQ(pop_parameters(), -1);
    EXPECT_EQ(core_error, ERR_STACK_UNDERFLOW);
    core_error = 0;
}

}  // namespace

namespace {

// Substitution of variables inside alias bodies, as the server sees it.
TEST_F(DispatchConnected, VariablesAreSubstitutedLateInAliasBodies)
{
    core_run_command("#var @hp=45");
    core_run_command("#var @x=5");
    // "$x" is declared without a value, unlike the numeric "@x" set to 5.
    core_run_command("#var $x");  // a text variable that never got a value
    core_run_command("#var $who=orc");
    struct {
        const char *alias;
        const char *sent;
    } cases[] = {
        {"#alias t=say $hp", "say 45\n"},
        {"#alias t=say \\$hp", "say $hp\n"},
        {"#alias t=say $x", "say 5\n"},
        {"#alias t=say ${x}", "say \n"},
        {"#alias t=say @{hp} ${who}", "say 45 orc\n"},
        {"#alias t=say ${ -1 }|@{-1}", "say |0\n"},
        {"#alias t=say #{@hp+1}", "say 46\n"},
        {"#alias t=kill $who", "kill orc\n"},
        {"#alias t=say $nosuch", "say $nosuch\n"},
        {"#alias t=say a$who", "say a$who\n"},
    };
    std::string total;
    for (auto &c : cases) {
        core_run_command(c.alias);
        total += c.sent;
        EXPECT_EQ(sent_by("t", total.size()), total) << c.alias;
    }
    // Inside #print's parentheses the evaluator receives the variable itself, so the result
    // printed on a line of its own is "orc".
    core_run_command("#alias t=#print ($who)");
    CoreHarness::take_output();
    core_enter_line("t");
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("\norc\n"), std::string::npos) << out;  // the evaluator got $who itself
    // The alias and variables are emptied again once the checks are done.
    core_run_command("#alias t=");
    core_run_command("#var @hp=");
    core_run_command("#var @x=");
    core_run_command("#var $x=");
    core_run_command("#var $who=");
}

TEST_F(DispatchConnected, MissingBraceOfAnExpressionFormStopsTheLine)
{
    // The alias body lacks the closing brace of its #{ } expression.
    core_run_command("#alias t=say #{1+1");
    CoreHarness::take_output();
    core_enter_line("t");
    core_tick();
    std::string out = CoreHarness::take_output();
    // The error carries the form's "#{}:" prefix, and the whole line stops, so nothing reaches the
    // server.
    EXPECT_NE(out.find("#{}: #error: missing right parenthesis.\n"), std::string::npos) << out;
    pump_for(50);
    EXPECT_EQ(server.received(), "");
    core_run_command("#alias t=");
}

}  // namespace
