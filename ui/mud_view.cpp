#include "ui/mud_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/display_width.h"
#include "ui/line_wrap.h"
#include "ui/theme.h"

namespace {

// Row counts are summed per block of 4096 lines, so finding the rows above
// a line costs a few hundred additions even with a million lines stored.
constexpr int BLOCK_SHIFT = 12;
constexpr double AUTOSCROLL_SECONDS = 0.05;
constexpr int INDICATOR_FONT = FONT_SLOT_UI + 1;  // the interface family's bold face

inline Fl_Color rgb(uint32_t c) { return to_toolkit_colour(c); }

// Each channel halved and summed.
inline uint32_t average(uint32_t a, uint32_t b) {
    return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu);
}

// Columns from a row's start to byte offsets, walked forwards only.
class ColumnWalk {
public:
    ColumnWalk(const Line &line, uint32_t start) : line_(line), pos_(start) {}

    uint32_t column_at(uint32_t offset) {
        if (line_.ascii) {
            column_ += offset - pos_;
            pos_ = offset;
            return column_;
        }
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

bool starts_zero_width(const char *text, size_t len, size_t at) {
    return display_width(utf8_next(text, len, &at)) == 0;
}

}  // namespace

ViewColours ViewColours::from_current_theme() {
    return ViewColours{theme_colour(THEME_TEXT_BG),   theme_colour(THEME_TEXT),
                       theme_colour(THEME_DIM_TEXT),  theme_colour(THEME_SELECTION),
                       theme_colour(THEME_THUMB),     theme_colour(THEME_THUMB_HOVER),
                       theme_colour(THEME_ACCENT),    theme_colour(THEME_TEXT_BG)};
}

MudView::MudView(int x, int y, int w, int h)
    : Fl_Group(x, y, w, h), scrollback_(100000), colours_(ViewColours::from_current_theme()) {
    end();
    clear_visible_focus();
}

MudView::~MudView() { Fl::remove_timeout(autoscroll_cb, this); }

// ---- Output ----

void MudView::append_output(const char *bytes, size_t length) {
    scrollback_.append(bytes, length);
    redraw();
}

void MudView::clear_output() {
    scrollback_.clear();
    follow();
}

void MudView::set_font(int slot, int size) {
    font_slot_ = slot;
    font_size_ = size;
    metrics_valid_ = false;
    redraw();
}

void MudView::set_colours(const ViewColours &colours, const uint32_t palette[16]) {
    colours_ = colours;
    scrollback_.set_palette(palette);
    redraw();
}

void MudView::resize(int x, int y, int w, int h) {
    Fl_Group::resize(x, y, w, h);
    redraw();  // the wrap width follows at the next layout
}

// ---- Layout ----

void MudView::measure() {
    fl_font(font_slot_, font_size_);
    cell_width_ = std::max(1.0, fl_width("MMMMMMMMMM") / 10.0);
    line_height_ = std::max(1, fl_height());
    descent_ = fl_descent();
    metrics_valid_ = true;
}

int MudView::compute_columns() const {
    double c = (w() - 2 * PAD_LEFT - THUMB_STRIP) / cell_width_;
    return c < 1 ? 1 : static_cast<int>(c);
}

int MudView::columns() const { return compute_columns(); }

int MudView::visible_rows() const { return std::max(1, (h() - 2 * PAD_TOP) / line_height_); }

void MudView::forget_row_counts() {
    row_counts_.clear();
    block_sums_.clear();
    counts_sum_ = 0;
    counts_first_ = scrollback_.dropped_count();
    blocks_first_ = counts_first_ >> BLOCK_SHIFT;
}

void MudView::add_row_count(uint32_t rows) {
    uint64_t block = (counts_first_ + row_counts_.size()) >> BLOCK_SHIFT;
    if (block_sums_.empty())
        blocks_first_ = block;
    while (blocks_first_ + block_sums_.size() <= block)
        block_sums_.push_back(0);
    block_sums_[block - blocks_first_] += rows;
    row_counts_.push_back(rows);
    counts_sum_ += rows;
}

void MudView::drop_row_count() {
    uint32_t rows = row_counts_.front();
    block_sums_[(counts_first_ >> BLOCK_SHIFT) - blocks_first_] -= rows;
    counts_sum_ -= rows;
    row_counts_.pop_front();
    ++counts_first_;
    while (!block_sums_.empty() && blocks_first_ < (counts_first_ >> BLOCK_SHIFT)) {
        block_sums_.pop_front();
        ++blocks_first_;
    }
}

// Brings the wrap cache up to date: a new width forgets every count,
// dropped lines lose theirs, new lines get one. Work is proportional to
// what changed, except after a width change.
void MudView::layout() {
    int cols = compute_columns();
    if (cols != wrap_columns_) {
        wrap_columns_ = cols;
        forget_row_counts();
    }
    uint64_t dropped = scrollback_.dropped_count();
    while (!row_counts_.empty() && counts_first_ < dropped)
        drop_row_count();
    if (row_counts_.empty() && counts_first_ != dropped)
        forget_row_counts();
    size_t stored = scrollback_.line_count();
    for (uint64_t l = counts_first_ + row_counts_.size(); l < dropped + stored; ++l) {
        Line line = scrollback_.line(static_cast<size_t>(l - dropped));
        add_row_count(wrap_row_count(line.text, line.ascii, cols));
    }
    Line current = scrollback_.line(stored);
    current_rows_ = wrap_row_count(current.text, current.ascii, cols);

    if (selection_active_ && sel_start_.line < dropped)
        selection_active_ = false;
    if (selecting_) {
        if (anchor_start_.line < dropped)
            anchor_start_ = TextPos{dropped, 0};
        if (anchor_end_.line < dropped)
            anchor_end_ = TextPos{dropped, 0};
    }
}

uint64_t MudView::rows_before(uint64_t line) const {
    if (line <= counts_first_)
        return 0;
    if (line >= counts_first_ + row_counts_.size())
        return counts_sum_;
    uint64_t block = line >> BLOCK_SHIFT;
    uint64_t sum = 0;
    for (uint64_t b = blocks_first_; b < block; ++b)
        sum += block_sums_[b - blocks_first_];
    for (uint64_t l = std::max(counts_first_, block << BLOCK_SHIFT); l < line; ++l)
        sum += row_counts_[l - counts_first_];
    return sum;
}

// The line that row `row` (counted over all rows) falls in, and the row within it.
MudView::RowRef MudView::locate(uint64_t row) const {
    if (row >= counts_sum_)
        return RowRef{counts_first_ + row_counts_.size(), static_cast<uint32_t>(row - counts_sum_)};
    size_t b = 0;
    while (b < block_sums_.size() && row >= block_sums_[b])
        row -= block_sums_[b++];
    uint64_t line = std::max(counts_first_, (blocks_first_ + b) << BLOCK_SHIFT);
    while (row >= row_counts_[line - counts_first_])
        row -= row_counts_[line++ - counts_first_];
    return RowRef{line, static_cast<uint32_t>(row)};
}

uint64_t MudView::max_top() const {
    uint64_t total = all_rows(), visible = static_cast<uint64_t>(visible_rows());
    return total > visible ? total - visible : 0;
}

uint64_t MudView::current_top() const {
    uint64_t top_max = max_top();
    if (following_)
        return top_max;
    uint64_t top = top_line_ < counts_first_ ? 0 : rows_before(top_line_) + top_line_row_;
    return std::min(top, top_max);
}

uint64_t MudView::total_rows() {
    layout();
    return all_rows();
}

uint64_t MudView::top_row() {
    layout();
    return current_top();
}

Line MudView::line_at(uint64_t line) const {
    return scrollback_.line(static_cast<size_t>(line - scrollback_.dropped_count()));
}

void MudView::split_rows(const Line &line) {
    wrap_row_starts(line.text, line.ascii, wrap_columns_, starts_);
}

// ---- Scrolling ----

void MudView::scroll_to_row(int64_t row) {
    uint64_t t = row < 0 ? 0 : static_cast<uint64_t>(row);
    if (t >= max_top()) {
        following_ = true;
    } else {
        if (following_)
            new_lines_base_ = scrollback_.end_line();
        following_ = false;
        RowRef r = locate(t);
        top_line_ = r.line;
        top_line_row_ = r.row;
    }
    redraw();
}

void MudView::follow() {
    following_ = true;
    indicator_w_ = 0;
    redraw();
}

void MudView::page_up() {
    layout();
    scroll_to_row(static_cast<int64_t>(current_top()) - std::max(1, visible_rows() - 1));
}

void MudView::page_down() {
    layout();
    scroll_to_row(static_cast<int64_t>(current_top()) + std::max(1, visible_rows() - 1));
}

void MudView::scroll_by(int64_t rows) {
    layout();
    scroll_to_row(static_cast<int64_t>(current_top()) + rows);
}

void MudView::scroll_to_top() {
    layout();
    scroll_to_row(0);
}

void MudView::reveal(TextPos pos) {
    layout();
    uint64_t dropped = scrollback_.dropped_count();
    if (pos.line < dropped)
        pos = TextPos{dropped, 0};
    pos.line = std::min(pos.line, scrollback_.end_line());
    split_rows(line_at(pos.line));
    uint32_t within = static_cast<uint32_t>(
        std::upper_bound(starts_.begin(), starts_.end(), pos.offset) - starts_.begin() - 1);
    uint64_t row = rows_before(pos.line) + within;
    uint64_t top = current_top();
    int visible = visible_rows();
    if (row < top || row >= top + static_cast<uint64_t>(visible))
        scroll_to_row(static_cast<int64_t>(row) - visible / 3);
}

// ---- Drawing ----

uint32_t MudView::resolve_fg(Colour c, uint8_t attr) const {
    if (c == COLOUR_DEFAULT)
        return (attr & ATTR_FAINT) ? colours_.faint : colours_.text;
    if (colour_is_palette(c))
        return scrollback_.palette(static_cast<int>(c & 15));
    return c & 0xFFFFFFu;
}

uint32_t MudView::resolve_bg(Colour c) const {
    if (c == COLOUR_DEFAULT)
        return colours_.background;
    if (colour_is_palette(c))
        return scrollback_.palette(static_cast<int>(c & 15));
    return c & 0xFFFFFFu;
}

void MudView::draw() {
    if (!metrics_valid_)
        measure();
    layout();
    drawn_once_ = true;
    uint64_t top = current_top();
    if (!following_ && top >= max_top())
        following_ = true;
    int visible = visible_rows();

    fl_color(rgb(colours_.background));
    fl_rectf(x(), y(), w(), h());
    fl_push_clip(x(), y() + PAD_TOP, w() - THUMB_STRIP, std::max(0, h() - 2 * PAD_TOP));
    RowRef r = locate(top);
    uint64_t end = scrollback_.end_line();
    int k = 0;
    for (uint64_t l = r.line; l <= end && k <= visible; ++l) {
        Line line = line_at(l);
        split_rows(line);
        uint32_t rows = static_cast<uint32_t>(starts_.size());
        for (uint32_t row = l == r.line ? r.row : 0; row < rows && k <= visible; ++row, ++k) {
            uint32_t s = starts_[row];
            uint32_t e = row + 1 < rows ? starts_[row + 1] : static_cast<uint32_t>(line.text.size());
            draw_row(line, l, s, e, row + 1 == rows, y() + PAD_TOP + k * line_height_);
        }
    }
    fl_pop_clip();
    draw_thumb(top, all_rows(), visible);
    draw_indicator();
}

void MudView::draw_row(const Line &line, uint64_t abs, uint32_t s, uint32_t e, bool last_row,
                       int top) {
    const int x0 = x() + PAD_LEFT;
    auto px = [&](uint32_t column) { return x0 + static_cast<int>(std::lround(column * cell_width_)); };
    const char *text = line.text.data();
    const size_t first_run = line.run_count ? line.run_at(s) : 0;

    // Backgrounds: coloured and inverse runs.
    {
        ColumnWalk walk(line, s);
        for (size_t k = first_run; k < line.run_count; ++k) {
            Run run = line.run(k);
            if (run.start >= e)
                break;
            uint32_t c1 = walk.column_at(std::max(run.start, s));
            uint32_t c2 = walk.column_at(std::min(run.start + run.length, e));
            bool inverse = run.attr & ATTR_INVERSE;
            if (run.bg == COLOUR_DEFAULT && !inverse)
                continue;
            fl_color(rgb(inverse ? resolve_fg(run.fg, run.attr) : resolve_bg(run.bg)));
            fl_rectf(px(c1), top, px(c2) - px(c1), line_height_);
        }
    }

    // Selection, with one more cell for a selected line break.
    if (selection_active_ && abs >= sel_start_.line && abs <= sel_end_.line) {
        uint32_t len = static_cast<uint32_t>(line.text.size());
        uint32_t a = abs == sel_start_.line
                         ? static_cast<uint32_t>(utf8_char_start(text, len, sel_start_.offset))
                         : 0;
        uint32_t b = abs == sel_end_.line
                         ? static_cast<uint32_t>(utf8_char_start(text, len, sel_end_.offset))
                         : len;
        bool line_break = last_row && abs < sel_end_.line;
        uint32_t from = std::max(a, s), to = std::min(b, e);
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
        if (font_slot_ < 12)
            face = font_slot_ + (bold ? 1 : 0) + (italic ? 2 : 0);
        else if (font_slot_ == FL_SCREEN && bold)
            face = FL_SCREEN_BOLD;
        else if (bold)
            double_strike = true;
        fl_font(face, font_size_);

        uint32_t fg = resolve_fg(run.fg, run.attr), bg = resolve_bg(run.bg);
        uint32_t colour = (run.attr & ATTR_INVERSE) ? bg : fg;
        if ((run.attr & ATTR_FAINT) && run.fg != COLOUR_DEFAULT)
            colour = average(fg, bg);
        fl_color(rgb(colour));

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
                draw_text(text + i, j - i, px(column), baseline, double_strike);
            } else {
                // Marks are drawn over their base's cell: without shaping, the
                // toolkit would advance past the base before drawing them.
                size_t next = i;
                width = display_width(utf8_next(text, b, &next));
                draw_text(text + i, next - i, px(column), baseline, double_strike);
                while (next < b && starts_zero_width(text, b, next)) {
                    size_t mark = next;
                    utf8_next(text, b, &next);
                    draw_text(text + mark, next - mark, px(column), baseline, double_strike);
                }
                j = static_cast<uint32_t>(next);
            }
            column += width;
            i = j;
        }
        walk.column_at(b);
        if (run.attr & ATTR_UNDERLINE) {
            int uy = top + line_height_ - descent_ + 1 + (descent_ > 3 ? 1 : 0);
            fl_xyline(px(c_start), uy, px(column) - 1);
        }
    }
}

