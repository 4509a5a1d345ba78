/*
 * Builds the line being written as an array of styled cells from what the escape parser reports.
 * That line is stored on a line feed, or when it reaches MAX_LINE_CELLS. append hands bytes to the
 * parser, which calls back through kParserCallbacks; the static callbacks cast `user` back to this
 * scrollback and move the cursor, stamp cells with pen_ or erase. finish_line moves the cells into
 * the line store, then trim drops the oldest lines past the line limit or byte budget and counts
 * them in dropped_. line() returns stored lines as they are and compiles the unfinished one only
 * when dirty_ was set since the last read.
 */
#include "ui/scrollback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ui/theme_colours.h"

namespace {

constexpr Cell BLANK_CELL{0x20, COLOUR_DEFAULT, COLOUR_DEFAULT, 0};

}  // namespace

Scrollback::Scrollback(uint64_t line_limit)
    : parser_(kParserCallbacks, this), line_limit_(std::max<uint64_t>(line_limit, 1)) {
    const ThemeColours &theme = theme_colours(0);
    for (int n = 0; n < 16; ++n)
        palette_[n] = theme.colour[THEME_ANSI + n];
}

Scrollback::~Scrollback() { std::free(cells_); }

void Scrollback::append(const char *bytes, size_t length) {
    parser_.feed(reinterpret_cast<const uint8_t *>(bytes), length);
}

// The parser's reports, each to the member that acts on it.
const AnsiCallbacks Scrollback::kParserCallbacks = {
    on_text, on_character, on_control, on_cursor_forward, on_cursor_back, on_cursor_column, on_erase_line, on_style,
};

void Scrollback::on_text(void *user, const uint8_t *bytes, size_t length) {
    static_cast<Scrollback *>(user)->write_ascii(bytes, length);
}

void Scrollback::on_character(void *user, uint32_t cp) { static_cast<Scrollback *>(user)->write(cp); }

void Scrollback::on_control(void *user, uint8_t byte) { static_cast<Scrollback *>(user)->control(byte); }

// The line is padded only when something is written.
void Scrollback::on_cursor_forward(void *user, uint64_t count) {
    Scrollback *self = static_cast<Scrollback *>(user);
    // Clamped to MAX_MOTION_COLUMN and applied only if it moves right: a cursor already past the
    // limit from written text, say 5000, stays put rather than being pulled back to 4096.
    uint64_t target = std::min<uint64_t>(self->cursor_ + count, MAX_MOTION_COLUMN);
    if (target > self->cursor_)
        self->cursor_ = target;
}

void Scrollback::on_cursor_back(void *user, uint64_t count) {
    Scrollback *self = static_cast<Scrollback *>(user);
    // Subtracting at most the cursor itself stops at column 0 instead of wrapping the unsigned
    // value; cursor 3 with count 10 gives 0.
    self->cursor_ -= std::min<uint64_t>(self->cursor_, count);
}

void Scrollback::on_cursor_column(void *user, uint64_t column) {
    Scrollback *self = static_cast<Scrollback *>(user);
    self->cursor_ = std::min<uint64_t>(column, MAX_MOTION_COLUMN);
    self->pad_to(self->cursor_);
}

void Scrollback::on_erase_line(void *user, int mode) { static_cast<Scrollback *>(user)->erase_line(mode); }

void Scrollback::on_style(void *user, Colour fg, Colour bg, uint8_t attr) {
    Scrollback *self = static_cast<Scrollback *>(user);
    self->pen_.fg = fg;
    self->pen_.bg = bg;
    self->pen_.attr = attr;
}

void Scrollback::control(uint8_t b) {
    switch (b) {
    case 0x07:  // BEL
        ++bells_;
        break;
    case 0x08:  // BS
        if (cursor_ > 0)
            --cursor_;
        break;
    case 0x09: {  // HT: never past the motion limit, never backwards
        // Rounds up to the next multiple of 8: cursor 13 gives 16 and cursor 16 gives 24. Past the
        // motion limit, cursor 4100 gives 4096, which is behind it, so the cursor stays.
        uint64_t next = std::min(cursor_ - cursor_ % 8 + 8, MAX_MOTION_COLUMN);
        if (next > cursor_)
            cursor_ = next;
        pad_to(cursor_);
        break;
    }
    case 0x0A:  // LF
        finish_line();
        break;
    case 0x0D:  // CR
        cursor_ = 0;
        break;
    default:
        break;
    }
}

void Scrollback::erase_line(int mode) {
    // Mode 0 cuts the line at the cursor, mode 1 blanks from the start through the cursor's cell
    // without shortening the line, and mode 2 empties it; any other mode changes no cells but
    // still marks the line dirty.
    if (mode == 0) {
        if (cursor_ < cell_count_)
            cell_count_ = cursor_;
    } else if (mode == 1) {
        uint64_t last = std::min<uint64_t>(cursor_ + 1, cell_count_);
        std::fill(cells_, cells_ + last, BLANK_CELL);
    } else if (mode == 2) {
        cell_count_ = 0;
    }
    // Only a line left empty with the cursor at its start gets its first style back in both parser
    // and pen; clearing line_started_ lets the next write record a fresh one.
    if (cell_count_ == 0 && cursor_ == 0 && line_started_) {
        parser_.set_style(line_start_style_.set);
        pen_ = line_start_style_.pen;
        line_started_ = false;
    }
    dirty_ = true;
}

