// The output view: a real MudView in a real window under Xvfb, driven with
// mouse events and read back through what it reports and what it puts on
// the screen. The wrapping rules it uses are tested in tests/model.
#include "ui/mud_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/window_pixels.h"
#include "ui/line_wrap.h"
#include "ui/theme.h"

namespace {

// ---- The widget in a real window ----

class CountingView : public MudView {
public:
    using MudView::MudView;
    // Counting calls to draw lets a test check how many redraws a burst of output causes.
    void draw() override {
        ++draws;
        MudView::draw();
    }
    int draws = 0;
};

// Receives what the toolkit pastes.
class PasteTarget : public Fl_Widget {
public:
    // The 1×1 widget is never shown; it only serves as the target that Fl::paste delivers to.
    PasteTarget() : Fl_Widget(0, 0, 1, 1) {}
    void draw() override {}
    // Only FL_PASTE is accepted. The text is copied using the event's length, so the whole pasted
    // buffer is kept.
    int handle(int event) override {
        if (event != FL_PASTE)
            return 0;
        text.assign(Fl::event_text(), Fl::event_length());
        return 1;
    }
    std::string text;
};

class ViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_look(0); }

    void SetUp() override { make(600, 400); }
    // The window owns the view as its child, so resetting the window also frees the view; the view
    // pointer is left dangling until the next make.
    void TearDown() override {
        if (window) {
            window->hide();
            window.reset();
        }
    }

    // Replacing the window destroys the previous one along with its view. Making the view
    // resizable means a window->resize in a test changes the view's size too, which is how tests
    // re-wrap the text.
    void make(int w, int h) {
        if (window)
            window->hide();
        window = std::make_unique<Fl_Double_Window>(w, h, "view");
        view = new CountingView(0, 0, w, h);
        window->resizable(view);
        window->end();
        show_and_wait(window.get());
    }

    void out(const std::string &s) { view->append_output(s.data(), s.size()); }

    void numbered(int first, int count) {
        std::string s;
        for (int i = first; i < first + count; ++i)
            s += "line " + std::to_string(i) + "\n";
        out(s);
    }

    // Window coordinates just inside the left edge of cell (column, visible
    // row): a click there lands before that cell's character.
    int cx(double column) {
        // The extra pixel puts the point inside the cell instead of on its left boundary, so
        // fractional columns such as 0.4 address a spot within a cell. For example, with a 9-pixel
        // cell, column 2 is x + PAD_LEFT + 18 + 1.
        return view->x() + MudView::PAD_LEFT + static_cast<int>(column * view->cell_width()) + 1;
    }
    int ry(int row) {
        // Aims at the vertical middle of the row, clear of both neighbouring rows.
        return view->y() + MudView::PAD_TOP + row * view->line_height() + view->line_height() / 2;
    }

    // Fakes a left-button event by writing the toolkit's event globals and calling the view's
    // handle directly. clicks 1 means a double click and 2 a triple click. The button stays held
    // in the state for every event except release.
    int mouse(int event, int x, int y, int clicks = 0, int state = 0) {
        Fl::e_x = Fl::e_x_root = x;
        Fl::e_y = Fl::e_y_root = y;
        Fl::e_clicks = clicks;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        Fl::e_state = state | (event == FL_RELEASE ? 0 : FL_BUTTON1);
        return view->handle(event);
    }
    void click(int x, int y, int clicks = 0, int state = 0) {
        mouse(FL_PUSH, x, y, clicks, state);
        mouse(FL_RELEASE, x, y, clicks, state);
    }
    int wheel(int dy) {
        Fl::e_dy = dy;
        return view->handle(FL_MOUSEWHEEL);
    }

    // Source 0 is the selection buffer that the view sets on release, and source 1 is the
    // clipboard that copy_selection fills.
    std::string clipboard(int source) {
        PasteTarget target;
        Fl::paste(target, source, Fl::clipboard_plain_text);
        return target.text;
    }

    // view points into the window that owns it, and is valid until the next make or teardown.
    std::unique_ptr<Fl_Double_Window> window;
    CountingView *view = nullptr;
};

