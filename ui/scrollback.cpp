#include "ui/scrollback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ui/theme_colours.h"

namespace {

constexpr Cell BLANK_CELL{0x20, COLOUR_DEFAULT, COLOUR_DEFAULT, 0};
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// 256-colour index to a Colour: the 16 palette entries, the 6x6x6 cube, 24 greys.
Colour indexed_colour(int index) {
    if (index < 16)
        return colour_palette(index);
    if (index < 232) {
        int i = index - 16;
        auto level = [](int l) { return l ? 55 + 40 * l : 0; };
        return Colour(level(i / 36)) << 16 | Colour(level((i / 6) % 6)) << 8 | Colour(level(i % 6));
    }
    int grey = 8 + 10 * (index - 232);
    return Colour(grey) << 16 | Colour(grey) << 8 | Colour(grey);
}

int clamp_component(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

Scrollback::Scrollback(uint64_t line_limit) : line_limit_(std::max<uint64_t>(line_limit, 1)) {
    const ThemeColours &theme = theme_colours(0);
    for (int n = 0; n < 16; ++n)
        palette_[n] = theme.colour[THEME_ANSI + n];
}

Scrollback::~Scrollback() { std::free(cells_); }

void Scrollback::append(const char *bytes, size_t length) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes);
    const uint8_t *end = p + length;
    while (p < end) {
        // Plain printable ASCII is most of a MUD's output: take it in runs.
        if (state_ == State::Ground && utf8_need_ == 0) {
            const uint8_t *q = p;
            while (q < end && *q >= 0x20 && *q < 0x7F)
                ++q;
            if (q != p) {
                write_ascii(p, static_cast<size_t>(q - p));
                p = q;
                continue;
            }
        }
        step(*p++);
    }
}

// One byte through the escape parser. C0 controls inside a control sequence
// cancel it and then act, so a stray LF is never swallowed.
void Scrollback::step(uint8_t b) {
    switch (state_) {
    case State::Ground:
        process(b);
        break;
    case State::Escape:
        escape_byte(b);
        break;
    case State::Intermediate:
        if (b >= 0x20 && b <= 0x2F)
            break;
        state_ = State::Ground;
        if (b < 0x30 || b > 0x7E)
            process(b);
        break;  // else the final byte of an escape we do not implement
    case State::Csi:
        if (b >= 0x40 && b <= 0x7E) {
            state_ = State::Ground;
            execute_csi(b);
        } else if (b >= 0x20 && b <= 0x3F) {
            if (csi_len_ < MAX_CSI_BYTES)
                csi_bytes_[csi_len_++] = b;
            else
                csi_overflow_ = true;
        } else {
            state_ = State::Ground;
            process(b);
        }
        break;
    case State::String:
        if (b == 0x07)
            state_ = State::Ground;
        else if (b == 0x1B)
            state_ = State::StringEscape;
        else if (++string_count_ > MAX_STRING_BYTES)
            state_ = State::Ground;
        break;
    case State::StringEscape:
        // ESC \ ends the string; the backslash is dropped as an unknown escape.
        state_ = State::Escape;
        escape_byte(b);
        break;
    }
}

void Scrollback::escape_byte(uint8_t b) {
    switch (b) {
    case '[':  // CSI
        csi_len_ = 0;
        csi_overflow_ = false;
        state_ = State::Csi;
        return;
    case ']':  // OSC
    case '^':  // PM
    case '_':  // APC
    case 'P':  // DCS
    case 'X':  // SOS
        string_count_ = 0;
        state_ = State::String;
        return;
    case 0x1B:
        return;
    default:
        break;
    }
    if (b >= 0x20 && b <= 0x2F) {
        state_ = State::Intermediate;
        return;
    }
    state_ = State::Ground;
    if (b < 0x20 || b >= 0x80)
        process(b);
    // else a two-byte escape (ESC 7, ESC =, ESC c, ...): nothing to do on one line
}

