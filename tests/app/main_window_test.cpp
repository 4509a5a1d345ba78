// The main window in this test process: its menu, the layout rule, theme
// and text-size switching, the menu's shortcuts reached through the input
// line, copying and pasting, the find bar's placement and Escape, and
// output bursts drawn once.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/port/bridge_callbacks.h"
#include "app/port/event_loop.h"
#include "app/window/main_window.h"
#include "app/window/menu.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"
#include "ui/theme.h"

#include "app_window.h"
#include "event_pump.h"
#include "tests/ui/key_event.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace {

// A key press delivered to the main window the way the toolkit would.
void press(int key, int state, const std::string &text = "")
{
    // Key, text and modifier state go into the toolkit's current event first, because Fl::handle
    // reads them from there. Handing FL_KEYBOARD to the window gives the focused widget the first
    // chance and then tries the key as a shortcut, the same route a real key press takes.
    set_key_event(key, text, state);
    Fl::handle(FL_KEYBOARD, app.window);
}

// A widget's position and size compared as one value, so a failing check prints all four numbers
// through the operator<< below.
struct Box {
    int x, y, w, h;
    bool operator==(const Box &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream &operator<<(std::ostream &out, const Box &b)
{
    return out << "(" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ")";
}
Box box_of(const Fl_Widget *w) { return Box{w->x(), w->y(), w->w(), w->h()}; }

// Every test starts from the one app window at 640x400, text size 14 and theme 0, with empty
// output and an empty, focused input line. TearDown puts size, font and theme back, because the
// next test reuses the same window.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The assertion stops the test when no shown window is available, since every check below
        // reads live widgets.
        ensure_app_window();
        ASSERT_TRUE(app.window->shown());
        app.window->label("main window test");
        // In key capture mode menu items do nothing (see InKeyCaptureModeMenuItemsDoNothing), so
        // it must be off before any test runs a menu item.
        app.key_capture = false;
        app.font_size = 14;
        // Setting app.font_size alone would leave the view and input at the previous test's size;
        // apply_font carries the number into the widgets.
        apply_font();
        apply_theme(0);
        size_window(640, 400);
        // Together the two calls leave an empty scrollback whatever the previous test left in it,
        // including an unfinished last line.
        app.view->append_output("\n", 1);
        app.view->clear_output();
        app.input->value("");
        // Several tests check that focus comes back to the input line, so each one starts with the
        // focus already there.
        app.input->take_focus();
    }

    void TearDown() override
    {
        // This runs even after a failed check, so a test that stops halfway still leaves the next
        // one at 640x400, size 14 and theme 0.
        app.key_capture = false;
        app.font_size = 14;
        apply_font();
        apply_theme(0);
        size_window(640, 400);
    }

    // The window keeps its position. The 0.05 second pump lets the resize and the relayout happen
    // before the caller reads any box.
    static void size_window(int w, int h)
    {
        app.window->resize(app.window->x(), app.window->y(), w, h);
        pump_events_for(0.05);
    }

    // Text goes through bridge_callbacks' output entry rather than straight into app.view, so the
    // app's own route to the view, with its redraw timing, is what gets tested.
    static void output(const std::string &text)
    {
        bridge_callbacks().output(text.data(), static_cast<int>(text.size()));
    }
};