TEST_F(ViewTest, SizeInCellsFollowsTheFontAndWidget) {
    settle();
    double cw = view->cell_width();
    EXPECT_GT(cw, 4.0);
    // Expected columns use the width less 38 pixels (2×14 plus 10) divided by the cell width; for
    // example, a 9-pixel cell at 600 wide gives 562/9, or 62 columns. Rows use the height less 16,
    // divided by the line height.
    EXPECT_EQ(view->columns(), static_cast<int>((600 - 2 * 14 - 10) / cw));
    EXPECT_EQ(view->visible_rows(), (400 - 16) / view->line_height());
    // The 0.6 bound shows that columns are recomputed for the new font at once, with no draw in
    // between.
    view->set_font(FONT_SLOT_OUTPUT, 28);
    // Asked before the next draw, the size already uses the new font.
    EXPECT_LT(view->columns(), static_cast<int>((600 - 2 * 14 - 10) / cw) * 0.6);
    settle();
    EXPECT_GT(view->cell_width(), cw * 1.8);
    EXPECT_EQ(view->visible_rows(), (400 - 16) / view->line_height());
    window->resize(0, 0, 800, 400);
    settle();
    EXPECT_EQ(view->columns(), static_cast<int>((800 - 38) / view->cell_width()));
}

TEST_F(ViewTest, LongLinesWrapToTheViewWidth) {
    settle();
    int cols = view->columns();
    std::string text;
    for (int i = 0; text.size() < size_t(cols) * 2; ++i)
        text += "word" + std::to_string(i % 10) + " ";
    // The text is built from words until it needs at least two rows. Total rows are its wrapped
    // rows plus "next" plus the empty line still being built, hence + 2.
    out(text + "\nnext\n");
    settle();
    EXPECT_EQ(view->total_rows(), wrap_row_count(text, true, cols) + 2u);
    std::vector<uint32_t> starts;
    wrap_row_starts(text, true, cols, starts);
    // The first visible row holds exactly the bytes up to where wrap_row_starts places the second
    // row.
    EXPECT_EQ(view->visible_row_text(0), text.substr(0, starts[1]));
    EXPECT_LE(view->visible_row_text(0).size(), size_t(cols) + 1);

    // A narrower window re-wraps everything into more rows.
    uint64_t rows = view->total_rows();
    window->resize(0, 0, 300, 400);
    settle();
    EXPECT_GT(view->total_rows(), rows);
}

TEST_F(ViewTest, FollowsNewOutputAtTheBottom) {
    numbered(0, 100);
    settle();
    int visible = view->visible_rows();
    EXPECT_TRUE(view->following());
    EXPECT_EQ(view->total_rows(), 101u);  // plus the empty line being built
    EXPECT_EQ(view->top_row(), 101u - visible);
    EXPECT_EQ(view->visible_row_text(visible - 2), "line 99");
    EXPECT_FALSE(view->indicator_shown());
    EXPECT_GT(view->thumb_height(), 0);
}

TEST_F(ViewTest, ScrolledBackTextStaysStillAndTheIndicatorCounts) {
    numbered(0, 100);
    settle();
    EXPECT_EQ(wheel(-1), 1);  // one step up: three rows
    settle();
    EXPECT_FALSE(view->following());
    uint64_t top = view->top_row();
    std::string first = view->visible_row_text(0);
    EXPECT_TRUE(view->indicator_shown());
    EXPECT_EQ(view->indicator_text(), "\xe2\x86\x93 More below");

    // The count is of lines that arrived since scrolling back: one, then three. Meanwhile the top
    // row and its text do not move.
    numbered(100, 1);
    settle();
    EXPECT_EQ(view->indicator_text(), "\xe2\x86\x93 1 new line");
    numbered(101, 2);
    settle();
    EXPECT_EQ(view->indicator_text(), "\xe2\x86\x93 3 new lines");
    EXPECT_EQ(view->top_row(), top);
    EXPECT_EQ(view->visible_row_text(0), first);

    // Back down to the last row: following again, indicator gone.
    view->scroll_by(1000);
    // scroll_by is clamped at the bottom, and reaching the last row turns following back on.
    settle();
    EXPECT_TRUE(view->following());
    EXPECT_FALSE(view->indicator_shown());
}