// Strict UTF-8: overlongs, surrogates and code points past U+10FFFF become
// U+FFFD, as does a character cut short by any other byte.
void Scrollback::process(uint8_t b) {
    if (utf8_need_) {
        if (b >= utf8_lo_ && b <= utf8_hi_) {
            utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
            utf8_lo_ = 0x80;
            utf8_hi_ = 0xBF;
            if (--utf8_need_ == 0)
                write(utf8_cp_);
            return;
        }
        utf8_need_ = 0;
        utf8_lo_ = 0x80;
        utf8_hi_ = 0xBF;
        write(REPLACEMENT_CHARACTER);
    }
    if (b < 0x80) {
        if (b < 0x20 || b == 0x7F)
            control(b);
        else
            write(b);
    } else if (b >= 0xC2 && b <= 0xDF) {
        utf8_need_ = 1;
        utf8_cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_need_ = 2;
        utf8_cp_ = b & 0x0F;
        if (b == 0xE0)
            utf8_lo_ = 0xA0;  // no overlongs
        else if (b == 0xED)
            utf8_hi_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_need_ = 3;
        utf8_cp_ = b & 0x07;
        if (b == 0xF0)
            utf8_lo_ = 0x90;  // no overlongs
        else if (b == 0xF4)
            utf8_hi_ = 0x8F;  // nothing past U+10FFFF
    } else {
        write(REPLACEMENT_CHARACTER);
    }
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
    case 0x1B:  // ESC
        state_ = State::Escape;
        break;
    default:  // every other C0 control (and DEL) is ignored
        break;
    }
}

void Scrollback::reserve_cells(size_t n) {
    if (n <= cell_capacity_)
        return;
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
    if (cursor_ >= MAX_LINE_CELLS)
        finish_line();
    if (!line_started_)
        note_line_start();
    Cell cell = pen_;
    cell.cp = cp;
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
    while (lines_.size() > line_limit_ || (lines_.size() && lines_.memory_used() > byte_budget_)) {
        lines_.pop_front();
        ++dropped_;
    }
}

void Scrollback::execute_csi(uint8_t final_byte) {
    if (csi_overflow_)
        return;
    if (csi_len_ && csi_bytes_[0] >= '<' && csi_bytes_[0] <= '?')
        return;  // private sequences: DEC modes, mouse reports and the like
    for (size_t i = 0; i < csi_len_; ++i)
        if (csi_bytes_[i] < '0')
            return;  // intermediate bytes: none of the sequences we act on has them

    // Parameters: "omitted" (-1) is kept apart from 0; has_sub marks a
    // number followed by ':' (its sub-parameters come next).
    int params[MAX_CSI_PARAMS];
    bool has_sub[MAX_CSI_PARAMS];
    size_t count = 0;
    int value = -1;
    for (size_t i = 0; i < csi_len_; ++i) {
        uint8_t c = csi_bytes_[i];
        if (c >= '0' && c <= '9') {
            value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), PARAM_MAX);
        } else if (c == ';' || c == ':') {
            if (count < MAX_CSI_PARAMS) {
                params[count] = value;
                has_sub[count] = c == ':';
                ++count;
            }
            value = -1;
        }
    }
    if (count < MAX_CSI_PARAMS) {
        params[count] = value;
        has_sub[count] = false;
        ++count;
    }

    int n = params[0];
    switch (final_byte) {
    case 'C': {  // CUF: the line is padded only when something is written
        uint64_t target = std::min<uint64_t>(cursor_ + (n > 0 ? n : 1), MAX_MOTION_COLUMN);
        if (target > cursor_)
            cursor_ = target;
        break;
    }
    case 'D':  // CUB
        cursor_ -= std::min<uint64_t>(cursor_, n > 0 ? n : 1);
        break;
    case 'G':    // CHA
    case '`': {  // HPA
        cursor_ = std::min<uint64_t>(n > 0 ? n - 1 : 0, MAX_MOTION_COLUMN);
        pad_to(cursor_);
        break;
    }
    case 'K':  // EL
        if (n <= 0) {
            if (cursor_ < cell_count_)
                cell_count_ = cursor_;
        } else if (n == 1) {
            uint64_t last = std::min<uint64_t>(cursor_ + 1, cell_count_);
            std::fill(cells_, cells_ + last, BLANK_CELL);
        } else if (n == 2) {
            cell_count_ = 0;
        }
        if (cell_count_ == 0 && cursor_ == 0 && line_started_) {
            attr_ = line_start_style_.attr;
            basic_fg_ = line_start_style_.basic_fg;
            fg_ = line_start_style_.fg;
            bg_ = line_start_style_.bg;
            pen_ = line_start_style_.pen;
            line_started_ = false;
        }
        dirty_ = true;
        break;
    case 'm':  // SGR
        select_graphic_rendition(params, has_sub, count);
        update_effective_style();
        break;
    // Deliberately ignored: everything that needs a screen, such as CUU, CUD
    // and CUP (A, B, H, f), ED (J), SU/SD (S, T), DECSTBM (r), and reports
    // like DSR (n) and DA (c). Unknown finals are skipped as well.
    default:
        break;
    }
}