// The number checked is each item's argument, not its place in the menu; Substitutions carries 19
// while standing fourth among the scripts.
TEST_F(MainWindowTest, MenuHoldsEveryItemWithItsShortcut)
{
    struct Expected {
        const char *label;
        int number;
        int shortcut;
    };
    const Expected items[] = {
        {"&Connection/&New window", 100, FL_CTRL + 'n'},
        {"&Connection/C&lose window", 101, 0},
        {"&Connection/&Connect\xE2\x80\xA6", 1, FL_CTRL + 'k'},
        {"&Connection/&Reconnect", 2, FL_CTRL + 'r'},
        {"&Connection/&Disconnect", 3, FL_CTRL + FL_SHIFT + 'd'},
        {"&Connection/&Open definitions\xE2\x80\xA6", 4, FL_CTRL + 'o'},
        {"&Connection/&Save definitions", 5, FL_CTRL + 's'},
        {"&Connection/&Quit", 6, FL_CTRL + 'q'},
        {"&Edit/&Copy", 7, FL_CTRL + 'c'},
        {"&Edit/&Paste", 8, FL_CTRL + 'v'},
        {"&Edit/&Find\xE2\x80\xA6", 9, FL_CTRL + 'f'},
        {"&Edit/Find &next", 10, FL_CTRL + 'g'},
        {"&Edit/Sa&ve output to file\xE2\x80\xA6", 25, FL_CTRL + FL_SHIFT + 's'},
        {"&Edit/C&lear output", 11, 0},
        {"&Scripts/&Aliases\xE2\x80\xA6", 12, 0},
        {"&Scripts/Ac&tions\xE2\x80\xA6", 13, 0},
        {"&Scripts/&Marks\xE2\x80\xA6", 14, 0},
        {"&Scripts/&Substitutions\xE2\x80\xA6", 19, 0},
        {"&Scripts/&Key bindings\xE2\x80\xA6", 15, 0},
        {"&Scripts/&Variables\xE2\x80\xA6", 16, 0},
        {"&Scripts/T&imers\xE2\x80\xA6", 17, 0},
        {"&Scripts/&Prompts\xE2\x80\xA6", 18, 0},
        {"&Scripts/&GMCP handlers\xE2\x80\xA6", 33, 0},
        {"&Scripts/MS&DP handlers\xE2\x80\xA6", 34, 0},
        {"&Scripts/Status &gauges\xE2\x80\xA6", 35, 0},
        {"&View/&Theme/&Default", 26, 0},
        {"&View/&Theme/&Black", 27, 0},
        {"&View/&Theme/&White", 28, 0},
        {"&View/&Font\xE2\x80\xA6", 20, 0},
        {"&View/Scroll&back\xE2\x80\xA6", 24, 0},
        {"&View/&Bigger text", 21, FL_CTRL + '='},
        {"&View/&Smaller text", 22, FL_CTRL + '-'},
        {"&View/Scroll to &bottom", 23, FL_CTRL + FL_End},
        {"&View/&Reader/&Reader mode", 36, FL_CTRL + FL_ALT + 'r'},
        {"&View/&Reader/&Stop speaking", 37, FL_CTRL + FL_ALT + 's'},
        {"&View/&Reader/&Previous line", 38, FL_CTRL + FL_ALT + 'p'},
        {"&View/&Reader/&Next line", 39, FL_CTRL + FL_ALT + 'n'},
        {"&View/&Reader/&Current line again", 40, FL_CTRL + FL_ALT + 'c'},
        {"&View/&Reader/N&ewest line", 41, FL_CTRL + FL_ALT + 'e'},
        {"&View/&Reader/&Input line", 42, FL_CTRL + FL_ALT + 'i'},
        {"&View/&Reader/Status &bar", 43, FL_CTRL + FL_ALT + 'b'},
        {"&Help/&Help topics", 29, 0},
        {"&Help/&Examples", 30, 0},
        {"&Help/&Keyboard", 31, 0},
        {"&Help/&About Brackle", 32, 0},
    };
    // These remember the last item checked, so that two rows of one menu must be neighbouring
    // entries in the menu bar's flat item array.
    const Fl_Menu_Item *previous = nullptr;
    std::string previous_menu;
    for (const Expected &e : items) {
        // find_item takes the whole path with its & markers, exactly as the table spells it.
        const Fl_Menu_Item *item = app.menu_bar->find_item(e.label);
        ASSERT_NE(item, nullptr) << e.label;
        EXPECT_EQ(item->argument(), e.number) << e.label;
        EXPECT_EQ(item->shortcut(), e.shortcut) << e.label;
        // Items of one menu follow each other in this order (Substitutions
        // stands fourth among the scripts although its kind is 8).
        std::string label = e.label;
        // The menu is the label up to its last '/': "&View/&Theme/&Default" gives "&View/&Theme".
        // The adjacency check is skipped where the menu changes, as from "&View/&Theme/&White" to
        // "&View/&Font…", because the submenu's end marker sits between them.
        std::string menu = label.substr(0, label.rfind('/'));
        if (menu == previous_menu) {
            EXPECT_EQ(item, previous + 1) << e.label;
        }
        previous = item;
        previous_menu = menu;
    }
    // Entries without a label (menu ends) and entries that open a submenu are not counted.
    // Equality with the table's 44 rows means the menu has no item this table leaves unchecked.
    int counted = 0;
    for (const Fl_Menu_Item *m = app.menu_bar->menu(); m < app.menu_bar->menu() + app.menu_bar->size(); m++)
        if (m->label() && !m->submenu())
            counted++;
    EXPECT_EQ(counted, static_cast<int>(sizeof items / sizeof items[0]));

    // Separating lines after these items, and one radio group of themes.
    for (const char *label : {"&Connection/C&lose window", "&Connection/&Disconnect",
                              "&Connection/&Save definitions", "&Edit/&Paste", "&Edit/Find &next",
                              "&Scripts/&Prompts\xE2\x80\xA6", "&View/&Smaller text", "&Help/&Keyboard"})
        EXPECT_TRUE(app.menu_bar->find_item(label)->flags & FL_MENU_DIVIDER) << label;
    // Exactly the three theme items form the radio group the theme test relies on.
    for (const char *label : {"&View/&Theme/&Default", "&View/&Theme/&Black", "&View/&Theme/&White"})
        EXPECT_TRUE(app.menu_bar->find_item(label)->radio()) << label;
}