void MudView::draw_thumb(uint64_t top, uint64_t total, int visible) {
    if (total <= static_cast<uint64_t>(visible)) {
        thumb_y_ = thumb_h_ = 0;
        return;
    }
    int height = h();
    thumb_h_ = std::min(height, std::max(24, static_cast<int>(double(height) * visible / total)));
    thumb_y_ = y() + static_cast<int>(double(top) * (height - thumb_h_) / double(total - visible) + 0.5);
    fl_color(rgb(strip_hover_ || thumb_dragging_ ? colours_.thumb_hover : colours_.thumb));
    fill_rounded_rect(x() + w() - 8, thumb_y_ + 2, 6, thumb_h_ - 4, 3);
}

std::string MudView::indicator_text() const {
    uint64_t added = scrollback_.end_line() - new_lines_base_;
    if (added == 0)
        return "\xe2\x86\x93 More below";
    char buf[64];
    std::snprintf(buf, sizeof buf, "\xe2\x86\x93 %llu new line%s",
                  static_cast<unsigned long long>(added), added == 1 ? "" : "s");
    return buf;
}

void MudView::draw_indicator() {
    if (following_) {
        indicator_w_ = 0;
        return;
    }
    std::string text = indicator_text();
    fl_font(INDICATOR_FONT, std::max(10, font_size_ - 2));
    int font_height = fl_height();
    indicator_h_ = font_height + 8;
    indicator_w_ = static_cast<int>(fl_width(text.c_str())) + indicator_h_;
    indicator_x_ = x() + w() - THUMB_STRIP - PAD_LEFT - indicator_w_;
    indicator_y_ = y() + h() - PAD_TOP - indicator_h_;
    fl_color(rgb(colours_.indicator));
    fill_rounded_rect(indicator_x_, indicator_y_, indicator_w_, indicator_h_, indicator_h_ / 2);
    fl_color(rgb(colours_.indicator_text));
    fl_draw(text.c_str(), indicator_x_ + indicator_h_ / 2,
            indicator_y_ + (indicator_h_ + font_height) / 2 - fl_descent());
}

