// The status bar in a real window under Xvfb: what it says for each
// connection state, where it draws its marks and texts, and the "Save
// output" link answering the mouse.
#include <gtest/gtest.h>

#include "ui/status_bar.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <string>

#include "tests/ui/window_pixels.h"
#include "ui/theme.h"

namespace {

const int kWidth = 900;

class StatusBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_look(0); }

    void SetUp() override
    {
        window_ = new Fl_Double_Window(kWidth, 60, "status bar test");
        bar_ = new StatusBar(0, 34, kWidth, StatusBar::HEIGHT);
        window_->end();
        show_and_wait(window_);
    }

    void TearDown() override
    {
        window_->hide();
        delete window_;
        Fl::wait(0.01);
    }

    // The bar's vertical centre, in window coordinates.
    int centre() const { return bar_->y() + bar_->h() / 2; }

    static int ui_width(const std::string &text)
    {
        fl_font(FONT_SLOT_UI_REGULAR, FONT_SIZE_SMALL);
        return static_cast<int>(fl_width(text.c_str()) + 0.5);
    }

    // True when every pixel of the rectangle is the bar's background.
    bool blank(int x, int y, int w, int h)
    {
        for (uint32_t p : window_pixels(window_, x, y, w, h))
            if (p != theme_colour(THEME_WINDOW_BG))
                return false;
        return true;
    }

    // Delivers a mouse event at (x, y) of the window the way the toolkit would.
    void mouse(int event, int x, int y)
    {
        Fl::e_x = x;
        Fl::e_y = y;
        Fl::e_x_root = window_->x() + x;
        Fl::e_y_root = window_->y() + y;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        Fl::e_state = event == FL_PUSH ? FL_BUTTON1 : 0;
        Fl::handle(event, window_);
    }

    void click(int x, int y)
    {
        mouse(FL_MOVE, x, y);
        mouse(FL_PUSH, x, y);
        mouse(FL_RELEASE, x, y);
    }

    Fl_Double_Window *window_ = nullptr;
    StatusBar *bar_ = nullptr;
};

TEST_F(StatusBarTest, TextsForEachState)
{
    struct Case {
        int state;
        const char *id;
        bool tls;
        const char *description;
        const char *state_text;
        const char *security_text;
    };
    const Case cases[] = {
        {StatusBar::DISCONNECTED, "", false, "", "", ""},
        {StatusBar::DISCONNECTED, "main", true, "TLSv1.3 X", "Disconnected from mud.example", ""},
        {StatusBar::CONNECTING, "main", false, "", "Connecting to mud.example  4000", ""},
        {StatusBar::CONNECTING, "main", true, "", "Connecting to mud.example  4000", "TLS"},
        {StatusBar::CONNECTED, "main", false, "", "mud.example  4000", "Unencrypted"},
        {StatusBar::CONNECTED, "main", true, "TLSv1.3 TLS-AES-256-GCM-SHA384", "mud.example  4000",
         "TLSv1.3"},
        {StatusBar::CONNECTED, "main", true, "", "mud.example  4000", "TLS"},
    };
    for (const Case &c : cases) {
        bar_->set_connection(c.state, c.id, "mud.example", 4000, c.tls, c.description);
        EXPECT_EQ(bar_->state_text(), c.state_text) << c.state << " " << c.id;
        EXPECT_EQ(bar_->security_text(), c.security_text) << c.state << " " << c.id;
    }
}

TEST_F(StatusBarTest, BackgroundTopLineAndStateMark)
{
    bar_->set_connection(StatusBar::DISCONNECTED, "", "", 0, false, "");
    int c = centre();
    EXPECT_EQ(window_pixel(window_, 400, bar_->y()), theme_colour(THEME_BORDER));
    EXPECT_EQ(window_pixel(window_, 400, bar_->y() + 5), theme_colour(THEME_WINDOW_BG));
    // A dim dot, and no state text after it.
    EXPECT_EQ(window_pixel(window_, 18, c + 1), theme_colour(THEME_DIM_TEXT));
    EXPECT_TRUE(blank(30, bar_->y() + 2, 300, bar_->h() - 3));

    // Connecting: an accent ring, hollow in the middle.
    bar_->set_connection(StatusBar::CONNECTING, "main", "mud.example", 4000, false, "");
    EXPECT_EQ(window_pixel(window_, 18, c + 1), theme_colour(THEME_WINDOW_BG));
    EXPECT_EQ(window_pixel(window_, 14, c + 1), theme_colour(THEME_ACCENT));
    EXPECT_FALSE(blank(30, bar_->y() + 2, 100, bar_->h() - 3));

    // Connected: an accent disc.
    bar_->set_connection(StatusBar::CONNECTED, "main", "mud.example", 4000, false, "");
    EXPECT_EQ(window_pixel(window_, 18, c + 1), theme_colour(THEME_ACCENT));
}