// The numbers follow one rule: the menu bar is 28 high at the top, the status bar 26 at the
// bottom, the input line sits above it, and the view takes the rest. At 640x400 and size 14 the
// input is 46, at 400 - 26 - 46 = 328, and the view is 328 - 28 = 300 high.
TEST_F(MainWindowTest, LayoutStacksMenuViewInputAndStatusBar)
{
    struct Case {
        int w, h, font_size;
        Box view, input;
    };
    // The input line is 46 high up to size 20 and size + 26 beyond that: size 21 gives 47 and size
    // 36 gives 62, so at 480x320 the view shrinks to 320 - 28 - 26 - 62 = 204.
    const Case cases[] = {
        {640, 400, 14, {0, 28, 640, 300}, {0, 328, 640, 46}},
        {480, 320, 14, {0, 28, 480, 220}, {0, 248, 480, 46}},
        {480, 320, 36, {0, 28, 480, 204}, {0, 232, 480, 62}},
        {900, 600, 20, {0, 28, 900, 500}, {0, 528, 900, 46}},  // 20 + 26 is still 46
        {900, 600, 21, {0, 28, 900, 499}, {0, 527, 900, 47}},
    };
    for (const Case &c : cases) {
        app.font_size = c.font_size;
        apply_font();
        size_window(c.w, c.h);
        EXPECT_EQ(box_of(app.menu_bar), (Box{0, 0, c.w, 28})) << c.w << "x" << c.h;
        EXPECT_EQ(box_of(app.view), c.view) << c.w << "x" << c.h << " size " << c.font_size;
        EXPECT_EQ(box_of(app.input), c.input) << c.w << "x" << c.h << " size " << c.font_size;
        EXPECT_EQ(box_of(app.status), (Box{0, c.h - 26, c.w, 26})) << c.w << "x" << c.h;
    }
    // The toolkit gives any extra space on resize to this widget, so only the view changes size.
    EXPECT_EQ(app.window->resizable(), app.view);
}

// reported_columns and reported_lines hold what the app last reported for the view's size in
// character cells. The second pump leaves time for a report that is sent after the layout.
TEST_F(MainWindowTest, ResizeReportsTheNewSizeInCellsOnce)
{
    size_window(800, 500);
    pump_events_for(0.05);
    int columns = app.reported_columns, lines = app.reported_lines;
    EXPECT_EQ(columns, app.view->columns());
    EXPECT_EQ(lines, app.view->visible_rows());
    size_window(640, 400);
    pump_events_for(0.05);
    EXPECT_LT(app.reported_columns, columns);
    EXPECT_LT(app.reported_lines, lines);
}

// Each step moves the size by one and stops at the ends: 36 stays 36 and 8 stays 8.
TEST_F(MainWindowTest, BiggerAndSmallerTextStayWithinEightToThirtySix)
{
    struct Case {
        int from;
        int item;
        int to;
    };
    const Case cases[] = {
        {14, MENU_BIGGER_TEXT, 15}, {35, MENU_BIGGER_TEXT, 36}, {36, MENU_BIGGER_TEXT, 36},
        {14, MENU_SMALLER_TEXT, 13}, {9, MENU_SMALLER_TEXT, 8}, {8, MENU_SMALLER_TEXT, 8},
    };
    for (const Case &c : cases) {
        app.font_size = c.from;
        apply_font();
        run_menu_item(c.item);
        EXPECT_EQ(app.font_size, c.to) << c.from << " item " << c.item;
        EXPECT_EQ(app.view->font_size(), c.to);
        EXPECT_EQ(app.view->font_slot(), FONT_SLOT_OUTPUT);
        // The input text is one point larger than the view's. The input's height comes from the
        // same input_line_height used by the layout.
        EXPECT_EQ(app.input->textsize(), c.to + 1);
        EXPECT_EQ(app.input->h(), input_line_height(c.to));
    }
}

