// Speedwalks and the automap against what a loopback MUD receives.
#include <gtest/gtest.h>

#include <string>

#include "core/run/commands.h"
#include "core/core.h"
#include "core/run/speedwalk.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

struct Speedwalk : ::testing::Test {
    LoopbackServer server;
    size_t seen = 0;
    void SetUp() override
    {
        CoreHarness::reset();
        map_clear();
        ASSERT_TRUE(connect_core_to(server));
        CoreHarness::take_output();
    }
    void TearDown() override { map_clear(); }
    // Types a line and returns what the server got from it.
    std::string typed(const std::string &line, size_t expect)
    {
        // Enters the line, ticks once so the core sends it, and throws away what the core printed.
        // It then waits until the server's total reaches seen + expect and returns only that tail.
        // Example: once "n\n" has gone out, seen is 2, so typing "3n" with expect 3 waits for 5
        // bytes and returns "3n\n".
        core_enter_line(line.c_str());
        core_tick();
        CoreHarness::take_output();
        std::string all = server.wait_for(seen + expect);
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
    // Runs a command and returns what it printed.
    std::string run(const char *command)
    {
        // Unlike typed, nothing is awaited from the server, and seen is not advanced. Any moves a
        // command sends must be accounted for by hand, as the retrace test does.
        core_run_command(command);
        core_tick();
        return CoreHarness::take_output();
    }
};

// With the option off, only a lone direction letter counts as a move. "3n", "ne", "x" and "3" go
// out exactly as typed and are not recorded, so the map ends as "nu".
TEST_F(Speedwalk, OptionOffWalksOnlySingleLetters)
{
    struct {
        const char *line;
        const char *sent;
    } cases[] = {
        {"n", "n\n"},
        {"3n", "3n\n"},
        {"ne", "ne\n"},
        {"u", "u\n"},
        {"x", "x\n"},
        {"3", "3\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(typed(c.line, strlen(c.sent)), c.sent) << c.line;
    EXPECT_EQ(run("#map"), "#map: nu\n");
}

TEST_F(Speedwalk, OptionOnWalksGroups)
{
    // With the option on, "0n2d" sends only the two d moves because a zero count adds nothing.
    // "n3", "3nx" and "north" are not walks and go out unchanged. Recorded moves are shown as
    // counted runs of one letter, so the eight letters nnneedds read as 3n2e2ds.
    options[OPT_SPEEDWALK] = 1;
    struct {
        const char *line;
        const char *sent;
    } cases[] = {
        {"3n2e", "n\nn\nn\ne\ne\n"},
        {"0n2d", "d\nd\n"},
        {"s", "s\n"},
        {"n3", "n3\n"},
        {"3nx", "3nx\n"},
        {"north", "north\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(typed(c.line, strlen(c.sent)), c.sent) << c.line;
    EXPECT_EQ(run("#map"), "#map: 3n2e2ds\n");
    // A buffer of MAP_RING bytes holds the whole ring, so map_moves can hand back every recorded
    // letter.
    char moves[MAP_RING];
    EXPECT_EQ(map_moves(moves, sizeof moves), 8);
    EXPECT_STREQ(moves, "nnneedds");
}

TEST_F(Speedwalk, WalkingFromABodyEchoesTheGroups)
{
    // #speedwalk works with the option off and echoes each group in brackets as it walks.
    // Afterwards the option is back to 0.
    EXPECT_EQ(run("#speedwalk 3n2e"), "Executing speedwalk '3n2e'\n[3n] [2e] \n");
    EXPECT_EQ(server.wait_for(10), "n\nn\nn\ne\ne\n");
    EXPECT_EQ(options[OPT_SPEEDWALK], 0) << "the option gets its value back";
    EXPECT_EQ(run("#map"), "#map: 3n2e\n");
}

TEST_F(Speedwalk, InvalidSpeedwalkCommand)
{
    options[OPT_SPEEDWALK] = 1;
    // A bad walk prints an error and sends nothing. It records nothing and leaves the option as it
    // was.
    EXPECT_EQ(run("#speedwalk 3x"), "Executing speedwalk '3x'\nError executing speedwalk\n");
    EXPECT_EQ(options[OPT_SPEEDWALK], 1);
    EXPECT_EQ(run("#map"), "#map empty\n");
    // The pause gives any stray send time to reach the server before checking that nothing
    // arrived.
    pump_for(50);
    EXPECT_EQ(server.received(), "");
}

TEST_F(Speedwalk, RetraceSendsTheOppositesOfTheLastMoves)
{
    run("#speedwalk 3n2e");
    server.wait_for(10);
    // run does not advance seen, so the 10 bytes of "n\nn\nn\ne\ne\n" are skipped here by hand.
    seen = 10;
    // "#retrace 2" sends the opposites of the last two moves, e and e, as w w. It also drops them
    // from the map, leaving 3n.
    EXPECT_EQ(run("#retrace 2"), "[ww]\n");
    EXPECT_EQ(server.wait_for(14).substr(10), "w\nw\n");
    EXPECT_EQ(run("#map"), "#map: 3n\n");
    options[OPT_ECHO] = 0;
    // With echo off, a bare #retrace prints nothing and undoes every move left, here three n as
    // three s. A retrace on the empty map prints nothing.
    EXPECT_EQ(run("#retrace"), "");
    EXPECT_EQ(server.wait_for(20).substr(14), "s\ns\ns\n");
    EXPECT_EQ(run("#map"), "#map empty\n");
    EXPECT_EQ(run("#retrace"), "");
}

// "#map" with an argument changes only the record and prints nothing. "-2" drops the last two
// moves: 3n2eu loses u and one e, leaving 3ne. "-0" and a bare "-" both empty the map. The bad
// walk "3x" leaves the empty map empty.
TEST_F(Speedwalk, MapCommandRecordsAndForgetsWithoutSending)
{
    struct {
        const char *command;
        const char *map;
    } cases[] = {
        {"#map 3n2e", "#map: 3n2e\n"},
        {"#map u", "#map: 3n2eu\n"},
        {"#map -2", "#map: 3ne\n"},
        {"#map 2w", "#map: 3ne2w\n"},
        {"#map -0", "#map empty\n"},
        {"#map sd", "#map: sd\n"},
        {"#map -", "#map empty\n"},
        {"#map 3x", "#map empty\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.command), "") << c.command;
        EXPECT_EQ(run("#map"), c.map) << c.command;
    }
    pump_for(50);
    EXPECT_EQ(server.received(), "");
}

// The ring holds 999 moves. One e plus 998 n fills it, so one more n pushes out the e and leaves
// 999n. A walk of 999 s then replaces every move.
TEST_F(Speedwalk, RingKeepsTheLast999Moves)
{
    run("#map e998n");
    EXPECT_EQ(run("#map"), "#map: e998n\n");
    run("#map n");
    EXPECT_EQ(run("#map"), "#map: 999n\n");
    run("#map 999s");
    EXPECT_EQ(run("#map"), "#map: 999s\n");
}

// A walk of more moves than the map holds is refused whole, before any
// move is sent or recorded, and stops the rest of the line. Inside a repeat
// the moves also share the repeat bound: a walk may make as many moves as
// repeats are left, so no line sends more than 10000 moves.
TEST_F(Speedwalk, CountsAboveTheMapSizeAreRefused)
{
    options[OPT_SPEEDWALK] = 1;
    // The map is seeded with 2u so each refused line can be checked to leave it exactly as it was.
    run("#map 2u");
    struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"4000000000e;look", "#speedwalk 4000000000e is too long (at most 999 moves)\n"},
        {"99999999999999999999999n", "#speedwalk 99999999999999999999999n is too long (at most 999 moves)\n"},
        {"500n500e", "#speedwalk 500n500e is too long (at most 999 moves)\n"},
        {"#speedwalk 1000d",
         "Executing speedwalk '1000d'\n#speedwalk 1000d is too long (at most 999 moves)\n"},
        {"#map 4000000000e", "#speedwalk 4000000000e is too long (at most 999 moves)\n"},
        {"#map 998n2s", "#speedwalk 998n2s is too long (at most 999 moves)\n"},
        {"#10000 999n", "#speedwalk 999n is too long (at most 1 move)\n"},
        {"#100 #100 2e", "#speedwalk 2e is too long (at most 1 move)\n"},
        {"#20 600s", "#speedwalk 600s is too long (at most 500 moves)\n"},
    };
    for (auto &c : cases) {
        // The command goes through core_run_command directly, so core_error is read straight after
        // it, before any tick. In the first case, ";look" is not sent, which the empty server log
        // below confirms.
        core_run_command(c.line);
        EXPECT_EQ(CoreHarness::take_output(), c.printed) << c.line;
        EXPECT_EQ(core_error, ERR_OUT_OF_RANGE) << c.line;
        EXPECT_EQ(run("#map"), "#map: 2u\n") << c.line;
    }
    pump_for(50);
    EXPECT_EQ(server.received(), "");
    // the bound itself walks
    options[OPT_ECHO] = 0;
    std::string moves;
    // The first 500 moves are n and the next 499 are e, 999 in all. That is exactly the map bound,
    // which is allowed.
    for (int i = 0; i < 999; i++)
        moves += i < 500 ? "n\n" : "e\n";
    EXPECT_EQ(typed("500n499e", moves.size()), moves);
    EXPECT_EQ(run("#map"), "#map: 500n499e\n");
    // and so do repeated walks within the repeat bound
    moves.clear();
    // Twenty repeats of 500 moves make 10000, exactly the repeat bound. "#20 600s" above was
    // refused because 10000 / 20 leaves 500 moves per walk.
    for (int i = 0; i < 20 * 500; i++)
        moves += "s\n";
    EXPECT_EQ(typed("#20 500s", moves.size()), moves);
}

// Moves typed to another connection are never recorded on the map. A group like "2s" is still
// expanded only when the option is on. Nothing reaches the main server.
TEST_F(Speedwalk, OtherConnectionNeedsTheOptionAndIsNotMapped)
{
    LoopbackServer other;
    ASSERT_TRUE(connect_core_to(other, "two"));
    core_run_command("##main");
    CoreHarness::take_output();
    core_run_command("##two n");
    core_tick();
    EXPECT_EQ(other.wait_for(2), "n\n");
    EXPECT_EQ(run("#map"), "#map empty\n");
    options[OPT_SPEEDWALK] = 1;
    core_run_command("##two 2s");
    core_tick();
    EXPECT_EQ(other.wait_for(6), "n\ns\ns\n");
    EXPECT_EQ(run("#map"), "#map empty\n");
    EXPECT_EQ(server.received(), "");
}

TEST_F(Speedwalk, SingleLetterAliasRunsForEachMove)
{
    if (!command_lookup("alias"))
        GTEST_SKIP() << "the alias command is not built yet";
    run("#alias n=go north");
    options[OPT_SPEEDWALK] = 1;
    // The alias replaces each n move, so 20 bytes arrive: two "go north\n" of 9 bytes each plus
    // "e\n". The map still records the walk as 2ne.
    EXPECT_EQ(typed("2ne", 20), "go north\ngo north\ne\n");
    EXPECT_EQ(run("#map"), "#map: 2ne\n");
    run("#alias n=");
    CoreHarness::take_output();
}

}  // namespace
