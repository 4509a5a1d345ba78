// Timers: #in, #at and #stop, their messages, and firing inside core_tick
// in due order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <time.h>

#include "core/core.h"
#include "core/base/state.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"
#include "core_harness.h"

namespace {

// Runs one command line through the core and returns the text the harness collected for the
// screen, so each check sees what that command printed.
std::string run(const std::string &line)
{
    core_run_command(line.c_str());
    return CoreHarness::take_output();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The "#at (hh:mm:ss) #in (" head of a show line, for a timer due in ms.
std::string clock_of(long long due_ms, const char *format)
{
    // The due time arrives in milliseconds and is formatted in local time, the zone the show lines
    // use; callers pass "%H:%M:%S" for messages and "%H%M%S" for the input-line form.
    time_t seconds = (time_t)(due_ms / 1000);
    struct tm tm;
    localtime_r(&seconds, &tm);
    char text[32];
    strftime(text, sizeof text, format, &tm);
    return text;
}

struct Timers : ::testing::Test {
    // Each test starts from a reset core, so timers and variables from an earlier test are never
    // fired or listed here.
    void SetUp() override { CoreHarness::reset(); }
};

TEST_F(Timers, NothingPendingMeansNoWakeUp)
{
    // With no active timer the tick asks for no wake-up and returns -1 instead of a delay in
    // milliseconds.
    EXPECT_EQ(core_tick(), -1);
    EXPECT_EQ(run("#in"), "#no delay labels are defined.\n");
    EXPECT_EQ(run("#at"), "#no delay labels are defined.\n");
}

TEST_F(Timers, CreatingPrintsTheShowLine)
{
    // Two clock readings bracket the command, so the shown second may match either reading plus
    // 250; this covers a creation that straddles a second boundary.
    long long before = clock_now_ms();
    std::string out = run("#in x (250) say hi");
    long long after = clock_now_ms();
    std::string head = "#new #at (";
    ASSERT_EQ(out.substr(0, head.size()), head) << out;
    std::string tail = ") #in (250) \"x\" say hi\n";
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    // The message starts with "#new #at (" (10 bytes), so the 8 bytes after it are the hh:mm:ss
    // due time.
    std::string due = out.substr(head.size(), 8);
    EXPECT_TRUE(due == clock_of(before + 250, "%H:%M:%S") || due == clock_of(after + 250, "%H:%M:%S")) << out;
    // The tick returns the milliseconds until the only timer is due: at most 250, at least 1, and
    // no less than what is left after the time already spent.
    int wait = core_tick();
    long long elapsed = clock_now_ms() - before;  // a loaded machine may be slow to get here
    EXPECT_GE(wait, 250 - elapsed - 1);
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 250);
    std::string listed = run("#in");
    // 39 is the length of the singular header. The listed line then repeats the creation message
    // without its 5-byte "#new " prefix: "#at (" is 5 bytes, the time 8 and ") #in" 5, 18 in all.
    EXPECT_EQ(listed.substr(0, 39 + 10 + 8), "#the following delay label is defined:\n" + out.substr(5, 18)) << listed;
    EXPECT_EQ(listed.substr(listed.size() - 11), "\"x\" say hi\n");
}

TEST_F(Timers, FiringRunsTheCommandOnceInsideTheTick)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    run("#in x (40) say hi");
    EXPECT_EQ(server.received(), "");
    sleep_ms(60);
    // Being due is not enough: timers fire only when core_tick runs.
    EXPECT_EQ(server.received(), "");  // nothing happens between ticks
    // Firing the only timer leaves nothing active, so the tick returns -1. The fired timer is
    // still listed, with a negative time left.
    EXPECT_EQ(core_tick(), -1);
    // The 7 bytes are "say hi\n".
    EXPECT_EQ(server.wait_for(7), "say hi\n");
    EXPECT_EQ(CoreHarness::take_output(), "#now [say hi]\n[say hi]\n");
    std::string listed = run("#in");
    EXPECT_EQ(listed.substr(0, 39), "#the following delay label is defined:\n");
    EXPECT_NE(listed.find(") #in (-"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"x\" say hi\n"), std::string::npos) << listed;
    // More pumping sends nothing new, so the timer fired only once.
    pump_for(30);
    EXPECT_EQ(server.received(), "say hi\n");
}

TEST_F(Timers, CommandsAreOneInstruction)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    // Turning off info messages keeps the "#new" lines out of the output.
    options[OPT_INFO] = 0;
    core_enter_line("#in a (30) {say a;say b}");
    // Without braces the timer keeps only "say c". "say d" is a separate instruction that is sent
    // at once, which is why it reaches the server first.
    core_enter_line("#in c (35) say c;say d");
    core_tick();
    EXPECT_EQ(server.wait_for(6), "say d\n");
    sleep_ms(45);
    core_tick();
    // After 45 ms both timers are due and fire in due order, a (30 ms) before c (35 ms): four
    // 6-byte lines, 24 bytes in all.
    EXPECT_EQ(server.wait_for(24), "say d\nsay a\nsay b\nsay c\n");
}

