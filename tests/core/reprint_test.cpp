// The reprint option end to end: a command sent to the MUD is shown again
// after the next prompt the server marks.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

static std::string seen;

bool output_has_reprint()
{
    seen += CoreHarness::take_output();
    return seen.find("(look)\n") != std::string::npos;
}

TEST(Reprint, SentCommandsFollowTheNextPrompt)
{
    CoreHarness::reset();
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    core_run_command("#request prompt");  // the server marks its prompts
    core_run_command("#option +reprint");
    CoreHarness::take_output();
    core_enter_line("look");
    core_tick();
    EXPECT_EQ(server.wait_for(14), "~$#EP2\nG\nlook\n");
    server.send("You see a room.\r\nHP:20> \xff\xf9");
    seen.clear();
    EXPECT_TRUE(pump_until(output_has_reprint)) << seen;
    core_run_command("#option -reprint");
}

TEST(Reprint, SwitchingTheOptionForgetsWhatWasSent)
{
    CoreHarness::reset();
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    core_run_command("#request prompt");
    core_run_command("#option +reprint");
    core_enter_line("look");
    core_run_command("#option -reprint");
    core_run_command("#option +reprint");
    CoreHarness::take_output();
    server.send("HP:20> \xff\xf9");
    seen.clear();
    pump_for(200);
    seen += CoreHarness::take_output();
    EXPECT_EQ(seen.find("(look)"), std::string::npos) << seen;
    core_run_command("#option -reprint");
}

}  // namespace
