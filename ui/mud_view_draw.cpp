// Drawing the output view: rows of the wrapped lines, the thumb and the
// new-output indicator.
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/display_width.h"
#include "ui/glyph_draw.h"
#include "ui/mud_view.h"
#include "ui/theme.h"

namespace {

// Labels the indicator in the bold face of the interface family rather than the output font, so
// only its size follows the output font size.
constexpr int INDICATOR_FONT = FONT_SLOT_UI + 1;  // the interface family's bold face

inline Fl_Color rgb(uint32_t c) { return to_toolkit_colour(c); }

// Each channel halved and summed.
inline uint32_t average(uint32_t a, uint32_t b) {
    // Shifting each channel right drops its low bit, and the mask clears the bit that spilled down
    // from the channel above, so channels never carry into each other; for example 0xFF0000 and
    // 0x000000 give 0x7F0000.
    return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu);
}

// Columns from a row's start to byte offsets, walked forwards only.
class ColumnWalk {
public:
    // Columns count from 0 at `start`, so they are relative to the row's start; offsets must be
    // asked for in non-decreasing order, because the walk keeps its position and column between
    // calls.
    ColumnWalk(const Line &line, uint32_t start) : line_(line), pos_(start) {}

    uint32_t column_at(uint32_t offset) {
        // In an all-ASCII line each byte is one column, so the column moves by the byte distance:
        // starting at 10, column_at(14) returns 4.
        if (line_.ascii) {
            column_ += offset - pos_;
            pos_ = offset;
            return column_;
        }
        // Otherwise each code point from the last position up to `offset` is decoded and its
        // display width added, so zero-width marks add nothing.
        size_t i = pos_;
        while (i < offset) {
            uint32_t cp = utf8_next(line_.text.data(), line_.text.size(), &i);
            column_ += display_width(cp);
        }
        pos_ = static_cast<uint32_t>(i);
        return column_;
    }

private:
    const Line &line_;
    uint32_t pos_;
    uint32_t column_ = 0;
};

// Bold without a bold face is imitated by drawing twice, a pixel apart.
void draw_text(const char *text, size_t n, int x, int baseline, bool double_strike) {
    fl_draw(text, static_cast<int>(n), x, baseline);
    if (double_strike)
        fl_draw(text, static_cast<int>(n), x + 1, baseline);
}

// `at` is a copy, so the caller's position is unchanged; true when the character starting there
// takes no cell, as a combining mark does.
bool starts_zero_width(const char *text, size_t len, size_t at) {
    return display_width(utf8_next(text, len, &at)) == 0;
}

}  // namespace


// A default colour takes the theme's text colour, or its faint colour under ATTR_FAINT; palette
// entries are looked up by their low four bits in the scrollback's current palette; anything else
// is used as its low 24 bits of RGB.
uint32_t MudView::resolve_fg(Colour c, uint8_t attr) const {
    if (c == COLOUR_DEFAULT)
        return (attr & ATTR_FAINT) ? colours_.faint : colours_.text;
    if (colour_is_palette(c))
        return scrollback_.palette(static_cast<int>(c & 15));
    return c & 0xFFFFFFu;
}

// Like resolve_fg but with no faint case: the default is the theme background.
uint32_t MudView::resolve_bg(Colour c) const {
    if (c == COLOUR_DEFAULT)
        return colours_.background;
    if (colour_is_palette(c))
        return scrollback_.palette(static_cast<int>(c & 15));
    return c & 0xFFFFFFu;
}