TEST_F(Timers, ChangingDeletingAndTheirMessages)
{
    run("#in x (1000) say hi");
    struct {
        const char *typed;
        const char *starts;
        const char *ends;
    } cases[] = {
        {"#in x (2000)", "#changed #at (", ") #in (2000) \"x\" say hi\n"},
        {"#in x (3000) say ho", "#changed #at (", ") #in (3000) \"x\" say ho\n"},
        {"#in x (-5)", "#changed #at (", ") #in (-5) \"x\" say ho\n"},
        {"#in x (0)", "#deleting delay label: x say ho\n", ""},
        {"#in y (0) cmd", "#unknown delay label, cannot delete: \"y\"\n", ""},
        {"#in y (500)", "#cannot create delay label without a command.\n", ""},
        {"#in y", "#unknown delay label, cannot show: \"y\"\n", ""},
        {"#in y 500", "#in: #error: missing left parenthesis.\n", ""},
        {"#in y (\"a\") x", "#in: #error: numeric value expected.\n", ""},
        {"#in y (5 x", "#in: #error: operator expected.\n", ""},
        {"#in y (5", "#in: #error: missing right parenthesis.\n", ""},
        {"#in y (-1) x", "#new #at (", ") #in (-1) \"y\" x\n"},
    };
    // A case with an empty ending must print exactly its start. Otherwise only the head and the
    // tail are checked, because the due time between them varies.
    for (auto &c : cases) {
        std::string out = run(c.typed);
        EXPECT_EQ(out.substr(0, strlen(c.starts)), c.starts) << c.typed;
        size_t tail = strlen(c.ends);
        if (tail) {
            ASSERT_GE(out.size(), tail) << c.typed;
            EXPECT_EQ(out.substr(out.size() - tail), c.ends) << c.typed;
        } else {
            EXPECT_EQ(out, c.starts) << c.typed;
        }
    }
    EXPECT_EQ(timer_find("x"), nullptr);
    // The zero delay deleted x. y was created with -1 and went straight to the disabled list, so
    // nothing is active.
    EXPECT_EQ(timer_active_list(), nullptr);  // a negative delay creates it disabled
    ASSERT_NE(timer_disabled_list(), nullptr);
    EXPECT_STREQ(timer_disabled_list()->label, "y");
}

TEST_F(Timers, ReArmingAFiredTimerKeepsItsCommand)
{
    options[OPT_INFO] = 0;
    // #(@fired++) counts each firing in the number variable fired.
    run("#in x (10) #(@fired++)");
    sleep_ms(20);
    core_tick();
    long *fired = var_find_number("fired", 5);
    ASSERT_NE(fired, nullptr);
    EXPECT_EQ(*fired, 1);
    // Re-arming a fired timer with only a delay reuses the command it already had, so the count
    // goes from 1 to 2.
    run("#in x (10)");
    EXPECT_NE(timer_active_list(), nullptr);
    sleep_ms(20);
    core_tick();
    EXPECT_EQ(*fired, 2);
}

TEST_F(Timers, ShowingPutsTheTimerIntoTheInputLine)
{
    options[OPT_INFO] = 0;
    run("#in x (60000) say hi");
    // With info off, showing a timer writes its definition into next_input instead of printing it.
    // Clearing next_input first means the value read afterwards comes from this command.
    next_input[0] = 0;
    run("#in x");
    std::string shown = next_input;
    EXPECT_EQ(shown.substr(0, 7), "#in x (");
    EXPECT_EQ(shown.substr(shown.size() - 8), ") say hi");
    // The number after "#in x (" (7 bytes) is the time left, a little under 60000 ms.
    long ms = atol(shown.c_str() + 7);
    EXPECT_GT(ms, 59000);
    EXPECT_LE(ms, 60000);
    run("#at x");
    shown = next_input;
    Timer *t = timer_find("x");
    // t->due is divided by 1000 before clock_of, which takes milliseconds, and elsewhere due /
    // 1000 is compared with clock_now_ms, so due counts microseconds.
    EXPECT_EQ(shown, "#at x (" + clock_of(t->due / 1000, "%H%M%S") + ") say hi");
}

TEST_F(Timers, SameDueTimeFiresInReverseCreationOrder)
{
    options[OPT_INFO] = 0;
    // both created inside one tick share its clock reading
    run("#in maker (1) {#in a (20) #(@order=@order*10+1);#in b (20) #(@order=@order*10+2)}");
    sleep_ms(5);
    core_tick();
    ASSERT_NE(timer_find("a"), nullptr);
    EXPECT_EQ(timer_find("a")->due, timer_find("b")->due);
    sleep_ms(30);
    core_tick();
    long *order = var_find_number("order", 5);
    ASSERT_NE(order, nullptr);
    // Each firing multiplies order by 10 and adds 1 for a or 2 for b. If b fires first the result
    // is 2 and then 21; a first would give 12.
    EXPECT_EQ(*order, 21);
}