TEST_F(ViewTest, ClickingTheIndicatorJumpsToTheEnd) {
    numbered(0, 100);
    view->scroll_to_top();
    settle();
    ASSERT_TRUE(view->indicator_shown());
    EXPECT_EQ(view->top_row(), 0u);
    EXPECT_EQ(view->visible_row_text(0), "line 0");
    int visible = view->visible_rows();
    // The indicator sits at the bottom right, left of the thumb strip.
    int ix = view->x() + view->w() - MudView::THUMB_STRIP - MudView::PAD_LEFT - 5;
    // The point is 5 pixels in from the bottom-right of the text area, left of the thumb strip,
    // where the indicator is.
    int iy = view->y() + view->h() - MudView::PAD_TOP - 5;
    click(ix, iy);
    settle();
    EXPECT_TRUE(view->following());
    EXPECT_EQ(view->top_row(), 101u - visible);
    EXPECT_FALSE(view->has_selection());
}

// A page keeps one row of overlap; for example, with 24 visible rows each page_up moves the top by
// 23. Two ups and then two downs return to the bottom, and following resumes. Scrolling above row
// 0 is clamped at 0.
TEST_F(ViewTest, PagesMoveByOneLessThanTheVisibleRows) {
    numbered(0, 200);
    settle();
    int visible = view->visible_rows();
    uint64_t bottom = view->top_row();
    view->page_up();
    EXPECT_EQ(view->top_row(), bottom - (visible - 1));
    view->page_up();
    EXPECT_EQ(view->top_row(), bottom - 2 * (visible - 1));
    view->page_down();
    EXPECT_EQ(view->top_row(), bottom - (visible - 1));
    view->page_down();
    EXPECT_TRUE(view->following());
    view->scroll_to_top();
    EXPECT_EQ(view->top_row(), 0u);
    view->scroll_by(-5);
    EXPECT_EQ(view->top_row(), 0u);
    view->follow();
    EXPECT_TRUE(view->following());
}

// When all output fits there is no thumb, shown as height 0. The wheel is still reported as
// handled, and the view stays following.
TEST_F(ViewTest, EverythingFittingMeansFollowing) {
    numbered(0, 3);
    view->scroll_to_top();
    settle();
    EXPECT_TRUE(view->following());
    EXPECT_EQ(view->thumb_height(), 0);
    EXPECT_EQ(wheel(-1), 1);
    EXPECT_TRUE(view->following());
}

TEST_F(ViewTest, OutputChunksAreDrawnOncePerEventLoopPass) {
    settle();
    int before = view->draws;
    for (int i = 0; i < 1000; ++i)
        numbered(i, 1);
    // Appending only marks the view for redraw; a single draw happens once the event loop flushes,
    // however many chunks arrived.
    EXPECT_EQ(view->draws, before);  // appending never draws by itself
    Fl::check();
    Fl::check();
    EXPECT_EQ(view->draws, before + 1);
}

TEST_F(ViewTest, DoubleClickSelectsAWordOrOneSeparator) {
    out("say hello_world2, friend\n");
    settle();
    // clicks 1 is a double click. Word characters include the underscore and the digit, so the
    // word runs from "hello" to "2", while a separator is selected on its own.
    click(cx(6), ry(0), 1);  // inside hello_world2
    EXPECT_EQ(view->selected_text(), "hello_world2");
    click(cx(16), ry(0), 1);  // on the comma
    EXPECT_EQ(view->selected_text(), ",");
    // Past the end of the line, the character before the click decides the word.
    click(cx(40), ry(0), 1);  // past the end: the character before
    EXPECT_EQ(view->selected_text(), "friend");
    // A triple click selects the line without its newline.
    click(cx(2), ry(0), 2);  // triple click: the line
    EXPECT_EQ(view->selected_text(), "say hello_world2, friend");
    view->copy_selection();
    EXPECT_EQ(clipboard(1), "say hello_world2, friend");
    EXPECT_EQ(clipboard(0), "say hello_world2, friend");  // primary, on release
}

TEST_F(ViewTest, SingleClickSelectsNothingAndDragSelectsCharacters) {
    out("first line\nsecond line\n");
    settle();
    // A plain click selects nothing. A drag from column 6 of "first line" to column 6 of "second
    // line" takes "line", the break, and "second", with the end cell itself excluded.
    click(cx(3), ry(0));
    EXPECT_FALSE(view->has_selection());
    mouse(FL_PUSH, cx(6), ry(0));
    mouse(FL_DRAG, cx(6), ry(1));
    mouse(FL_RELEASE, cx(6), ry(1));
    EXPECT_TRUE(view->has_selection());
    EXPECT_EQ(view->selected_text(), "line\nsecond");
    EXPECT_EQ(clipboard(0), "line\nsecond");
}

