// Selection by character, word and line, the thumb, the wheel and the
// pointer shapes of the output view.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cmath>

#include "ui/display_width.h"
#include "ui/mud_view.h"

namespace {

// Interval between autoscroll ticks; each tick scrolls once and extends the selection.
constexpr double AUTOSCROLL_SECONDS = 0.05;

}  // namespace


// The row comes from floor division, so points above the text give a negative row and return the
// start of the oldest kept line, while points below the last row return the end of the last line.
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
    uint32_t e = row_end(line, r.row);
    // Within the row, the first character whose cell midpoint lies right of the pointer is chosen:
    // at column 2.6, the one-wide character at column 2 (midpoint 2.5) is passed and the one at
    // column 3 is returned; zero-width marks are never chosen, and a point past the text gives the
    // row's end.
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
    // An offset at or past the end uses the line's last character; a character that is not a word
    // character is selected on its own; on an empty line the range stays empty at p.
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
        // Steps back one whole character at a time, stopping at the first character that is not a
        // word character.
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
    // Mode 1 (a double click) takes the word, mode 2 (a triple click) the whole line, and anything
    // else the bare point.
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
    // The union of the anchor range and the current range, so dragging back from a double-clicked
    // word keeps the whole word selected.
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
    // Destination 1 is the clipboard; the copy made on mouse release uses 0, the selection buffer.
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
    // Reverses draw_thumb's mapping; subtracting thumb_grab_ keeps the pointer at the same place
    // on the thumb, and the fraction is clamped to the travel.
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
    // Redraws only when hover changes, which recolours the thumb.
    bool hover = in_thumb_strip(px);
    if (hover != strip_hover_) {
        strip_hover_ = hover;
        redraw();
    }
}

void MudView::autoscroll_cb(void *data) { static_cast<MudView *>(data)->autoscroll(); }

void MudView::autoscroll() {
    int text_top = y() + PAD_TOP, text_bottom = y() + h() - PAD_TOP;
    // Stops once the drag has ended or the pointer is back over the text; clearing the flag lets a
    // later drag re-arm the timer.
    if (!selecting_ || (last_py_ >= text_top && last_py_ < text_bottom)) {
        autoscroll_armed_ = false;
        return;
    }
    // Speed grows with distance: one row per line height beyond the edge, plus one, so 40 px below
    // the text with 16 px lines scrolls 3 rows per tick.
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
        // Other buttons are not taken, so they can reach other handlers.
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
        // A shift-click keeps the end of the selection that lies away from the click as a point
        // anchor, in character mode, so the selection is stretched to the click.
        if ((Fl::event_state() & FL_SHIFT) && selection_active_) {
            click_mode_ = 0;
            anchor_start_ = anchor_end_ = p < sel_start_ ? sel_end_ : sel_start_;
        } else {
            // Extra clicks count 0 for a single click, 1 for a double and 2 or more for a triple,
            // capped at line mode.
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
            // Armed only once per excursion outside the text; after that, the timer repeats
            // itself.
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
            // Hover is worked out again here because update_cursor is not called during a drag.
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
                // Destination 0 puts the selection in the selection buffer, leaving the clipboard
                // alone.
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
        // The wheel is ignored until the font has been measured.
        if (!metrics_valid_)
            return 0;
        // Each wheel step scrolls WHEEL_ROWS rows, in the direction of event_dy.
        scroll_by(static_cast<int64_t>(Fl::event_dy()) * WHEEL_ROWS);
        return 1;
    default:
        return Fl_Group::handle(event);
    }
}