void MudView::draw() {
    GlyphFrame frame;  // one set of X resources for all rows' text
    // Metrics come before layout because wrapping depends on the cell width and the line height.
    if (!metrics_valid_)
        measure();
    layout();
    // Once set, find starts from the rows on screen instead of from an end of the output.
    drawn_once_ = true;
    uint64_t top = current_top();
    // A view scrolled back that is now at or past the last possible top (the player scrolled down,
    // or the window grew) goes back to following, which also hides the indicator.
    if (!following_ && top >= max_top())
        following_ = true;
    int visible = visible_rows();

    fl_color(rgb(colours_.background));
    fl_rectf(x(), y(), w(), h());
    // The clip leaves out the padding and the thumb strip, so wide text or a partly visible row
    // never paints over them.
    fl_push_clip(x(), y() + PAD_TOP, w() - THUMB_STRIP, std::max(0, h() - 2 * PAD_TOP));
    RowRef r = locate(top);
    uint64_t end = scrollback_.end_line();
    int k = 0;
    // Up to visible + 1 rows are drawn (k runs to visible inclusive), so a partly visible row at
    // the bottom is drawn too and the clip trims it.
    for (uint64_t l = r.line; l <= end && k <= visible; ++l) {
        Line line = line_at(l);
        // Fills starts_ with the byte offset of each wrapped row of this line; row_end reads the
        // same split, so both must refer to this line when draw_row is called.
        split_rows(line);
        uint32_t rows = static_cast<uint32_t>(starts_.size());
        // Only the first line drawn may begin partway through, at the row locate returned for the
        // top.
        for (uint32_t row = l == r.line ? r.row : 0; row < rows && k <= visible; ++row, ++k) {
            draw_row(line, l, starts_[row], row_end(line, row), row + 1 == rows,
                     y() + PAD_TOP + k * line_height_);
        }
    }
    fl_pop_clip();
    // Called after the clip is popped, since the strip lies outside the clipped text area.
    draw_thumb(top, all_rows(), visible);
    draw_indicator();
}