std::string MudView::visible_row_text(int k) {
    layout();
    uint64_t row = current_top() + static_cast<uint64_t>(k);
    if (row >= all_rows())
        return "";
    RowRef r = locate(row);
    Line line = line_at(r.line);
    split_rows(line);
    uint32_t s = starts_[r.row];
    uint32_t e = r.row + 1 < starts_.size() ? starts_[r.row + 1]
                                             : static_cast<uint32_t>(line.text.size());
    return std::string(line.text.substr(s, e - s));
}

// ---- Selection ----

TextPos MudView::hit_test(int px, int py) {
    layout();
    uint64_t dropped = scrollback_.dropped_count();
    int64_t row = static_cast<int64_t>(current_top()) +
                  static_cast<int64_t>(std::floor(double(py - y() - PAD_TOP) / line_height_));
    if (row < 0)
        return TextPos{dropped, 0};
    if (static_cast<uint64_t>(row) >= all_rows()) {
        uint64_t end = scrollback_.end_line();
        return TextPos{end, static_cast<uint32_t>(line_at(end).text.size())};
    }
    RowRef r = locate(static_cast<uint64_t>(row));
    Line line = line_at(r.line);
    split_rows(line);
    uint32_t s = starts_[r.row];
    uint32_t e = r.row + 1 < starts_.size() ? starts_[r.row + 1]
                                             : static_cast<uint32_t>(line.text.size());
    double target = double(px - x() - PAD_LEFT) / cell_width_;
    int column = 0;
    size_t i = s;
    while (i < e) {
        size_t at = i;
        int width = display_width(utf8_next(line.text.data(), line.text.size(), &i));
        if (width > 0 && column + width / 2.0 > target)
            return TextPos{r.line, static_cast<uint32_t>(at)};
        column += width;
    }
    return TextPos{r.line, e};
}