TEST_F(ViewTest, DraggingBackwardsAndByWordsAndShiftExtending) {
    out("alpha beta gamma\ndelta epsilon\n");
    settle();
    // In word mode the anchor word "beta" stays selected while the drag extends by whole words
    // back to "alpha".
    mouse(FL_PUSH, cx(7), ry(0), 1);  // word mode on "beta"
    mouse(FL_DRAG, cx(1), ry(0), 1);  // back into "alpha"
    mouse(FL_RELEASE, cx(1), ry(0), 1);
    EXPECT_EQ(view->selected_text(), "alpha beta");
    // Shift extends from the selection's start to the click. Column 8 of "delta epsilon" is after
    // "delta ep".
    click(cx(8), ry(1), 0, FL_SHIFT);  // extend to the middle of "epsilon"
    EXPECT_EQ(view->selected_text(), "alpha beta gamma\ndelta ep");
    mouse(FL_PUSH, cx(3), ry(1), 2);  // line mode, dragged up
    mouse(FL_DRAG, cx(3), ry(0), 2);
    mouse(FL_RELEASE, cx(3), ry(0), 2);
    // In line mode, dragging up from row 1 selects both whole lines.
    EXPECT_EQ(view->selected_text(), "alpha beta gamma\ndelta epsilon");
}

TEST_F(ViewTest, SelectAllAndClear) {
    out("one\ntwo\nprompt> ");
    // Selection works without a settle, and it includes the unfinished "prompt> " line.
    view->select_all();
    EXPECT_EQ(view->selected_text(), "one\ntwo\nprompt> ");
    view->clear_selection();
    EXPECT_FALSE(view->has_selection());
    EXPECT_EQ(view->selected_text(), "");
}

TEST_F(ViewTest, SelectionEndsWhenItsLinesAreTrimmed) {
    view->scrollback().set_line_limit(5);
    numbered(0, 5);
    settle();
    click(cx(1), ry(0), 2);
    ASSERT_EQ(view->selected_text(), "line 0");
    numbered(5, 1);  // line 0 is dropped
    settle();
    EXPECT_FALSE(view->has_selection());
}

TEST_F(ViewTest, WideCharactersHitByTheirCell) {
    out("\xe4\xb8\xad\xe6\x96\x87x\n");
    settle();
    // Columns 0-1 hold the first character, 2-3 the second, 4 the x.
    mouse(FL_PUSH, cx(0.4), ry(0));
    // Each of the two 3-byte characters is two columns wide. The drag ends in column 3, the right
    // half of the second character, which puts the end after it at byte 6.
    mouse(FL_DRAG, cx(3.2), ry(0));
    mouse(FL_RELEASE, cx(3.2), ry(0));
    EXPECT_EQ(view->selected_text(), "\xe4\xb8\xad\xe6\x96\x87");
    // A hit in a character's right column counts as after it (byte 3). A hit in its left column
    // counts as before it (byte 0).
    TextPos p = view->hit_test(cx(1.4), ry(0));
    EXPECT_EQ(p.offset, 3u);
    p = view->hit_test(cx(0.6), ry(0));
    EXPECT_EQ(p.offset, 0u);
}

TEST_F(ViewTest, ThumbDragScrollsAndStripClickJumps) {
    numbered(0, 500);
    settle();
    // The thumb strip is the view's rightmost pixels, and x is 5 inside the right edge.
    int strip = view->x() + view->w() - 5;
    int thumb_mid = view->thumb_y() + view->thumb_height() / 2;
    ASSERT_GT(view->thumb_height(), 0);
    mouse(FL_PUSH, strip, thumb_mid);
    // Dragging far past the top clamps at row 0, and the thumb then sits flush with the view's
    // top.
    mouse(FL_DRAG, strip, thumb_mid - 2000);  // far above: top
    EXPECT_EQ(view->top_row(), 0u);
    mouse(FL_RELEASE, strip, 0);
    settle();
    EXPECT_EQ(view->thumb_y(), view->y());

    // A click in the middle of the strip centres the thumb there.
    mouse(FL_PUSH, strip, view->y() + view->h() / 2);
    mouse(FL_RELEASE, strip, view->y() + view->h() / 2);
    settle();
    // Clicking the strip's midpoint should put the top row near half of the scrollable range,
    // within 5%.
    uint64_t range = view->total_rows() - view->visible_rows();
    EXPECT_NEAR(double(view->top_row()), range / 2.0, range * 0.05);
    EXPECT_FALSE(view->has_selection());
}

