/*
 * Shows a scrollback of lines, wrapped to the view's width in character cells, with scrolling by
 * rows. layout() keeps a cached row count per stored line plus sums per block of lines, so a row's
 * line and a line's first row are found without rewrapping everything. Each row query and scroll
 * method calls layout() first, since appends and resizes only ask for a redraw. While following,
 * the top is pinned to the last rows. Otherwise the top is held as a line and a row within it, so
 * the text shown stays put as new lines arrive.
 */
#include "ui/mud_view.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>

#include "ui/line_wrap.h"
#include "ui/theme.h"

namespace {

// Row counts are summed per block of 4096 lines, so finding the rows above
// a line costs a few hundred additions even with a million lines stored.
constexpr int BLOCK_SHIFT = 12;

}  // namespace

ViewColours ViewColours::from_current_theme() {
    return ViewColours{theme_colour(THEME_TEXT_BG),   theme_colour(THEME_TEXT),
                       theme_colour(THEME_DIM_TEXT),  theme_colour(THEME_SELECTION),
                       theme_colour(THEME_THUMB),     theme_colour(THEME_THUMB_HOVER),
                       theme_colour(THEME_ACCENT),    theme_colour(THEME_TEXT_BG)};
}

MudView::MudView(int x, int y, int w, int h)
    : Fl_Group(x, y, w, h), scrollback_(100000), colours_(ViewColours::from_current_theme()) {
    // Fl_Group's constructor opens the group; ending it here keeps later widgets from becoming
    // children of the view.
    end();
    clear_visible_focus();
}

// A pending autoscroll timeout would otherwise fire on a destroyed view.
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
    // Invalidating the metrics makes the next compute_columns() or visible_rows() measure the new
    // font.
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

void MudView::measure() const {
    if (!fl_display)
        return;  // no display yet: keep the defaults until the first draw
    fl_font(font_slot_, font_size_);
    // The cell width is averaged over ten wide glyphs and kept at least 1, so compute_columns()
    // never divides by zero; a width of 85 gives 8.5.
    cell_width_ = std::max(1.0, fl_width("MMMMMMMMMM") / 10.0);
    line_height_ = std::max(1, fl_height());
    descent_ = fl_descent();
    metrics_valid_ = true;
}

int MudView::compute_columns() const {
    if (!metrics_valid_)
        measure();
    // For example, 700 free pixels over 8.5-pixel cells gives 82.35, truncated to 82 columns.
    double c = (w() - 2 * PAD_LEFT - THUMB_STRIP) / cell_width_;
    return c < 1 ? 1 : static_cast<int>(c);
}

int MudView::columns() const { return compute_columns(); }

int MudView::visible_rows() const {
    if (!metrics_valid_)
        measure();
    return std::max(1, (h() - 2 * PAD_TOP) / line_height_);
}

void MudView::forget_row_counts() {
    row_counts_.clear();
    block_sums_.clear();
    counts_sum_ = 0;
    // counts_first_ is the absolute number of the first counted line; counting restarts at the
    // first line still stored.
    counts_first_ = scrollback_.dropped_count();
    blocks_first_ = counts_first_ >> BLOCK_SHIFT;
}

void MudView::add_row_count(uint32_t rows) {
    uint64_t block = (counts_first_ + row_counts_.size()) >> BLOCK_SHIFT;
    if (block_sums_.empty())
        blocks_first_ = block;
    // Blocks between the last one and this one are added as zeros, so block_sums_ is indexed by
    // block minus blocks_first_.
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
    // Blocks lying wholly before the first counted line are removed; once counts_first_ reaches
    // 8192 (block 2), blocks 0 and 1 go.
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
    // When every counted line was dropped, counting restarts at the first kept line.
    if (row_counts_.empty() && counts_first_ != dropped)
        forget_row_counts();
    size_t stored = scrollback_.line_count();
    for (uint64_t l = counts_first_ + row_counts_.size(); l < dropped + stored; ++l) {
        Line line = scrollback_.line(static_cast<size_t>(l - dropped));
        add_row_count(wrap_row_count(line.text, line.ascii, cols));
    }
    // The line just past the stored ones is wrapped again on each layout, and its rows are kept
    // apart from the cached counts.
    Line current = scrollback_.line(stored);
    current_rows_ = wrap_row_count(current.text, current.ascii, cols);

    // A selection that begins in a dropped line is cancelled; the anchors of a selection being
    // made move to the first kept line.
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
    // Rows past the counted ones fall in the line after the last counted, offset by the remainder.
    if (row >= counts_sum_)
        return RowRef{counts_first_ + row_counts_.size(), static_cast<uint32_t>(row - counts_sum_)};
    size_t b = 0;
    while (b < block_sums_.size() && row >= block_sums_[b])
        row -= block_sums_[b++];
    // The first block can be partial, so its scan starts no earlier than counts_first_.
    uint64_t line = std::max(counts_first_, (blocks_first_ + b) << BLOCK_SHIFT);
    while (row >= row_counts_[line - counts_first_])
        row -= row_counts_[line++ - counts_first_];
    return RowRef{line, static_cast<uint32_t>(row)};
}

uint64_t MudView::max_top() const {
    uint64_t total = all_rows(), visible = static_cast<uint64_t>(visible_rows());
    // For example, 500 rows with 40 visible give a greatest top of 460.
    return total > visible ? total - visible : 0;
}

uint64_t MudView::current_top() const {
    uint64_t top_max = max_top();
    if (following_)
        return top_max;
    // If the top line has been dropped, the top becomes row 0. The result is clamped because a
    // wider view can have fewer rows in all.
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

uint32_t MudView::row_end(const Line &line, uint32_t row) const {
    // A row ends where the next row starts, and the last row ends at the end of the text.
    return row + 1 < starts_.size() ? starts_[row + 1] : static_cast<uint32_t>(line.text.size());
}

// ---- Scrolling ----

void MudView::scroll_to_row(int64_t row) {
    uint64_t t = row < 0 ? 0 : static_cast<uint64_t>(row);
    // Scrolling to the greatest top or beyond resumes following.
    if (t >= max_top()) {
        following_ = true;
    } else {
        // The end line is recorded at the moment following stops.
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
    // One row of the old page stays in view: with 40 visible rows it moves 39, and always at least
    // 1.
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
    // The row within the line is the last one starting at or before the offset. With starts {0,
    // 80, 160} and offset 100, upper_bound gives 2, so row 1.
    uint32_t within = static_cast<uint32_t>(
        std::upper_bound(starts_.begin(), starts_.end(), pos.offset) - starts_.begin() - 1);
    uint64_t row = rows_before(pos.line) + within;
    uint64_t top = current_top();
    int visible = visible_rows();
    // Only a row out of view scrolls, and it lands a third of the way down: with 30 visible rows,
    // 10 rows show above it.
    if (row < top || row >= top + static_cast<uint64_t>(visible))
        scroll_to_row(static_cast<int64_t>(row) - visible / 3);
}

std::string MudView::visible_row_text(int k) {
    layout();
    uint64_t row = current_top() + static_cast<uint64_t>(k);
    // Rows past the end of the text give an empty string.
    if (row >= all_rows())
        return "";
    RowRef r = locate(row);
    Line line = line_at(r.line);
    split_rows(line);
    uint32_t s = starts_[r.row];
    return std::string(line.text.substr(s, row_end(line, r.row) - s));
}

