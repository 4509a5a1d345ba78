// Shared set-up of the tests of aliases, actions, prompts, marks and
// substitutions: a started core with none of those definitions, and a
// loopback MUD for the tests that look at what is sent.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/core.h"
#include "core/kinds/marks.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/screen/prompt.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core/kinds/subst.h"
#include "core_harness.h"

struct LangTest : ::testing::Test {
    void SetUp() override
    {
        CoreHarness::reset();
        CoreHarness::take_output();
    }
    void TearDown() override { CoreHarness::reset(); }
    // Runs a command line (as a menu would) and returns what it printed.
    static std::string run(const char *line)
    {
        CoreHarness::take_output();
        core_run_command(line);
        return CoreHarness::take_output();
    }
    // Processes text as if the default connection had sent it.
    static std::string receive(const std::string &text)
    {
        CoreHarness::take_output();
        receive_text(nullptr, text.data(), (int)text.size());
        return CoreHarness::take_output();
    }
};

// The same with a connected loopback MUD named "main".
struct LangConnected : LangTest {
    LoopbackServer server;
    void SetUp() override
    {
        LangTest::SetUp();
        ASSERT_TRUE(connect_core_to(server));
        CoreHarness::take_output();
    }
    // Everything the server received once at least `total` bytes arrived.
    std::string sent(size_t total)
    {
        core_tick();
        return server.wait_for(total);
    }
};

// Everything the loopback MUD received so far equals `text`.
#define EXPECT_SENT(text) EXPECT_EQ(sent(std::string(text).size()), text)