TEST_F(StatusBarTest, PadlockFollowsTheStateText)
{
    bar_->set_connection(StatusBar::CONNECTED, "main", "mud.example", 4000, true,
                         "TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256");
    int lock_x = ui_width("mud.example  4000") + 48;
    int c = centre();
    // The padlock's body, filled in the accent colour.
    EXPECT_EQ(window_pixel(window_, lock_x + 5, c + 2), theme_colour(THEME_ACCENT));
    // Its text starts 16 pixels on and holds only the protocol's name.
    EXPECT_FALSE(blank(lock_x + 16, bar_->y() + 2, ui_width("TLSv1.2"), bar_->h() - 3));
    EXPECT_TRUE(blank(lock_x + 16 + ui_width("TLSv1.2") + 2, bar_->y() + 2, 300, bar_->h() - 3));

    // Without TLS while connecting there is nothing there.
    bar_->set_connection(StatusBar::CONNECTING, "main", "mud.example", 4000, false, "");
    int after_text = ui_width("Connecting to mud.example  4000") + 48;
    EXPECT_TRUE(blank(after_text - 10, bar_->y() + 2, 200, bar_->h() - 3));
}

TEST_F(StatusBarTest, RightPartFromTheEdgeInwards)
{
    bar_->set_encoding_name("Latin-1");
    settle();
    int encoding_x = kWidth - 14 - ui_width("Latin-1");
    EXPECT_EQ(bar_->link_width(), ui_width("Save output"));
    EXPECT_EQ(bar_->link_x(), encoding_x - 22 - ui_width("Save output"));
    EXPECT_TRUE(blank(kWidth - 13, bar_->y() + 2, 13, bar_->h() - 3));
    EXPECT_FALSE(blank(encoding_x, bar_->y() + 2, ui_width("Latin-1"), bar_->h() - 3));

    // The read-only warning sits one gap before the link, the message one
    // gap before the warning.
    bar_->set_read_only(true);
    bar_->set_message("No matches");
    settle();
    int warning_x = bar_->link_x() - 22 - ui_width("Read-only definitions");
    int message_x = warning_x - 22 - ui_width("No matches");
    EXPECT_TRUE(bar_->message_drawn());
    EXPECT_FALSE(blank(warning_x, bar_->y() + 2, 20, bar_->h() - 3));
    EXPECT_FALSE(blank(message_x, bar_->y() + 2, 20, bar_->h() - 3));
    EXPECT_TRUE(blank(message_x - 40, bar_->y() + 2, 36, bar_->h() - 3));

    bar_->set_read_only(false);
    settle();
    EXPECT_TRUE(blank(warning_x, bar_->y() + 2, 20, bar_->h() - 3));
}

TEST_F(StatusBarTest, MessageThatWouldReachTheLeftPartIsNotDrawn)
{
    bar_->set_connection(StatusBar::CONNECTED, "main", "a-rather-long-host-name.example.org",
                         4000, true, "TLSv1.3 TLS-AES-256-GCM-SHA384");
    std::string message = "Could not write /home/someone/a/very/long/path/to/the/output.txt";
    bar_->set_message(message);
    settle();
    EXPECT_FALSE(bar_->message_drawn());
    // Only the state and security texts on the left remain.
    int left_end = ui_width("a-rather-long-host-name.example.org  4000") + 48 + 16 +
                   ui_width("TLSv1.3");
    EXPECT_TRUE(blank(left_end + 2, bar_->y() + 2, bar_->link_x() - left_end - 4, bar_->h() - 3));

    bar_->set_message("Saved 12 lines");
    settle();
    EXPECT_TRUE(bar_->message_drawn());
}

