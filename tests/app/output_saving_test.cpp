// "Save output to file" after the file was chosen: what is written, what
// the status bar says, and for how long.
#include "app/app.h"
#include "app/port/bridge_callbacks.h"
#include "app/port/event_loop.h"
#include "app/window/output_saving.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"

#include "app_window.h"
#include "event_pump.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <chrono>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

// Output reaches the view through the app's own output entry, and every test writes into its own
// temporary folder.
class OutputSavingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app_window();
        // The condition is never true, so the full 0.2 seconds always pass.
        pump_events_until([] { return false; }, 0.2);  // an earlier output flush fires
        app.view->append_output("\n", 1);
        app.view->clear_output();
        // Each test reads the status bar, so it starts with no message left over from another.
        app.status->set_message("");
    }
    void TearDown() override { app.status->set_message(""); }

    static void output(const std::string &text)
    {
        bridge_callbacks().output(text.data(), static_cast<int>(text.size()));
    }

    TempFolder folder_;
};

TEST(OutputName, DatedFromLocalTime)
{
    std::tm when{};
    when.tm_year = 2025 - 1900;
    // tm_mon counts from 0 and tm_year from 1900, so this is March 2 2025; 14:07 appears as 1407.
    when.tm_mon = 2;
    when.tm_mday = 2;
    when.tm_hour = 14;
    when.tm_min = 7;
    EXPECT_EQ(default_output_name(when), "brackle-2025-03-02-1407.txt");
}

TEST_F(OutputSavingTest, WritesEveryLineAndCountsAnUnfinishedPrompt)
{
    struct Case {
        const char *what;
        std::string shown;
        std::string written;
        int lines;
    };
    // Colour codes are left out of the file, and an unfinished prompt is written with a line break
    // after it and counted as a line.
    const Case cases[] = {
        {"empty view", "", "", 0},
        {"finished lines", "one\n\033[31mtwo\033[0m\n", "one\ntwo\n", 2},
        {"unfinished prompt last", "one\nHP 20> ", "one\nHP 20> \n", 2},
        {"blank lines kept", "a\n\nb\n", "a\n\nb\n", 3},
    };
    for (const Case &c : cases) {
        app.view->append_output("\n", 1);
        app.view->clear_output();
        output(c.shown);
        std::string path = folder_ / "out.txt";
        // Starting at -1 makes a call that never sets the count show up as a mismatch.
        int lines = -1;
        ASSERT_TRUE(write_output_file(path, &lines)) << c.what;
        EXPECT_EQ(read_file(path), c.written) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(OutputSavingTest, StatusBarSaysHowItWent)
{
    output("one\ntwo\n");
    save_output_to(folder_ / "saved.txt");
    EXPECT_EQ(app.status->message(), "Saved 2 lines");
    EXPECT_EQ(read_file(folder_ / "saved.txt"), "one\ntwo\n");

    // The folders on this path do not exist, so the write fails, the message names the path, and
    // no file is left.
    std::string bad = folder_ / "no/such/folder/out.txt";
    save_output_to(bad);
    EXPECT_EQ(app.status->message(), "Could not write " + bad);
    EXPECT_FALSE(path_exists(bad));

    app.view->append_output("\n", 1);
    app.view->clear_output();
    // Saving an empty view still creates a file, an empty one, and reports 0 lines.
    save_output_to(folder_ / "empty.txt");
    EXPECT_EQ(app.status->message(), "Saved 0 lines");
    EXPECT_TRUE(path_exists(folder_ / "empty.txt"));
    EXPECT_EQ(read_file(folder_ / "empty.txt"), "");
}

// The message goes 4 seconds after the last save: a second save restarts
// the time. (Only the lower bound is checked, so a slow machine cannot make
// this fail.)
TEST_F(OutputSavingTest, MessageClearsFourSecondsAfterTheLastSave)
{
    save_output_to(folder_ / "first.txt");
    auto first = Clock::now();
    // Two seconds after the first save, its message is still shown when the second save starts.
    pump_events_until([] { return false; }, 2.0);
    ASSERT_EQ(app.status->message(), "Saved 0 lines");
    save_output_to(folder_ / "second.txt");
    auto second = Clock::now();
    // 20 seconds is only an upper limit on the wait. The checks allow 0.1 seconds of slack against
    // the 4 and 6 seconds expected.
    ASSERT_TRUE(pump_events_until([] { return app.status->message().empty(); }, 20.0));
    EXPECT_GE(seconds_since(second), 3.9);
    EXPECT_GE(seconds_since(first), 5.9);
}

}  // namespace