void MudView::word_at(TextPos p, TextPos &start, TextPos &end) {
    Line line = line_at(p.line);
    const char *text = line.text.data();
    size_t len = line.text.size();
    start = end = p;
    if (len == 0)
        return;
    size_t at = p.offset >= len ? utf8_char_start(text, len, len - 1)
                                : utf8_char_start(text, len, p.offset);
    size_t next = at;
    uint32_t cp = utf8_next(text, len, &next);
    if (!is_word_char(cp)) {
        start.offset = static_cast<uint32_t>(at);
        end.offset = static_cast<uint32_t>(next);
        return;
    }
    size_t left = at;
    while (left > 0) {
        size_t prev = utf8_char_start(text, len, left - 1), probe = prev;
        if (!is_word_char(utf8_next(text, len, &probe)))
            break;
        left = prev;
    }
    size_t right = next;
    while (right < len) {
        size_t probe = right;
        if (!is_word_char(utf8_next(text, len, &probe)))
            break;
        right = probe;
    }
    start.offset = static_cast<uint32_t>(left);
    end.offset = static_cast<uint32_t>(right);
}

// The range a point stands for in the current click mode.
void MudView::expand(TextPos p, TextPos &start, TextPos &end) {
    if (click_mode_ == 1) {
        word_at(p, start, end);
    } else if (click_mode_ == 2) {
        start = TextPos{p.line, 0};
        end = TextPos{p.line, static_cast<uint32_t>(line_at(p.line).text.size())};
    } else {
        start = end = p;
    }
}