TEST_F(ViewTest, AutoscrollWhileDraggingBelowTheText) {
    numbered(0, 300);
    view->scroll_to_top();
    settle();
    // Holding the drag below the view scrolls down on a timer while the event loop runs. The loop
    // waits up to 40 × 0.05 s for ten rows of scrolling.
    mouse(FL_PUSH, cx(0), ry(0));
    mouse(FL_DRAG, cx(2), view->y() + view->h() + 20);  // below the view
    for (int i = 0; i < 40 && view->top_row() < 10; ++i)
        Fl::wait(0.05);
    EXPECT_GE(view->top_row(), 10u);
    mouse(FL_RELEASE, cx(2), view->y() + view->h() + 20);
    // After release the timer must stop: four more waits leave the top row where it was.
    uint64_t stopped = view->top_row();
    for (int i = 0; i < 4; ++i)
        Fl::wait(0.05);
    EXPECT_EQ(view->top_row(), stopped);
    std::string selected = view->selected_text();
    EXPECT_EQ(selected.substr(0, 7), "line 0\n");
    EXPECT_GT(std::count(selected.begin(), selected.end(), '\n'), 10);
}

TEST_F(ViewTest, RevealPutsARowAThirdDown) {
    numbered(0, 500);
    settle();
    int visible = view->visible_rows();
    view->reveal(TextPos{100, 0});
    EXPECT_EQ(view->top_row(), uint64_t(100 - visible / 3));
    view->reveal(TextPos{101, 0});  // already visible: nothing moves
    EXPECT_EQ(view->top_row(), uint64_t(100 - visible / 3));
}

TEST_F(ViewTest, FindMovesThroughMatches) {
    out("hello hello\nnothing here\nsay HELLO there\n\xc3\xa9t\xc3\xa9 time\n");
    settle();
    using Found = MudView::Found;
    // Each find starts after the current selection and selects the match. The second argument
    // searches backwards, and a true third argument ignores case, including for É and é.
    ASSERT_EQ(view->find("hello", false, true), Found::Match);
    EXPECT_EQ(view->selection_start().line, 0u);
    EXPECT_EQ(view->selection_start().offset, 0u);
    ASSERT_EQ(view->find("hello", false, true), Found::Match);
    EXPECT_EQ(view->selection_start().offset, 6u);
    ASSERT_EQ(view->find("hello", false, true), Found::Match);
    EXPECT_EQ(view->selected_text(), "HELLO");
    ASSERT_EQ(view->find("hello", true, true), Found::Match);
    EXPECT_EQ(view->selection_start().line, 0u);
    EXPECT_EQ(view->selection_start().offset, 6u);
    ASSERT_EQ(view->find("\xc3\x89T\xc3\x89", false, true), Found::Match);
    EXPECT_EQ(view->selected_text(), "\xc3\xa9t\xc3\xa9");
    // An empty pattern is never found.
    EXPECT_EQ(view->find("", false, true), Found::NotFound);
    EXPECT_EQ(view->find("HELLO", true, false), Found::Match);  // case kept: only line 2's
    EXPECT_EQ(view->selection_start().line, 2u);
    // Here the only match is the one already selected, so the search comes round to it and reports
    // Wrapped.
    EXPECT_EQ(view->find("HELLO", false, false), Found::Wrapped);
    EXPECT_EQ(view->selection_start().line, 2u);
    EXPECT_EQ(view->find("dragon", false, true), Found::NotFound);
    EXPECT_EQ(view->selection_start().line, 2u) << "a failed search leaves the selection";
}