TEST_F(StatusBarTest, LinkAnswersClicksWithinFourPixels)
{
    int runs = 0;
    bar_->save_handler = [&runs] { runs++; };
    settle();
    int y = centre();
    int left = bar_->link_x(), right = bar_->link_x() + bar_->link_width();
    click(left + 3, y);
    EXPECT_EQ(runs, 1);
    click(left - 4, y);
    EXPECT_EQ(runs, 2);
    click(right + 3, y);
    EXPECT_EQ(runs, 3);
    click(left - 6, y);
    click(right + 6, y);
    EXPECT_EQ(runs, 3);
    // Pressed on the link but released away from it: nothing.
    mouse(FL_PUSH, left + 3, y);
    mouse(FL_RELEASE, left - 30, y);
    EXPECT_EQ(runs, 3);
}

TEST_F(StatusBarTest, HoverUnderlinesTheLinkInTheAccent)
{
    settle();
    int c = centre();
    int left = bar_->link_x();
    int span = bar_->link_width();
    mouse(FL_MOVE, 300, c);
    EXPECT_FALSE(bar_->link_hovered());
    mouse(FL_MOVE, left + span / 2, c);
    EXPECT_TRUE(bar_->link_hovered());
    std::vector<uint32_t> underline = window_pixels(window_, left, c + 7, span, 1);
    for (uint32_t p : underline)
        ASSERT_EQ(p, theme_colour(THEME_ACCENT));
    mouse(FL_MOVE, 300, c);
    EXPECT_FALSE(bar_->link_hovered());
    EXPECT_EQ(window_pixel(window_, left + span / 2, c + 7), theme_colour(THEME_WINDOW_BG));
}

}  // namespace

namespace {

TEST_F(StatusBarTest, GaugesFollowTheSecurityPartAndGiveWayWhenNarrow)
{
    bar_->set_connection(StatusBar::CONNECTED, "main", "mud.example.org", 4000, false, "");
    bar_->set_gauges({"HP 4500/5000", "MP 300/3000", "Room: Town square"});
    settle();
    int left_end = ui_width("mud.example.org  4000") + 48 + ui_width("Unencrypted");
    int hp_x = left_end + 22;
    int mp_x = hp_x + ui_width("HP 4500/5000") + 22;
    EXPECT_EQ(bar_->gauges_drawn(), 3);
    EXPECT_FALSE(blank(hp_x, bar_->y() + 2, ui_width("HP"), bar_->h() - 3));
    EXPECT_TRUE(blank(hp_x + ui_width("HP 4500/5000") + 2, bar_->y() + 2, 18, bar_->h() - 3));
    EXPECT_FALSE(blank(mp_x, bar_->y() + 2, ui_width("MP"), bar_->h() - 3));

    // A message that no longer fits after the gauges is left out.
    bar_->set_message("A message too long to sit beside three gauges in the bar at this width, surely");
    settle();
    EXPECT_FALSE(bar_->message_drawn());
    bar_->set_message("");

    // Narrow: the gauges stop one gap before the link; the last that
    // starts is cut short and nothing runs into the right part.
    bar_->resize(0, bar_->y(), mp_x + 60 + 22 + ui_width("Save output") + 22 + ui_width("UTF-8") + 14, bar_->h());
    window_->redraw();
    settle();
    EXPECT_EQ(bar_->gauges_drawn(), 2);
    EXPECT_TRUE(blank(bar_->link_x() - 20, bar_->y() + 2, 18, bar_->h() - 3));
    // Narrower still: only what fits whole or cut stays, the link is there.
    bar_->resize(0, bar_->y(), hp_x + 10 + 22 + ui_width("Save output") + 22 + ui_width("UTF-8") + 14, bar_->h());
    window_->redraw();
    settle();
    EXPECT_EQ(bar_->gauges_drawn(), 0);
    EXPECT_FALSE(blank(bar_->link_x(), bar_->y() + 2, bar_->link_width(), bar_->h() - 3));

    bar_->set_gauges({});
    bar_->resize(0, bar_->y(), kWidth, bar_->h());
    window_->redraw();
    settle();
    EXPECT_EQ(bar_->gauges_drawn(), 0);
}

}  // namespace
