// The output pane's terminal-line emulator: turns UTF-8 text carrying
// ANSI/ECMA-48 escape sequences into finished lines with style runs, plus
// the unfinished last line (a prompt, or text still waiting for its line
// feed). Not a screen terminal: the cursor only moves within the line
// being built. The escape parser (ui/ansi_parser.h) reads the bytes; this
// side builds the line from what it reports and keeps the finished lines.
// Toolkit-independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/ansi_parser.h"
#include "ui/line_store.h"

class Scrollback {
public:
    // Hard caps: malformed or hostile input is absorbed, never refused.
    static constexpr uint64_t MAX_LINE_CELLS = 65536;  // then an implicit line break
    static constexpr uint64_t MAX_MOTION_COLUMN = 4096;

    explicit Scrollback(uint64_t line_limit = 100000);
    ~Scrollback();
    Scrollback(const Scrollback &) = delete;
    Scrollback &operator=(const Scrollback &) = delete;

    // Any length, any split: a sequence or a character may be cut between calls.
    void append(const char *bytes, size_t length);

    // Drops every finished line; the line being built, the style and the
    // parser state stay, so a prompt survives.
    void clear();

    void set_line_limit(uint64_t limit);  // 0 counts as 1
    uint64_t line_limit() const { return line_limit_; }

    // Memory the finished lines may hold (memory_used()); past it the oldest
    // lines are dropped as past the line limit. The line limit alone lets a
    // flood of endless lines pile up to gigabytes; the default holds about
    // a million ordinary lines.
    static constexpr size_t DEFAULT_BYTE_BUDGET = size_t(128) << 20;
    void set_byte_budget(size_t bytes);
    size_t byte_budget() const { return byte_budget_; }

    // Only the low 24 bits of each colour are used.
    void set_palette(const Colour palette[16]);
    Colour palette(int n) const { return palette_[n & 15]; }

    // BEL characters received since the last call.
    uint32_t take_bells();

    size_t line_count() const { return lines_.size(); }
    uint64_t dropped_count() const { return dropped_; }
    // Absolute number of the line being built; absolute numbers never go back.
    uint64_t end_line() const { return dropped_ + lines_.size(); }

    // Lines below line_count() are finished; line_count() is the line being
    // built. The view stays valid until the next append, clear or limit
    // change; for a line stored with its blanks packed, also only until
    // LineStore::UNPACKED_SLOTS other such lines have been read.
    Line line(size_t i) const;

    // Lines from..min(to, line_count() + 1) - 1 joined by LF, none after the last.
    std::string text(uint64_t from, uint64_t to) const;

    uint64_t cursor_column() const { return cursor_; }
    size_t memory_used() const { return lines_.memory_used(); }

private:
    // What the parser reports, with `user` this scrollback.
    static const AnsiCallbacks kParserCallbacks;
    static void on_text(void *user, const uint8_t *bytes, size_t length);
    static void on_character(void *user, uint32_t cp);
    static void on_control(void *user, uint8_t byte);
    static void on_cursor_forward(void *user, uint64_t count);
    static void on_cursor_back(void *user, uint64_t count);
    static void on_cursor_column(void *user, uint64_t column);
    static void on_erase_line(void *user, int mode);
    static void on_style(void *user, Colour fg, Colour bg, uint8_t attr);

    void write(uint32_t cp);
    void write_ascii(const uint8_t *p, size_t n);
    void control(uint8_t byte);
    void erase_line(int mode);
    void pad_to(uint64_t column);
    void finish_line();
    void trim();

    void reserve_cells(size_t n);

    AnsiParser parser_;
    LineStore lines_;
    uint64_t dropped_ = 0;
    uint64_t line_limit_;
    size_t byte_budget_ = DEFAULT_BYTE_BUDGET;

    // The line being built, as cells so CR, BS, erase and column moves can
    // overwrite in place.
    Cell *cells_ = nullptr;
    size_t cell_count_ = 0;
    size_t cell_capacity_ = 0;
    uint64_t cursor_ = 0;
    // Blanks were added to fill a gap (a tab or a column move): the store
    // packs the line's long stretches of spaces.
    bool padded_ = false;

    // The line being built as last compiled, rebuilt only when read dirty.
    mutable bool dirty_ = true;
    mutable std::vector<char> current_text_;
    mutable std::vector<PackedRun> current_runs_;
    mutable bool current_ascii_ = true;
    mutable uint32_t current_len_ = 0;

    uint32_t bells_ = 0;
    Colour palette_[16];

    // What new cells are stamped with, as the parser last reported it.
    Cell pen_{0, COLOUR_DEFAULT, COLOUR_DEFAULT, 0};

    // The style the current line's first character was written with. A
    // line emptied from its start (CR, then EL) gets it back, so a line
    // erased and written again is drawn as it first was, not in the colour
    // its erased tail left behind.
    struct Style {
        AnsiStyle set;  // as SGR left it, in the parser
        Cell pen;
    };
    bool line_started_ = false;
    Style line_start_style_{};
    void note_line_start() {
        line_start_style_ = Style{parser_.style(), pen_};
        line_started_ = true;
    }
};