// The line holds text with the cursor at its end, so an inserted '=' or '-' would show up in the
// value checked below.
TEST_F(MainWindowTest, MenuShortcutsTypedInTheInputLineGoToTheMenu)
{
    app.input->value("north");
    app.input->position(5);
    press('=', FL_CTRL);
    EXPECT_EQ(app.font_size, 15);
    // Two steps down from 15 give 13, which shows that each press reaches the menu exactly once.
    press('-', FL_CTRL);
    press('-', FL_CTRL);
    EXPECT_EQ(app.font_size, 13);
    EXPECT_STREQ(app.input->value(), "north");  // the line itself is untouched

    // Ctrl+End scrolls the view back to the bottom.
    for (int i = 0; i < 200; i++)
        output("line " + std::to_string(i) + "\n");
    // 200 lines are far more than the 300 pixel high view shows, so page_up really leaves the
    // bottom and following() turns false.
    pump_events_for(0.05);
    app.view->page_up();
    ASSERT_FALSE(app.view->following());
    press(FL_End, FL_CTRL);
    EXPECT_TRUE(app.view->following());
}

TEST_F(MainWindowTest, InKeyCaptureModeMenuItemsDoNothing)
{
    // MENU_CLEAR_OUTPUT runs after "kept" is written, so the single line still being there shows
    // the clear was skipped and not merely run early.
    app.key_capture = true;
    run_menu_item(MENU_BIGGER_TEXT);
    run_menu_item(MENU_THEME_WHITE);
    output("kept\n");
    run_menu_item(MENU_CLEAR_OUTPUT);
    app.key_capture = false;
    EXPECT_EQ(app.font_size, 14);
    EXPECT_EQ(app.theme, 0);
    EXPECT_EQ(app.view->scrollback().line_count(), 1u);
}

// Themes are visited as 2, 1, 0, so every step is a change from the one before (SetUp leaves theme
// 0), and the run ends on the theme TearDown restores.
TEST_F(MainWindowTest, ThemeItemsRecolourAndCheckTheirRadioItem)
{
    const char *labels[] = {"&View/&Theme/&Default", "&View/&Theme/&Black", "&View/&Theme/&White"};
    const uint32_t view_backgrounds[] = {0x141A24, 0x000000, 0xFFFFFF};
    const uint32_t bars[] = {0x1C2431, 0x111111, 0xF3F4F6};
    const char *names[] = {"default", "black", "white"};
    for (int theme : {2, 1, 0}) {
        // This relies on the three theme item numbers being consecutive, 26, 27 and 28 in the menu
        // table.
        run_menu_item(MENU_THEME_DEFAULT + theme);
        EXPECT_EQ(app.theme, theme);
        EXPECT_EQ(current_theme(), theme);
        // The settings keep the theme as a name, not as its number.
        EXPECT_EQ(app.settings.ini_get("view", "theme", ""), names[theme]);
        for (int i = 0; i < 3; i++) {
            const Fl_Menu_Item *item = app.menu_bar->find_item(labels[i]);
            EXPECT_TRUE(item->radio());
            // Exactly one radio item, the current theme's, is checked after each switch.
            EXPECT_EQ(item->value() != 0, i == theme) << labels[i] << " in theme " << theme;
        }
        EXPECT_EQ(app.view->colours().background, view_backgrounds[theme]);
        EXPECT_EQ(app.menu_bar->color(), theme_fl_colour(THEME_WINDOW_BG));
        EXPECT_EQ(app.input->color(), theme_fl_colour(THEME_TEXT_BG));
        EXPECT_EQ(app.input->textcolor(), theme_fl_colour(THEME_TEXT));
        EXPECT_EQ(app.input->cursor_color(), theme_fl_colour(THEME_ACCENT));

        // On the screen: the empty right ends of the menu bar and status bar,
        // and the view below its last line.
        Fl::flush();
        // The flush draws, and the pump lets any drawing still pending finish before the pixels
        // are read.
        pump_events_for(0.05);
        // fl_read_image reads from the current drawing window, so this window must be made current
        // first.
        app.window->make_current();
        unsigned char rgb[3];
        // Each pixel is packed as red, green and blue into one number, the form of the colour
        // tables above.
        auto pixel = [&rgb](int x, int y) {
            fl_read_image(rgb, x, y, 1, 1);
            return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        };
        // At 640x400 the menu bar covers rows 0 to 27 and the status bar rows 374 to 399. These
        // points lie near their right ends, past any titles or text, and (320, 250) lies inside
        // the empty view, which covers rows 28 to 327.
        EXPECT_EQ(pixel(635, 14), bars[theme]) << names[theme];
        EXPECT_EQ(pixel(636, 400 - 8), bars[theme]) << names[theme];
        EXPECT_EQ(pixel(320, 250), view_backgrounds[theme]) << names[theme];
    }
}