// Past either end the search goes on from the other end, round to the
// line it started in; only text that is nowhere is not found.
TEST_F(ViewTest, FindWrapsAroundAtEitherEnd) {
    using Found = MudView::Found;
    struct Case {
        const char *what;
        const char *lines;
        bool backwards;
        TextPos from, to;  // the selection the search starts from
        Found found;
        TextPos match;
    };
    const Case cases[] = {
        {"forwards past the newest line", "gold\nrat\nrat\n", false, {2, 0}, {2, 3}, Found::Wrapped, {0, 0}},
        {"backwards past the oldest line", "rat\nrat\ngold\n", true, {0, 0}, {0, 3}, Found::Wrapped, {2, 0}},
        {"forwards round to the start of the selected line", "x gold gold y\nrat\n", false, {0, 7}, {0, 11},
         Found::Wrapped, {0, 2}},
        {"backwards round to the end of the selected line", "rat\nx gold gold\n", true, {1, 2}, {1, 6},
         Found::Wrapped, {1, 7}},
        {"the selection is the only match", "rat\ngold\nrat\n", false, {1, 0}, {1, 4}, Found::Wrapped, {1, 0}},
        {"a match ahead needs no wrap", "gold\nrat\ngold\n", false, {1, 0}, {1, 3}, Found::Match, {2, 0}},
        {"nowhere at all", "rat\nrat\n", false, {1, 0}, {1, 3}, Found::NotFound, {1, 0}},
    };
    // A fresh window per case keeps the output and selection of earlier cases from carrying over.
    for (const Case &c : cases) {
        make(600, 400);
        out(c.lines);
        settle();
        view->set_selection(c.from, c.to);
        // Each case first sets a selection, so the search starts from that selection and not from
        // the shown rows.
        EXPECT_EQ(view->find("gold", c.backwards, true), c.found) << c.what;
        EXPECT_EQ(view->selection_start(), c.match) << c.what;
    }
}

TEST_F(ViewTest, FindWithoutSelectionStartsFromWhatIsShown) {
    // Lines "mark 0" .. "mark 399", each also "line n": the search starts at
    // the top row going forwards and at the last visible row going back.
    std::string s;
    // Each line is short enough to fit one row, so row and line numbers coincide in the checks
    // below.
    for (int i = 0; i < 400; ++i)
        s += "mark " + std::to_string(i) + "\n";
    out(s);
    settle();
    view->scroll_by(-150);
    settle();
    uint64_t top = view->top_row();
    int visible = view->visible_rows();
    using Found = MudView::Found;
    ASSERT_EQ(view->find("mark", false, true), Found::Match);
    EXPECT_EQ(view->selection_start().line, top);
    view->clear_selection();
    ASSERT_EQ(view->find("mark", true, true), Found::Match);
    EXPECT_EQ(view->selection_start().line, top + visible - 1);

    // A word above what is shown is found going forwards, round the end.
    view->clear_selection();
    // The pattern with a newline is never found, because matches never cross a line end.
    ASSERT_EQ(view->find("mark 12\n", false, true), Found::NotFound);
    // "mark 12" lies above the shown rows, so a forward search from the top row has to pass the
    // end and wrap to find it.
    ASSERT_EQ(view->find("mark 12", false, true), Found::Wrapped);
    EXPECT_EQ(view->selected_text(), "mark 12");

    // A match off screen is brought a third of the way down.
    view->clear_selection();
    view->scroll_to_top();
    settle();
    ASSERT_EQ(view->find("mark 300", false, true), Found::Match);
    EXPECT_EQ(view->top_row(), uint64_t(300 - visible / 3));

    // From the last match forwards the search comes round to the first.
    ASSERT_EQ(view->find("mark 399", false, true), Found::Match);
    EXPECT_EQ(view->find("mark", false, true), Found::Wrapped);
    EXPECT_EQ(view->selected_text(), "mark");
    // Line numbers count the dropped lines too, so the oldest kept line is numbered by
    // dropped_count.
    EXPECT_EQ(view->selection_start().line, view->scrollback().dropped_count());
}

TEST_F(ViewTest, FindSeesAcrossWrappedRowsButNotAcrossLines) {
    settle();
    int cols = view->columns();
    // Columns-3 x's plus " needle" cannot fit in one row, so "x needle" straddles a row break and
    // is still found.
    out(std::string(cols - 3, 'x') + " needle\nhay\nstack\n");
    settle();
    EXPECT_NE(view->find("x needle", false, true), MudView::Found::NotFound);
    view->clear_selection();
    // Separate lines are not joined by a space or a newline for matching.
    EXPECT_EQ(view->find("hay stack", false, true), MudView::Found::NotFound);
    EXPECT_EQ(view->find("hay\nstack", false, true), MudView::Found::NotFound);
}

