// The unfinished last line from the server, as the window shows it: the
// core erases and reprints it as more text arrives, and the reprint must
// keep the colours each part arrived with.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/port/bridge_callbacks.h"
#include "app/port/event_loop.h"
#include "core/session/receive.h"
#include "ui/mud_view.h"

#include "app_window.h"
#include "core_harness.h"
#include "tests/ui/window_pixels.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

class ProvisionalLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app_window();
        CoreHarness::reset();
        app.view->append_output("\n", 1);
        app.view->clear_output();
        app.encoding = ENCODING_UTF8;
        app.decoder = Decoder();
    }
    void TearDown() override { CoreHarness::reset(); }

    // Text from the server through the core; what the core prints goes to
    // the window through the shell's output slot.
    void arrive(const std::string &text)
    {
        receive_text(nullptr, text.data(), static_cast<int>(text.size()));
        core_tick();
        show(CoreHarness::take_output());
    }
    void show(const std::string &bytes)
    {
        bridge_callbacks().output(bytes.data(), static_cast<int>(bytes.size()));
        settle();
    }

    // The pixels of columns [from, to) of the view's first row.
    std::vector<uint32_t> cells(int from, int to)
    {
        app.view->redraw();
        int x0 = app.view->x() + MudView::PAD_LEFT + static_cast<int>(from * app.view->cell_width());
        int x1 = app.view->x() + MudView::PAD_LEFT + static_cast<int>(to * app.view->cell_width());
        int y0 = app.view->y() + MudView::PAD_TOP;
        return window_pixels(app.window, x0, y0, x1 - x0, app.view->line_height());
    }
    // The commonest colour there other than the background (the text's ink).
    uint32_t ink(int from, int to)
    {
        std::map<uint32_t, int> counts;
        for (uint32_t p : cells(from, to))
            counts[p]++;
        std::vector<std::pair<int, uint32_t>> sorted;
        for (auto &c : counts)
            sorted.push_back({c.second, c.first});
        std::sort(sorted.rbegin(), sorted.rend());
        return sorted.size() > 1 ? sorted[1].second : 0;  // [0] is the background
    }
    // How many pixels there have exactly this colour.
    int painted(int from, int to, uint32_t colour)
    {
        int n = 0;
        for (uint32_t p : cells(from, to))
            n += p == colour;
        return n;
    }
};

TEST_F(ProvisionalLine, ReprintKeepsTheColoursEachPartArrivedWith)
{
    arrive("Plain start ");
    uint32_t plain = ink(0, 11);
    arrive("\033[33mYellow part");
    arrive(" more");  // every arrival erases and reprints the whole line
    EXPECT_EQ(app.view->scrollback().text(0, 1), "Plain start Yellow part more");
    uint32_t yellow = ink(12, 23);
    ASSERT_NE(yellow, plain);
    EXPECT_GT(painted(0, 11, plain), 0);
    EXPECT_EQ(painted(0, 11, yellow), 0);
    EXPECT_GT(painted(23, 28, yellow), 0);
    EXPECT_EQ(painted(23, 28, plain), 0);
}

TEST_F(ProvisionalLine, ALineThatBeganColouredIsReprintedInItsColour)
{
    show("\033[32m");  // the colour a finished line left open
    arrive("Green start ");
    uint32_t green = ink(0, 11);
    arrive("\033[0mplain part");
    arrive(" more");
    uint32_t plain = ink(12, 22);
    ASSERT_NE(plain, green);
    EXPECT_GT(painted(0, 11, green), 0);
    EXPECT_EQ(painted(0, 11, plain), 0);
    EXPECT_EQ(painted(12, 27, green), 0);
}

} // namespace