TEST_F(MainWindowTest, CopyPrefersTheViewsSelectionAndPasteFillsTheInputLine)
{
    // (an unfinished last line: a copied line break would enter the line)
    output("alpha beta");
    pump_events_for(0.05);
    // Both the view and the input line now hold a selection; copying must take the view's.
    app.view->select_all();
    app.input->value("gamma");
    app.input->position(0, 5);
    run_menu_item(MENU_COPY);
    app.input->value("");
    run_menu_item(MENU_PASTE);
    // The paste only arrives through the event loop, so the check waits for the input line to fill
    // instead of reading it at once.
    ASSERT_TRUE(pump_events_until([] { return app.input->size() > 0; }));
    // Position 0 checks only that the pasted text starts with the copied line, whatever follows
    // it.
    EXPECT_EQ(std::string(app.input->value()).find("alpha beta"), 0u) << app.input->value();
    EXPECT_EQ(Fl::focus(), app.input);

    // Without a view selection the line's own selection is copied.
    app.view->clear_selection();
    app.input->value("delta epsilon");
    app.input->position(0, 5);
    run_menu_item(MENU_COPY);
    app.input->value("");
    run_menu_item(MENU_PASTE);
    ASSERT_TRUE(pump_events_until([] { return app.input->size() > 0; }));
    // Only "delta", the first five characters selected in the line, comes back.
    EXPECT_STREQ(app.input->value(), "delta");
}

TEST_F(MainWindowTest, ClearOutputEmptiesTheView)
{
    output("one\ntwo\n");
    ASSERT_EQ(app.view->scrollback().line_count(), 2u);
    run_menu_item(MENU_CLEAR_OUTPUT);
    EXPECT_EQ(app.view->scrollback().line_count(), 0u);
}

// However many blocks of output arrive before the event loop comes round,
// nothing is drawn until it does, and then once.
TEST_F(MainWindowTest, OutputBurstIsDrawnOnceWhenTheLoopComesRound)
{
    // Pending redraws are drained first, so a damage value of 0 marks a view that has nothing left
    // to draw.
    pump_events_for(0.05);
    ASSERT_EQ(app.view->damage(), 0);
    for (int i = 0; i < 500; i++) {
        output("a line of the flood " + std::to_string(i) + "\n");
        // Damage still set after each block means the view was marked for drawing but not yet
        // drawn.
        ASSERT_NE(app.view->damage(), 0) << "drawn in the middle of the burst, at block " << i;
    }
    // Fl::flush draws every damaged widget once and clears its damage.
    Fl::flush();
    EXPECT_EQ(app.view->damage(), 0);
}

// The window's own find bar: a field and three buttons the window places
// and wires.
class FindBarTest : public MainWindowTest {
protected:
    // The bar's four children are the field, Previous, Next and Done, in that order; the child
    // count is asserted so the indices used below exist.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        group_ = app.find_bar;
        ASSERT_NE(group_, nullptr);
        ASSERT_EQ(group_->children(), 4);
        // The bar belongs to the shared window, so text typed into its field by an earlier test
        // would otherwise still be there.
        field()->value("");
    }

    void TearDown() override
    {
        if (group_->visible())
            hide_find_bar();
        MainWindowTest::TearDown();
    }

    // The cast assumes the first child is the find field.
    Fl_Input *field() const { return static_cast<Fl_Input *>(group_->child(0)); }

    Fl_Group *group_ = nullptr;
};