void MudView::extend_selection(int px, int py) {
    TextPos start, end;
    expand(hit_test(px, py), start, end);
    sel_start_ = std::min(start, anchor_start_);
    sel_end_ = std::max(end, anchor_end_);
    selection_active_ = !(sel_start_ == sel_end_);
    redraw();
}

void MudView::set_selection(TextPos start, TextPos end) {
    if (end < start)
        std::swap(start, end);
    sel_start_ = start;
    sel_end_ = end;
    selection_active_ = !(start == end);
    redraw();
}

void MudView::select_all() {
    uint64_t end = scrollback_.end_line();
    set_selection(TextPos{scrollback_.dropped_count(), 0},
                  TextPos{end, static_cast<uint32_t>(line_at(end).text.size())});
}

void MudView::clear_selection() {
    selection_active_ = false;
    redraw();
}

std::string MudView::selected_text() const {
    if (!selection_active_)
        return "";
    uint64_t dropped = scrollback_.dropped_count();
    TextPos a = sel_start_.line < dropped ? TextPos{dropped, 0} : sel_start_;
    uint64_t last = std::min(sel_end_.line, scrollback_.end_line());
    std::string out;
    for (uint64_t l = a.line; l <= last; ++l) {
        Line line = line_at(l);
        size_t len = line.text.size();
        size_t from = l == a.line ? utf8_char_start(line.text.data(), len, a.offset) : 0;
        size_t to = l == sel_end_.line ? std::min<size_t>(sel_end_.offset, len) : len;
        if (l > a.line)
            out += '\n';
        if (from < to)
            out.append(line.text.data() + from, to - from);
    }
    return out;
}