TEST_F(Timers, DueOrderAndTheTickWait)
{
    options[OPT_INFO] = 0;
    run("#in late (80) #(@seq=@seq*10+3)");
    run("#in early (20) #(@seq=@seq*10+1)");
    run("#in middle (50) #(@seq=@seq*10+2)");
    // The active list is kept in due order, so early heads it although it was created second.
    EXPECT_STREQ(timer_active_list()->label, "early");
    int wait = core_tick();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 20);
    sleep_ms(100);
    EXPECT_EQ(core_tick(), -1);
    // Firing in due order builds 1, then 12, then 123.
    EXPECT_EQ(*var_find_number("seq", 3), 123);
    // disabled ones are listed newest due first
    EXPECT_STREQ(timer_disabled_list()->label, "late");
}

TEST_F(Timers, StopDisablesEverything)
{
    run("#in a (10000) x");
    run("#in b (20000) y");
    CoreHarness::take_output();
    // #stop disables every timer rather than deleting it, so the listing below still shows both.
    EXPECT_EQ(run("#stop"), "#all delayed labels are now disabled.\n");
    EXPECT_EQ(timer_active_list(), nullptr);
    EXPECT_EQ(core_tick(), -1);
    std::string listed = run("#in");
    // 41 is the length of the plural header.
    EXPECT_EQ(listed.substr(0, 41), "#the following delay labels are defined:\n");
    EXPECT_NE(listed.find("\"a\" x\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"b\" y\n"), std::string::npos) << listed;
    // stopped just now: no time left on either
    for (size_t at = listed.find("#in ("); at != std::string::npos; at = listed.find("#in (", at + 1))
        EXPECT_LE(atol(listed.c_str() + at + 5), 0) << listed;
    options[OPT_INFO] = 0;
    // With info off, #stop prints nothing.
    EXPECT_EQ(run("#stop"), "");
}

TEST_F(Timers, AtComputesTheNextOccurrence)
{
    // Times are hhmmss: 235960 has 60 seconds and 246000 has hour 24, so both are out of range.
    EXPECT_EQ(run("#at z (235960) cmd"), "#at: #error: invalid time \"235960\"\n");
    EXPECT_EQ(core_error, ERR_OUT_OF_RANGE);
    EXPECT_EQ(run("#at z (246000) cmd"), "#at: #error: invalid time \"246000\"\n");
    EXPECT_EQ(run("#at z (\"x\") cmd"), "#at: #error: numeric value expected.\n");
    EXPECT_EQ(run("#at z 120000"), "#in: #error: missing left parenthesis.\n");
    EXPECT_EQ(run("#at z (120000"), "#at: #error: missing right parenthesis.\n");
    EXPECT_EQ(run("#at z (120000)"), "#cannot create delay label without a command.\n");

    options[OPT_INFO] = 0;
    long long now = clock_now_ms();
    // 120000 means 12:00:00 local time, due at its next occurrence within about a day.
    run("#at noon (120000) say lunch");
    Timer *t = timer_find("noon");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(clock_of(t->due / 1000, "%H:%M:%S"), "12:00:00");
    long long delay = t->due / 1000 - now;
    EXPECT_GT(delay, 0);
    EXPECT_LE(delay, 24LL * 3600 * 1000 + 3600 * 1000);  // a day, give or take a clock change

    // the current second counts as passed: a minute ago is tomorrow
    time_t seconds = (time_t)(clock_now_ms() / 1000) - 60;
    struct tm tm;
    localtime_r(&seconds, &tm);
    char hhmmss[16];
    strftime(hhmmss, sizeof hhmmss, "%H%M%S", &tm);
    run(std::string("#at past (") + hhmmss + ") x");
    // A minute ago has already passed today, so the timer is due tomorrow, more than 22 hours
    // away.
    long left = timer_remaining_ms(timer_find("past"));
    EXPECT_GT(left, 22L * 3600 * 1000);
    // an expression works as well as digits
    run("#at expr (12*10000) x");
    EXPECT_EQ(clock_of(timer_find("expr")->due / 1000, "%H:%M:%S"), "12:00:00");
}

TEST_F(Timers, ResetClearsBothLists)
{
    options[OPT_INFO] = 0;
    run("#in a (1000) x");
    run("#in b (-1) y");
    // Clearing removes both the active timer a and the disabled timer b.
    timer_clear();
    EXPECT_EQ(timer_active_list(), nullptr);
    EXPECT_EQ(timer_disabled_list(), nullptr);
    EXPECT_EQ(run("#in"), "#no delay labels are defined.\n");
}

}  // namespace