TEST_F(ViewTest, ClearingKeepsThePromptAndFollows) {
    numbered(0, 100);
    out("prompt> ");
    view->scroll_to_top();
    // Clearing keeps the unfinished "prompt> " line and resumes following even though the view was
    // scrolled to the top.
    view->clear_output();
    settle();
    EXPECT_TRUE(view->following());
    EXPECT_EQ(view->total_rows(), 1u);
    EXPECT_EQ(view->visible_row_text(0), "prompt> ");
}

// What reaches the screen.
TEST_F(ViewTest, InverseDefaultRunIsABlockInTheTextColour) {
    // With default colours, inverse video (SGR 7) paints the four spaces as a block in the text
    // colour. Cell 6 lies past the block and shows the background.
    out("\x1b[7m    \x1b[0m\n");
    settle();
    const ViewColours &c = view->colours();
    EXPECT_EQ(window_pixel(window.get(), cx(1), ry(0)), c.text);
    EXPECT_EQ(window_pixel(window.get(), cx(6), ry(0)), c.background);
}

TEST_F(ViewTest, ThemeChangeRecoloursPaletteTextOnly) {
    // Cells 0-3 use palette red (SGR 41), cells 4-5 are default, and cells 6-9 use the 24-bit
    // colour 1;2;3.
    out("\x1b[41m    \x1b[0m  \x1b[48;2;1;2;3m    \x1b[0m\n");
    settle();
    uint32_t palette[16];
    apply_theme_colours(0);
    ansi_palette(palette);
    EXPECT_EQ(window_pixel(window.get(), cx(1), ry(0)), palette[1]);
    EXPECT_EQ(window_pixel(window.get(), cx(7), ry(0)), 0x010203u);

    apply_theme_colours(2);
    ansi_palette(palette);
    // After the theme switch, the palette cell takes theme 2's ANSI colour, the 24-bit cell keeps
    // its exact value, and cell 12, past the text, shows theme 2's background.
    view->set_colours(ViewColours::from_current_theme(), palette);
    settle();
    EXPECT_EQ(window_pixel(window.get(), cx(1), ry(0)), theme_colours(2).colour[THEME_ANSI + 1]);
    EXPECT_EQ(window_pixel(window.get(), cx(7), ry(0)), 0x010203u);
    EXPECT_EQ(window_pixel(window.get(), cx(12), ry(0)), theme_colours(2).colour[THEME_TEXT_BG]);
    // Theme 0 is restored so that later tests start from the default colours.
    apply_theme_colours(0);
}

TEST_F(ViewTest, SelectionIsPaintedWithTheLineBreakCell) {
    out("ab\ncd\n");
    settle();
    // Pressing 3 pixels left of a cell lands before it, so the selection runs from the start of
    // "ab" to just after "c".
    mouse(FL_PUSH, cx(0) - 3, ry(0));
    mouse(FL_DRAG, cx(1) - 3, ry(1));
    mouse(FL_RELEASE, cx(1) - 3, ry(1));
    ASSERT_EQ(view->selected_text(), "ab\nc");
    uint32_t sel = view->colours().selection;
    // A selected line break is painted as one cell after the line's text, and the cell beyond it
    // is not.
    EXPECT_EQ(window_pixel(window.get(), cx(2), ry(0)), sel);  // the line break cell
    EXPECT_EQ(window_pixel(window.get(), cx(3), ry(0)), view->colours().background);
    EXPECT_EQ(window_pixel(window.get(), cx(4), ry(1)), view->colours().background);
}

TEST_F(ViewTest, IndicatorIsDrawnInTheAccentColour) {
    numbered(0, 100);
    view->scroll_to_top();
    settle();
    // The point is a pixel inside the indicator's glyphs near the bottom-right of the text area,
    // left of the thumb strip.
    int x = view->x() + view->w() - MudView::THUMB_STRIP - MudView::PAD_LEFT - 4;
    int y = view->y() + view->h() - MudView::PAD_TOP - 12;
    EXPECT_EQ(window_pixel(window.get(), x, y), view->colours().indicator);
}

}  // namespace