void MudView::draw_row(const Line &line, uint64_t abs, uint32_t s, uint32_t e, bool last_row,
                       int top) {
    const int x0 = x() + PAD_LEFT;
    // Each column is scaled and rounded on its own, so fractional cell widths never accumulate
    // drift: with 7.6 px cells, column 10 lands at x0 + 76.
    auto px = [&](uint32_t column) { return x0 + static_cast<int>(std::lround(column * cell_width_)); };
    const char *text = line.text.data();
    // Starts at the run that holds the row's first byte; backgrounds and text are drawn only
    // through runs, so earlier runs are skipped.
    const size_t first_run = line.run_count ? line.run_at(s) : 0;

    // Backgrounds: coloured and inverse runs.
    {
        // This walk only moves forwards, which holds because runs are visited in order and each
        // run's c1 is taken before its c2.
        ColumnWalk walk(line, s);
        for (size_t k = first_run; k < line.run_count; ++k) {
            Run run = line.run(k);
            if (run.start >= e)
                break;
            uint32_t c1 = walk.column_at(std::max(run.start, s));
            uint32_t c2 = walk.column_at(std::min(run.start + run.length, e));
            bool inverse = run.attr & ATTR_INVERSE;
            // Default backgrounds need no fill, since the whole view was already cleared to the
            // background.
            if (run.bg == COLOUR_DEFAULT && !inverse)
                continue;
            fl_color(rgb(inverse ? resolve_fg(run.fg, run.attr) : resolve_bg(run.bg)));
            fl_rectf(px(c1), top, px(c2) - px(c1), line_height_);
        }
    }

    // Selection, with one more cell for a selected line break.
    if (selection_active_ && abs >= sel_start_.line && abs <= sel_end_.line) {
        uint32_t len = static_cast<uint32_t>(line.text.size());
        // The selection ends are moved back to the start of a character, so an offset inside a
        // UTF-8 sequence never splits a character.
        uint32_t a = abs == sel_start_.line
                         ? static_cast<uint32_t>(utf8_char_start(text, len, sel_start_.offset))
                         : 0;
        uint32_t b = abs == sel_end_.line
                         ? static_cast<uint32_t>(utf8_char_start(text, len, sel_end_.offset))
                         : len;
        bool line_break = last_row && abs < sel_end_.line;
        uint32_t from = std::max(a, s), to = std::min(b, e);
        // The `from <= to` case lets an empty remainder still show the break cell, as when the
        // selection starts exactly at the line's end.
        if (from < to || (line_break && from <= to)) {
            ColumnWalk walk(line, s);
            uint32_t c1 = walk.column_at(from);
            uint32_t c2 = walk.column_at(to) + (line_break ? 1 : 0);
            fl_color(rgb(colours_.selection));
            fl_rectf(px(c1), top, px(c2) - px(c1), line_height_);
        }
    }

    // Text: ASCII stretches in one call, anything else one character (with
    // its zero-width marks) per cell, so the grid holds.
    const int baseline = top + line_height_ - descent_;
    ColumnWalk walk(line, s);
    for (size_t k = first_run; k < line.run_count; ++k) {
        Run run = line.run(k);
        if (run.start >= e)
            break;
        uint32_t a = std::max(run.start, s), b = std::min(run.start + run.length, e);
        bool bold = run.attr & ATTR_BOLD, italic = run.attr & ATTR_ITALIC;
        int face = font_slot_;
        bool double_strike = false;
        // Slots below 12 are the toolkit's built-in families, where +1 is bold, +2 italic and +3
        // bold italic; FL_SCREEN has its own bold face; any other font imitates bold by double
        // striking and shows no italic.
        if (font_slot_ < 12)
            face = font_slot_ + (bold ? 1 : 0) + (italic ? 2 : 0);
        else if (font_slot_ == FL_SCREEN && bold)
            face = FL_SCREEN_BOLD;
        else if (bold)
            double_strike = true;
        fl_font(face, font_size_);

        uint32_t fg = resolve_fg(run.fg, run.attr), bg = resolve_bg(run.bg);
        // Inverse text takes the background colour; an explicitly coloured faint run is blended
        // halfway towards its background, because resolve_fg only gives default-coloured faint
        // text the theme's faint colour.
        uint32_t colour = (run.attr & ATTR_INVERSE) ? bg : fg;
        if ((run.attr & ATTR_FAINT) && run.fg != COLOUR_DEFAULT)
            colour = average(fg, bg);
        fl_color(rgb(colour));
        // With Xft, characters the output font lacks come from a face that
        // has them; without it the toolkit draws everything.
        GlyphPainter painter;
        const bool fallback = painter.begin(double_strike);

        // Brings the walk to the run's first drawn byte; that column is where the run's text and
        // any underline begin.
        uint32_t c_start = walk.column_at(a);
        uint32_t column = c_start;
        uint32_t i = a;
        while (i < b) {
            uint32_t j = i;
            while (j < b && static_cast<unsigned char>(text[j]) < 0x80)
                ++j;
            // A combining mark after the stretch belongs with its last letter.
            if (j > i && j < b && starts_zero_width(text, b, j))
                --j;
            int width;
            if (j > i) {
                width = static_cast<int>(j - i);
                if (fallback)
                    painter.text(text + i, j - i, px(column), baseline);
                else
                    draw_text(text + i, j - i, px(column), baseline, double_strike);
            } else {
                // Marks are drawn over their base's cell: without shaping, the
                // toolkit would advance past the base before drawing them.
                size_t next = i;
                // The cell width comes from the base character alone; the marks after it add no
                // columns.
                width = display_width(utf8_next(text, b, &next));
                if (fallback) {
                    while (next < b && starts_zero_width(text, b, next))
                        utf8_next(text, b, &next);
                    // The painter gets the base and all of its marks as one string, together with
                    // the pixel width of the cell to draw them into.
                    painter.cell(text + i, next - i, px(column), px(column + width) - px(column),
                                 baseline);
                } else {
                    draw_text(text + i, next - i, px(column), baseline, double_strike);
                    while (next < b && starts_zero_width(text, b, next)) {
                        size_t mark = next;
                        utf8_next(text, b, &next);
                        draw_text(text + mark, next - mark, px(column), baseline, double_strike);
                    }
                }
                // Moves past the base and all of its marks, so the next pass starts at the next
                // base character.
                j = static_cast<uint32_t>(next);
            }
            column += width;
            i = j;
        }
        // Flushed here because the next run may change the font and the colour.
        painter.flush();
        // Leaves the walk at the run's end, so the next run's column_at continues from there.
        walk.column_at(b);
        if (run.attr & ATTR_UNDERLINE) {
            // The underline sits one pixel below the baseline, or two when the descent is more
            // than 3 pixels.
            int uy = top + line_height_ - descent_ + 1 + (descent_ > 3 ? 1 : 0);
            // Ends one pixel short of the next cell, so it stays inside the run's last cell.
            fl_xyline(px(c_start), uy, px(column) - 1);
        }
    }
}

