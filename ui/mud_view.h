// The output pane: draws the scrollback on a character grid in the output
// font, wrapped at word boundaries, with its own scroll thumb, mouse
// selection and copy, and a floating "more below" indicator while the
// player reads back. It never takes keyboard focus; the shell's menu drives
// its scrolling, copying, clearing and font size.
#pragma once

#include <FL/Fl_Group.H>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/ring_buffer.h"
#include "ui/scrollback.h"

// The view's eight colours, 0x00RRGGBB.
struct ViewColours {
    uint32_t background;      // theme entry 0
    uint32_t text;            // 5
    uint32_t faint;           // 6
    uint32_t selection;       // 7
    uint32_t thumb;           // 8
    uint32_t thumb_hover;     // 9
    uint32_t indicator;       // 10
    uint32_t indicator_text;  // 0

    static ViewColours from_current_theme();
};

// A place in the output: absolute line number and byte offset in its text.
struct TextPos {
    uint64_t line;
    uint32_t offset;
};
inline bool operator<(const TextPos &a, const TextPos &b) {
    return a.line < b.line || (a.line == b.line && a.offset < b.offset);
}
inline bool operator==(const TextPos &a, const TextPos &b) {
    return a.line == b.line && a.offset == b.offset;
}

class MudView : public Fl_Group {
public:
    static constexpr int PAD_LEFT = 14;
    static constexpr int PAD_TOP = 8;  // also at the bottom
    static constexpr int THUMB_STRIP = 10;
    static constexpr int WHEEL_ROWS = 3;

    MudView(int x, int y, int w, int h);
    ~MudView() override;

    void draw() override;
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;

    // Output. The owner calls these; nothing draws until the event loop
    // flushes, however many chunks arrive in between.
    void append_output(const char *bytes, size_t length);
    void clear_output();
    Scrollback &scrollback() { return scrollback_; }
    const Scrollback &scrollback() const { return scrollback_; }

    void set_font(int slot, int size);
    int font_slot() const { return font_slot_; }
    int font_size() const { return font_size_; }
    // The palette resolves ANSI colour entries at draw time, so a theme
    // change recolours old text too.
    void set_colours(const ViewColours &colours, const uint32_t palette[16]);
    const ViewColours &colours() const { return colours_; }

    // Scrolling.
    void follow();
    bool following() const { return following_; }
    void page_up();
    void page_down();
    void scroll_by(int64_t rows);
    void scroll_to_top();
    void reveal(TextPos pos);

    // Selection.
    void select_all();
    void clear_selection();
    bool has_selection() const { return selection_active_; }
    std::string selected_text() const;
    void copy_selection();  // to the clipboard
    void set_selection(TextPos start, TextPos end);
    TextPos selection_start() const { return sel_start_; }
    TextPos selection_end() const { return sel_end_; }

    // Searches from the selection (else from what is shown) towards the
    // newest line, or the oldest when `backwards`; past the end it goes on
    // from the other end round to where it started. Case folding uses the
    // toolkit's Unicode lower-case mapping.
    enum class Found { NotFound, Match, Wrapped };
    Found find(const std::string &text, bool backwards, bool ignore_case);

    // Window size in cells, reported to the server.
    int visible_rows() const;
    int columns() const;

    // Layout state, as the last layout left it (for the shell and tests).
    uint64_t total_rows();
    uint64_t top_row();
    int line_height() const { return line_height_; }
    double cell_width() const { return cell_width_; }
    bool indicator_shown() const { return indicator_w_ > 0; }
    std::string indicator_text() const;
    // The text row k of the view shows, counted from its top row (for tests).
    std::string visible_row_text(int k);
    // Where a point in window coordinates falls in the text.
    TextPos hit_test(int px, int py);
    int thumb_y() const { return thumb_y_; }
    int thumb_height() const { return thumb_h_; }

private:
    struct RowRef {
        uint64_t line;  // absolute
        uint32_t row;   // within the line
    };

    void measure() const;
    int compute_columns() const;
    void layout();
    void forget_row_counts();
    void add_row_count(uint32_t rows);
    void drop_row_count();
    uint64_t rows_before(uint64_t line) const;
    RowRef locate(uint64_t row) const;
    uint64_t all_rows() const { return counts_sum_ + current_rows_; }
    uint64_t max_top() const;
    uint64_t current_top() const;
    void scroll_to_row(int64_t row);
    Line line_at(uint64_t line) const;
    void split_rows(const Line &line);
    // Where row `row` of the line last split ends.
    uint32_t row_end(const Line &line, uint32_t row) const;

    void draw_row(const Line &line, uint64_t abs, uint32_t s, uint32_t e, bool last_row, int top);
    void draw_thumb(uint64_t top, uint64_t total, int visible);
    void draw_indicator();
    uint32_t resolve_fg(Colour c, uint8_t attr) const;
    uint32_t resolve_bg(Colour c) const;

    void word_at(TextPos p, TextPos &start, TextPos &end);
    void expand(TextPos p, TextPos &start, TextPos &end);
    void extend_selection(int px, int py);
    bool over_indicator(int px, int py) const;
    bool in_thumb_strip(int px) const;
    void drag_thumb(int py);
    void update_cursor(int px, int py);
    static void autoscroll_cb(void *data);
    void autoscroll();

    Scrollback scrollback_;

    int font_slot_ = 4;
    int font_size_ = 14;
    // Measured lazily, also when the shell asks for the size in cells
    // before the first draw, so the server is never told a guessed size.
    mutable double cell_width_ = 8.0;
    mutable int line_height_ = 16;
    mutable int descent_ = 4;
    mutable bool metrics_valid_ = false;
    bool drawn_once_ = false;

    ViewColours colours_;

    // Wrap cache: rows of each stored line for wrap_columns_, and per-4096
    // line block sums so the rows before a line are found without a walk
    // over a million counts.
    int wrap_columns_ = 0;
    RingBuffer<uint32_t> row_counts_;
    uint64_t counts_first_ = 0;  // absolute line of row_counts_[0]
    uint64_t counts_sum_ = 0;
    RingBuffer<uint64_t> block_sums_;
    uint64_t blocks_first_ = 0;  // absolute block of block_sums_[0]
    uint32_t current_rows_ = 1;

    std::vector<uint32_t> starts_;  // row starts of the line being drawn or hit

    bool following_ = true;
    uint64_t top_line_ = 0;
    uint32_t top_line_row_ = 0;
    uint64_t new_lines_base_ = 0;

    int thumb_y_ = 0;
    int thumb_h_ = 0;
    bool strip_hover_ = false;
    bool thumb_dragging_ = false;
    int thumb_grab_ = 0;

    int indicator_x_ = 0, indicator_y_ = 0, indicator_w_ = 0, indicator_h_ = 0;

    bool selection_active_ = false;
    TextPos sel_start_{0, 0}, sel_end_{0, 0};
    TextPos anchor_start_{0, 0}, anchor_end_{0, 0};
    int click_mode_ = 0;
    bool selecting_ = false;
    bool autoscroll_armed_ = false;
    int last_px_ = 0, last_py_ = 0;
};
