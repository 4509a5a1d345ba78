// Random lines thrown at the dispatcher must never crash, hang or leak
// (the sanitizer build runs this too). Lines are built from pieces that
// exercise nesting, escapes, substitution and the command table.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "core/core.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

const char *const pieces[] = {
    "#",     "##",    "{",      "}",     "(",      ")",     ";",     "\\",    "\\\\",   "`",      "\"",
    "$1",    "@2",    "$^1",    "$0",    "${x}",   "@{-3}", "${ 5 }", "#{",    "#{1+2}", "$x",     "@y",
    "#if",   "#else", "#3",     "#2 ",   "#0",     "#zz",   "#qui",  "#al",   "#alias", "#act",   "#var",
    "#print", "#(",   "#sub",   "#mark", "#gag",   "#in",   "#at",   "#exe",  "#emulate", "#for", "#while",
    "#do",   "#nice", "#group", "#connect", "#zap", "#snoop", "#host", "#init", "#option", "#delim", "#send",
    " ",     " ",     "look",   "north", "=",      ":",     "&1",    "&2",    "x",      "a",      "1",
    "\xff",  "\x1b[", "\t",     "@",     "$",      "%",     "-",     "+",     ">",      "<",      "*",
};

std::string random_line(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> count(1, 14);
    std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
    std::string line;
    int n = count(rng);
    for (int i = 0; i < n; i++)
        line += pieces[pick(rng)];
    return line;
}

TEST(DispatchFuzz, RandomLinesNeverCrashOrHang)
{
    char dir[] = "/tmp/brackle-fuzz-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir), 0);  // anything a command writes lands here
    CoreHarness::reset();
    std::mt19937 rng(12345);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int lines = 0;
    while (lines < 20000 && std::chrono::steady_clock::now() < deadline) {
        std::string line = random_line(rng);
        if (line.find("quit") != std::string::npos)
            continue;
        if (lines % 2)
            core_enter_line(line.c_str());
        else
            core_run_command(line.c_str());
        core_tick();
        CoreHarness::take_output();
        lines++;
    }
    EXPECT_GT(lines, 100);
    CoreHarness::reset();
    ASSERT_EQ(chdir(old), 0);
    std::string cleanup = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace

namespace {

// Found by the fuzz target: a typed #quit ended the process, and with it
// the run. With an exit slot that returns (as the harness's does) the core
// carries on with the lines after it. Runs the lines and ends the process
// with 7 when the slot was called with 0 and the later lines ran.
[[noreturn]] void quit_then_carry_on()
{
    CoreHarness::reset();
    const char *lines[] = {"#quit", "#ms s x $l\xe7r` k={g", "#print still here"};
    for (const char *line : lines) {
        core_enter_line(line);
        core_tick();
    }
    std::string out = CoreHarness::take_output();
    size_t statistics = out.find("#CPU time used: ");
    bool carried_on = statistics != std::string::npos &&
                      out.find(std::string(lines[1]) + "\033[0m\n", statistics) != std::string::npos &&
                      out.find("still here\n", statistics) != std::string::npos;
    fprintf(stderr, "%s", out.c_str());
    _exit(CoreHarness::exit_status == 0 && carried_on ? 7 : 8);
}

TEST(DispatchFuzz, QuitWithAnExitSlotThatReturnsKeepsTheCoreRunning)
{
    // in a child, so that a quit that still ends the process shows as the
    // wrong status instead of ending this program
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_then_carry_on(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