void Scrollback::reserve_cells(size_t n) {
    if (n <= cell_capacity_)
        return;
    // Doubles from 256 cells, or jumps straight to n when that is larger; realloc keeps the cells
    // already written, and on failure the old block stays before bad_alloc is thrown.
    size_t capacity = std::max<size_t>(cell_capacity_ ? cell_capacity_ * 2 : 256, n);
    Cell *cells = static_cast<Cell *>(std::realloc(cells_, capacity * sizeof(Cell)));
    if (!cells)
        throw std::bad_alloc();
    cells_ = cells;
    cell_capacity_ = capacity;
}

void Scrollback::pad_to(uint64_t column) {
    if (cell_count_ >= column)
        return;
    reserve_cells(column);
    std::fill(cells_ + cell_count_, cells_ + column, BLANK_CELL);
    cell_count_ = column;
    padded_ = true;
    dirty_ = true;
}

void Scrollback::write(uint32_t cp) {
    // A line reaching MAX_LINE_CELLS is ended without a line feed, so one endless line becomes
    // several stored ones.
    if (cursor_ >= MAX_LINE_CELLS)
        finish_line();
    if (!line_started_)
        note_line_start();
    Cell cell = pen_;
    cell.cp = cp;
    // Inside the line the cell is replaced. Past its end the gap is padded first: with 3 cells and
    // the cursor at 5, cells 3 and 4 become blanks and the new cell goes at 5.
    if (cursor_ < cell_count_) {
        cells_[cursor_] = cell;
    } else {
        pad_to(cursor_);
        reserve_cells(cell_count_ + 1);
        cells_[cell_count_++] = cell;
    }
    ++cursor_;
    dirty_ = true;
}

void Scrollback::write_ascii(const uint8_t *p, size_t n) {
    while (n) {
        if (cursor_ >= MAX_LINE_CELLS)
            finish_line();
        if (!line_started_)
            note_line_start();
        if (cursor_ < cell_count_) {  // overwriting after CR, BS or a column move
            write(*p++);
            --n;
            continue;
        }
        // The append path copies the whole run in one pass, cut at MAX_LINE_CELLS. With the cursor
        // at 65530 and 10 bytes, 6 are written here; the next pass finishes the line and puts the
        // other 4 on a new one.
        pad_to(cursor_);
        size_t k = std::min<size_t>(n, MAX_LINE_CELLS - cursor_);
        reserve_cells(cell_count_ + k);
        Cell *out = cells_ + cell_count_;
        for (size_t i = 0; i < k; ++i)
            out[i] = Cell{p[i], pen_.fg, pen_.bg, pen_.attr};
        cell_count_ += k;
        cursor_ += k;
        p += k;
        n -= k;
        dirty_ = true;
    }
}

void Scrollback::finish_line() {
    lines_.push_cells(cells_, cell_count_, padded_);
    padded_ = false;
    cell_count_ = 0;
    cursor_ = 0;
    line_started_ = false;
    dirty_ = true;
    trim();
}

void Scrollback::trim() {
    // The budget test also needs a line left, so the loop ends once the store is empty, whatever
    // memory_used() reports then; each drop counts into dropped_ so absolute line numbers keep
    // rising.
    while (lines_.size() > line_limit_ || (lines_.size() && lines_.memory_used() > byte_budget_)) {
        lines_.pop_front();
        ++dropped_;
    }
}

void Scrollback::clear() {
    // Cleared lines count as dropped, so end_line() never goes back.
    dropped_ += lines_.size();
    lines_.clear();
}

void Scrollback::set_line_limit(uint64_t limit) {
    line_limit_ = std::max<uint64_t>(limit, 1);
    trim();
}

void Scrollback::set_byte_budget(size_t bytes) {
    byte_budget_ = bytes;
    trim();
}

void Scrollback::set_palette(const Colour palette[16]) {
    for (int n = 0; n < 16; ++n)
        palette_[n] = palette[n] & 0xFFFFFFu;
}

uint32_t Scrollback::take_bells() {
    uint32_t bells = bells_;
    bells_ = 0;
    return bells;
}

Line Scrollback::line(size_t i) const {
    // Any index at or past line_count() gives the line being built.
    if (i < lines_.size())
        return lines_[i];
    if (dirty_) {
        // Room for four bytes per cell, enough for any code point in UTF-8, plus one.
        current_text_.resize(cell_count_ * 4 + 1);
        bool ascii = true;
        current_len_ = static_cast<uint32_t>(
            compile_cells(cells_, cell_count_, current_text_.data(), current_runs_, ascii));
        current_ascii_ = ascii;
        dirty_ = false;
    }
    Line line;
    line.text = std::string_view(current_text_.data(), current_len_);
    line.packed = current_runs_.data();
    line.run_count = static_cast<uint32_t>(current_runs_.size());
    line.ascii = current_ascii_;
    return line;
}

std::string Scrollback::text(uint64_t from, uint64_t to) const {
    uint64_t end = std::min<uint64_t>(to, lines_.size() + 1);
    std::string out;
    for (uint64_t i = from; i < end; ++i) {
        if (i > from)
            out += '\n';
        std::string_view t = line(static_cast<size_t>(i)).text;
        out.append(t.data(), t.size());
    }
    return out;
}