TEST_F(FindBarTest, ShownFindBarTakesItsPlaceAboveTheView)
{
    // At 480x320 the bar, 44 high, sits right under the menu bar, and the view starts at 72 and is
    // 320 - 72 - 26 - 46 = 176 high.
    size_window(480, 320);
    field()->value("dragon");
    run_menu_item(MENU_FIND);
    ASSERT_TRUE(group_->visible());
    EXPECT_EQ(Fl::focus(), field());
    EXPECT_EQ(field()->position(), 6);
    EXPECT_EQ(field()->mark(), 0);  // all of its text selected
    EXPECT_EQ(box_of(group_), (Box{0, 28, 480, 44}));
    // The field starts 14 in and the buttons follow with gaps of 8, 6 and 6, ending at 394 + 72 =
    // 466, which leaves 14 to the right edge; all four sit 7 below the bar's top and 7 above its
    // bottom.
    EXPECT_EQ(box_of(group_->child(0)), (Box{14, 35, 190, 30}));
    EXPECT_EQ(box_of(group_->child(1)), (Box{212, 35, 90, 30}));
    EXPECT_EQ(box_of(group_->child(2)), (Box{308, 35, 80, 30}));
    EXPECT_EQ(box_of(group_->child(3)), (Box{394, 35, 72, 30}));
    EXPECT_EQ(box_of(app.view), (Box{0, 72, 480, 176}));

    app.font_size = 36;
    apply_font();
    // With size 36 the input grows to 62 and the view loses the 16 pixels: 320 - 72 - 26 - 62 =
    // 160.
    EXPECT_EQ(app.view->h(), 160);
    EXPECT_EQ(app.input->h(), 62);
}

TEST_F(FindBarTest, SearchesFromTheFieldAndButtonsWrapAroundAndReportNoMatches)
{
    output("the dragon sleeps\nnothing here\nanother dragon\n");
    pump_events_for(0.05);
    run_menu_item(MENU_FIND);
    // The view keeps numbering lines past the ones it has dropped, so the three lines just written
    // are first, first + 1 and first + 2, with the matches on first and first + 2.
    uint64_t first = app.view->scrollback().dropped_count();
    // Upper case finds the lower case text, so matching ignores case.
    field()->value("DRAGON");
    group_->child(1)->do_callback();  // Previous
    ASSERT_TRUE(app.view->has_selection());
    EXPECT_EQ(app.view->selection_start().line, first + 2);
    EXPECT_EQ(app.status->message(), "");
    group_->child(1)->do_callback();
    EXPECT_EQ(app.view->selection_start().line, first);
    group_->child(1)->do_callback();  // round the top to the newest line
    EXPECT_EQ(app.view->selection_start().line, first + 2);
    EXPECT_EQ(app.status->message(), "Wrapped to the bottom");
    group_->child(2)->do_callback();  // Next: round the end to the first line
    EXPECT_EQ(app.view->selection_start().line, first);
    EXPECT_EQ(app.status->message(), "Wrapped to the top");
    group_->child(2)->do_callback();
    EXPECT_EQ(app.view->selection_start().line, first + 2);
    EXPECT_EQ(app.status->message(), "");

    // Only text that is nowhere is not found; the selection stays.
    field()->value("griffin");
    // The earlier match stays selected, which shows a failed search leaves the selection alone.
    group_->child(2)->do_callback();
    EXPECT_EQ(app.status->message(), "No matches");
    EXPECT_EQ(app.view->selection_start().line, first + 2);

    // An empty field searches nothing and says nothing.
    app.status->set_message("kept");
    field()->value("");
    group_->child(2)->do_callback();
    EXPECT_EQ(app.status->message(), "kept");
    app.status->set_message("");

    // Done hides the bar, drops the selection, returns focus to the line and moves the view back
    // up to the menu bar.
    group_->child(3)->do_callback();  // Done
    EXPECT_FALSE(group_->visible());
    EXPECT_FALSE(app.view->has_selection());
    EXPECT_EQ(Fl::focus(), app.input);
    EXPECT_EQ(app.view->y(), 28);
}