void MudView::draw_thumb(uint64_t top, uint64_t total, int visible) {
    // When every row fits, no thumb is drawn; a zero thumb_h_ also tells handle there is nothing
    // to drag.
    if (total <= static_cast<uint64_t>(visible)) {
        thumb_y_ = thumb_h_ = 0;
        return;
    }
    int height = h();
    // Height is in proportion to the visible share of the rows, at least 24 px and at most the
    // view height: with a 600 px view, 30 of 3000 rows gives 6 px, raised to 24.
    thumb_h_ = std::min(height, std::max(24, static_cast<int>(double(height) * visible / total)));
    // Maps a top of 0 to y() and a top of total - visible to the bottom of the travel; continuing
    // the example, a top of 1485 out of 2970 puts the thumb 288 px down.
    thumb_y_ = y() + static_cast<int>(double(top) * (height - thumb_h_) / double(total - visible) + 0.5);
    fl_color(rgb(strip_hover_ || thumb_dragging_ ? colours_.thumb_hover : colours_.thumb));
    // Drawn 8 px in from the right edge, inside the 10 px strip, and inset 2 px at top and bottom.
    fill_rounded_rect(x() + w() - 8, thumb_y_ + 2, 6, thumb_h_ - 4, 3);
}

std::string MudView::indicator_text() const {
    // Counts the lines added since new_lines_base_; with a base of 100 and an end line of 103 the
    // label reads "3 new lines", and with none added the general label is shown.
    uint64_t added = scrollback_.end_line() - new_lines_base_;
    if (added == 0)
        return "\xe2\x86\x93 More below";
    char buf[64];
    std::snprintf(buf, sizeof buf, "\xe2\x86\x93 %llu new line%s",
                  static_cast<unsigned long long>(added), added == 1 ? "" : "s");
    return buf;
}

void MudView::draw_indicator() {
    // Zeroing indicator_w_ is what over_indicator and indicator_shown test, so a hidden indicator
    // cannot be clicked.
    if (following_) {
        indicator_w_ = 0;
        return;
    }
    std::string text = indicator_text();
    // Two points smaller than the output font, never below 10.
    fl_font(INDICATOR_FONT, std::max(10, font_size_ - 2));
    int font_height = fl_height();
    indicator_h_ = font_height + 8;
    // Text width plus one height leaves half a height of padding at each end, matching the pill's
    // corner radius.
    indicator_w_ = static_cast<int>(fl_width(text.c_str())) + indicator_h_;
    // Right-aligned, clear of the thumb strip by PAD_LEFT, and resting on the bottom padding.
    indicator_x_ = x() + w() - THUMB_STRIP - PAD_LEFT - indicator_w_;
    indicator_y_ = y() + h() - PAD_TOP - indicator_h_;
    fl_color(rgb(colours_.indicator));
    fill_rounded_rect(indicator_x_, indicator_y_, indicator_w_, indicator_h_, indicator_h_ / 2);
    fl_color(rgb(colours_.indicator_text));
    // Places the baseline so the text is centred vertically in the pill.
    fl_draw(text.c_str(), indicator_x_ + indicator_h_ / 2,
            indicator_y_ + (indicator_h_ + font_height) / 2 - fl_descent());
}