void MudView::copy_selection() {
    if (!selection_active_)
        return;
    std::string text = selected_text();
    Fl::copy(text.data(), static_cast<int>(text.size()), 1, Fl::clipboard_plain_text);
}

// ---- Mouse ----

bool MudView::in_thumb_strip(int px) const { return px >= x() + w() - THUMB_STRIP; }

bool MudView::over_indicator(int px, int py) const {
    return indicator_w_ > 0 && px >= indicator_x_ && px < indicator_x_ + indicator_w_ &&
           py >= indicator_y_ && py < indicator_y_ + indicator_h_;
}

void MudView::drag_thumb(int py) {
    layout();
    int travel = h() - thumb_h_;
    double f = travel > 0 ? double(py - thumb_grab_ - y()) / travel : 0.0;
    f = std::min(1.0, std::max(0.0, f));
    uint64_t total = all_rows(), visible = static_cast<uint64_t>(visible_rows());
    uint64_t range = total > visible ? total - visible : 0;
    scroll_to_row(static_cast<int64_t>(std::llround(double(range) * f)));
}

void MudView::update_cursor(int px, int py) {
    if (Fl_Window *win = window()) {
        if (over_indicator(px, py))
            win->cursor(FL_CURSOR_HAND);
        else if (in_thumb_strip(px))
            win->cursor(FL_CURSOR_DEFAULT);
        else
            win->cursor(FL_CURSOR_INSERT);
    }
    bool hover = in_thumb_strip(px);
    if (hover != strip_hover_) {
        strip_hover_ = hover;
        redraw();
    }
}