TEST_F(FindBarTest, FindNextOpensTheBarThenSearchesForward)
{
    output("one dragon\ntwo dragon\n");
    pump_events_for(0.05);
    field()->value("dragon");
    // The first Find next only opens the bar and selects nothing; the second call does the search.
    run_menu_item(MENU_FIND_NEXT);
    EXPECT_TRUE(group_->visible());
    EXPECT_FALSE(app.view->has_selection());
    run_menu_item(MENU_FIND_NEXT);
    EXPECT_TRUE(app.view->has_selection());
}

TEST_F(FindBarTest, CtrlGOpensTheBarThenFindsTheNextMatch)
{
    output("one dragon\ntwo dragon\n");
    pump_events_for(0.05);
    field()->value("dragon");
    press('g', FL_CTRL);
    ASSERT_TRUE(group_->visible());
    // Focus is in the field now, yet the next presses still reach the menu, so the field does not
    // take Ctrl+G for itself.
    EXPECT_EQ(Fl::focus(), field());
    press('g', FL_CTRL);
    ASSERT_TRUE(app.view->has_selection());
    uint64_t first = app.view->selection_start().line;
    press('g', FL_CTRL);
    EXPECT_EQ(app.view->selection_start().line, first + 1);
    press('g', FL_CTRL);  // round the end to the first match
    EXPECT_EQ(app.status->message(), "Wrapped to the top");
    EXPECT_EQ(app.view->selection_start().line, first);
}

// Enter in the field searches down from the top row shown, so a word
// higher up in the scrollback is found by going round the end.
TEST_F(FindBarTest, EnterFindsAWordAboveWhatIsShown)
{
    // The match is the first of 301 lines, and the view follows the bottom, so it lies above
    // everything shown.
    std::string lines = "the troll waits\n";
    for (int i = 0; i < 300; i++)
        lines += "filler " + std::to_string(i) + "\n";
    output(lines);
    pump_events_for(0.05);
    run_menu_item(MENU_FIND);
    pump_events_for(0.05);
    field()->value("troll");
    // The field's callback reads the Shift state from the current event, so the state is set by
    // hand before each call.
    Fl::e_state = 0;
    field()->do_callback();  // Enter
    ASSERT_TRUE(app.view->has_selection());
    EXPECT_EQ(app.view->selected_text(), "troll");
    EXPECT_EQ(app.status->message(), "Wrapped to the top");
    Fl::e_state = FL_SHIFT;  // Shift+Enter: backwards, the one match again
    field()->do_callback();
    // This is reset before the checks, so a failing check cannot leave Shift held for the next
    // test.
    Fl::e_state = 0;
    EXPECT_EQ(app.view->selected_text(), "troll");
    EXPECT_EQ(app.status->message(), "Wrapped to the bottom");
}

TEST_F(FindBarTest, BarDrawsALineAlongItsBottom)
{
    run_menu_item(MENU_FIND);
    Fl::flush();
    pump_events_for(0.1);
    app.window->make_current();
    unsigned char rgb[6] = {0};
    // The bar covers rows 28 to 71, so row 71 is its last and row 72 the view's first; a 1x2 read
    // returns both pixels, six bytes in all.
    fl_read_image(rgb, 300, 28 + 43, 1, 2);  // the bar's last row, then the view's first
    uint32_t line = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    uint32_t view = uint32_t(rgb[3]) << 16 | uint32_t(rgb[4]) << 8 | rgb[5];
    EXPECT_EQ(line, theme_colour(THEME_BORDER));
    EXPECT_EQ(view, theme_colour(THEME_TEXT_BG));
}

TEST_F(FindBarTest, EscapeInTheFindFieldHidesTheBarInsteadOfQuitting)
{
    run_menu_item(MENU_FIND);
    ASSERT_EQ(Fl::focus(), field());
    // The toolkit's usual handling of Escape in a window would close it; here the window must stay
    // shown and only the bar goes.
    press(FL_Escape, 0, "\x1B");
    EXPECT_TRUE(app.window->shown());
    EXPECT_FALSE(group_->visible());
    EXPECT_EQ(Fl::focus(), app.input);
    // With the bar gone, the view has back the box of the first layout case.
    EXPECT_EQ(box_of(app.view), (Box{0, 28, 640, 300}));

    // With the bar already hidden, Escape does nothing at all.
    field()->take_focus();
    press(FL_Escape, 0, "\x1B");
    EXPECT_TRUE(app.window->shown());
}

}  // namespace