void Scrollback::select_graphic_rendition(const int *v, const bool *has_sub, size_t count) {
    size_t i = 0;
    while (i < count) {
        // A code with its sub-parameters (38:2::255:0:0) is one group.
        size_t last = i;
        while (last + 1 < count && has_sub[last])
            ++last;
        bool grouped = last > i;
        size_t next = last + 1;
        int code = v[i] < 0 ? 0 : v[i];

        switch (code) {
        case 0:
            attr_ = 0;
            basic_fg_ = -1;
            fg_ = COLOUR_DEFAULT;
            bg_ = COLOUR_DEFAULT;
            break;
        case 1: attr_ |= ATTR_BOLD; break;
        case 2: attr_ |= ATTR_FAINT; break;
        case 3: attr_ |= ATTR_ITALIC; break;
        case 4:
            if (grouped && v[i + 1] <= 0)  // 4:0 is "no underline"
                attr_ &= ~ATTR_UNDERLINE;
            else
                attr_ |= ATTR_UNDERLINE;
            break;
        case 5:
        case 6: attr_ |= ATTR_BLINK; break;
        case 7: attr_ |= ATTR_INVERSE; break;
        case 22: attr_ &= ~(ATTR_BOLD | ATTR_FAINT); break;
        case 23: attr_ &= ~ATTR_ITALIC; break;
        case 24: attr_ &= ~ATTR_UNDERLINE; break;
        case 25: attr_ &= ~ATTR_BLINK; break;
        case 27: attr_ &= ~ATTR_INVERSE; break;
        case 39:
            basic_fg_ = -1;
            fg_ = COLOUR_DEFAULT;
            break;
        case 49: bg_ = COLOUR_DEFAULT; break;
        case 38:
        case 48: {
            Colour colour = 0;
            bool set = false;
            if (grouped) {
                int selector = v[i + 1];
                if (selector == 5) {
                    if (last >= i + 2 && v[i + 2] >= 0 && v[i + 2] <= 255) {
                        colour = indexed_colour(v[i + 2]);
                        set = true;
                    }
                } else if (selector == 2 && last - (i + 1) >= 3) {
                    // 38:2:r:g:b or 38:2:colour-space:r:g:b: the last three count.
                    colour = Colour(clamp_component(v[last - 2])) << 16 |
                             Colour(clamp_component(v[last - 1])) << 8 |
                             Colour(clamp_component(v[last]));
                    set = true;
                }
            } else {
                // Semicolon form: a list that does not fit ends the whole SGR.
                if (i + 1 >= count)
                    return;
                int selector = v[i + 1] < 0 ? 0 : v[i + 1];
                if (selector == 5) {
                    if (i + 2 >= count)
                        return;
                    int index = v[i + 2] < 0 ? 0 : v[i + 2];
                    if (index <= 255) {
                        colour = indexed_colour(index);
                        set = true;
                    }
                    next = i + 3;
                } else if (selector == 2) {
                    if (i + 4 >= count)
                        return;
                    colour = Colour(clamp_component(v[i + 2])) << 16 |
                             Colour(clamp_component(v[i + 3])) << 8 |
                             Colour(clamp_component(v[i + 4]));
                    set = true;
                    next = i + 5;
                } else {
                    return;
                }
            }
            if (set && code == 38) {
                fg_ = colour;
                basic_fg_ = -1;
            } else if (set) {
                bg_ = colour;
            }
            break;
        }
        default:
            if (code >= 30 && code <= 37)
                basic_fg_ = code - 30;
            else if (code >= 90 && code <= 97)
                basic_fg_ = code - 82;
            else if (code >= 40 && code <= 47)
                bg_ = colour_palette(code - 40);
            else if (code >= 100 && code <= 107)
                bg_ = colour_palette(code - 92);
            // anything else is ignored with its sub-parameters
            break;
        }
        i = next;
    }
}

// Bold brightens colours chosen with 30-37, not those chosen by index.
void Scrollback::update_effective_style() {
    pen_.bg = bg_;
    pen_.attr = attr_;
    if (basic_fg_ < 0) {
        pen_.fg = fg_;
    } else {
        int n = basic_fg_;
        if ((attr_ & ATTR_BOLD) && n < 8)
            n += 8;
        pen_.fg = colour_palette(n % 16);
    }
}

void Scrollback::clear() {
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
    if (i < lines_.size())
        return lines_[i];
    if (dirty_) {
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