void MudView::autoscroll_cb(void *data) { static_cast<MudView *>(data)->autoscroll(); }

void MudView::autoscroll() {
    int text_top = y() + PAD_TOP, text_bottom = y() + h() - PAD_TOP;
    if (!selecting_ || (last_py_ >= text_top && last_py_ < text_bottom)) {
        autoscroll_armed_ = false;
        return;
    }
    if (last_py_ < text_top)
        scroll_by(-((text_top - last_py_) / line_height_ + 1));
    else
        scroll_by((last_py_ - text_bottom) / line_height_ + 1);
    extend_selection(last_px_, last_py_);
    Fl::repeat_timeout(AUTOSCROLL_SECONDS, autoscroll_cb, this);
}

int MudView::handle(int event) {
    int px = Fl::event_x(), py = Fl::event_y();
    switch (event) {
    case FL_PUSH: {
        if (Fl::event_button() != FL_LEFT_MOUSE)
            return 0;
        last_px_ = px;
        last_py_ = py;
        if (in_thumb_strip(px)) {
            if (thumb_h_ > 0) {
                thumb_dragging_ = true;
                if (py >= thumb_y_ && py < thumb_y_ + thumb_h_) {
                    thumb_grab_ = py - thumb_y_;
                } else {
                    thumb_grab_ = thumb_h_ / 2;
                    drag_thumb(py);
                }
                redraw();
            }
            return 1;
        }
        if (over_indicator(px, py)) {
            follow();
            return 1;
        }
        TextPos p = hit_test(px, py);
        if ((Fl::event_state() & FL_SHIFT) && selection_active_) {
            click_mode_ = 0;
            anchor_start_ = anchor_end_ = p < sel_start_ ? sel_end_ : sel_start_;
        } else {
            click_mode_ = std::min(Fl::event_clicks(), 2);
            expand(p, anchor_start_, anchor_end_);
        }
        selecting_ = true;
        extend_selection(px, py);
        return 1;
    }
    case FL_DRAG:
        last_px_ = px;
        last_py_ = py;
        if (thumb_dragging_) {
            drag_thumb(py);
            return 1;
        }
        if (selecting_) {
            extend_selection(px, py);
            bool outside = py < y() + PAD_TOP || py >= y() + h() - PAD_TOP;
            if (outside && !autoscroll_armed_) {
                autoscroll_armed_ = true;
                Fl::add_timeout(AUTOSCROLL_SECONDS, autoscroll_cb, this);
            }
            return 1;
        }
        return 0;
    case FL_RELEASE:
        if (thumb_dragging_) {
            thumb_dragging_ = false;
            strip_hover_ = in_thumb_strip(px) && Fl::event_inside(this);
            redraw();
            return 1;
        }
        if (selecting_) {
            selecting_ = false;
            autoscroll_armed_ = false;
            Fl::remove_timeout(autoscroll_cb, this);
            if (selection_active_) {
                std::string text = selected_text();
                Fl::copy(text.data(), static_cast<int>(text.size()), 0, Fl::clipboard_plain_text);
            }
            return 1;
        }
        return 0;
    case FL_ENTER:
    case FL_MOVE:
        update_cursor(px, py);
        return 1;
    case FL_LEAVE:
        if (Fl_Window *win = window())
            win->cursor(FL_CURSOR_DEFAULT);
        if (strip_hover_) {
            strip_hover_ = false;
            redraw();
        }
        return 1;
    case FL_MOUSEWHEEL:
        if (!metrics_valid_)
            return 0;
        scroll_by(static_cast<int64_t>(Fl::event_dy()) * WHEEL_ROWS);
        return 1;
    default:
        return Fl_Group::handle(event);
    }
}
