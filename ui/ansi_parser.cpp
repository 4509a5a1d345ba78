#include "ui/ansi_parser.h"

#include <algorithm>

namespace {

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

AnsiParser::AnsiParser(const AnsiCallbacks &callbacks, void *user) : callbacks_(callbacks), user_(user) {}

void AnsiParser::feed(const uint8_t *p, size_t length) {
    const uint8_t *end = p + length;
    while (p < end) {
        // Plain printable ASCII is most of a MUD's output: take it in runs.
        if (state_ == State::Ground && utf8_need_ == 0) {
            const uint8_t *q = p;
            while (q < end && *q >= 0x20 && *q < 0x7F)
                ++q;
            if (q != p) {
                callbacks_.text(user_, p, static_cast<size_t>(q - p));
                p = q;
                continue;
            }
        }
        step(*p++);
    }
}

// One byte through the escape parser. C0 controls inside a control sequence
// cancel it and then act, so a stray LF is never swallowed.
void AnsiParser::step(uint8_t b) {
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

void AnsiParser::escape_byte(uint8_t b) {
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
void AnsiParser::process(uint8_t b) {
    if (utf8_need_) {
        if (b >= utf8_lo_ && b <= utf8_hi_) {
            utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
            utf8_lo_ = 0x80;
            utf8_hi_ = 0xBF;
            if (--utf8_need_ == 0)
                callbacks_.character(user_, utf8_cp_);
            return;
        }
        utf8_need_ = 0;
        utf8_lo_ = 0x80;
        utf8_hi_ = 0xBF;
        callbacks_.character(user_, REPLACEMENT_CHARACTER);
    }
    if (b < 0x80) {
        if (b < 0x20 || b == 0x7F)
            control(b);
        else
            callbacks_.character(user_, b);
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
        callbacks_.character(user_, REPLACEMENT_CHARACTER);
    }
}

void AnsiParser::control(uint8_t b) {
    switch (b) {
    case 0x07:  // BEL
    case 0x08:  // BS
    case 0x09:  // HT
    case 0x0A:  // LF
    case 0x0D:  // CR
        callbacks_.control(user_, b);
        break;
    case 0x1B:  // ESC
        state_ = State::Escape;
        break;
    default:  // every other C0 control (and DEL) is ignored
        break;
    }
}

void AnsiParser::execute_csi(uint8_t final_byte) {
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
    case 'C':  // CUF
        callbacks_.cursor_forward(user_, n > 0 ? n : 1);
        break;
    case 'D':  // CUB
        callbacks_.cursor_back(user_, n > 0 ? n : 1);
        break;
    case 'G':  // CHA
    case '`':  // HPA
        callbacks_.cursor_column(user_, n > 0 ? n - 1 : 0);
        break;
    case 'K':  // EL
        callbacks_.erase_line(user_, n <= 0 ? 0 : n);
        break;
    case 'm':  // SGR
        select_graphic_rendition(params, has_sub, count);
        report_style();
        break;
    // Deliberately ignored: everything that needs a screen, such as CUU, CUD
    // and CUP (A, B, H, f), ED (J), SU/SD (S, T), DECSTBM (r), and reports
    // like DSR (n) and DA (c). Unknown finals are skipped as well.
    default:
        break;
    }
}

void AnsiParser::select_graphic_rendition(const int *v, const bool *has_sub, size_t count) {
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
            style_.attr = 0;
            style_.basic_fg = -1;
            style_.fg = COLOUR_DEFAULT;
            style_.bg = COLOUR_DEFAULT;
            break;
        case 1: style_.attr |= ATTR_BOLD; break;
        case 2: style_.attr |= ATTR_FAINT; break;
        case 3: style_.attr |= ATTR_ITALIC; break;
        case 4:
            if (grouped && v[i + 1] <= 0)  // 4:0 is "no underline"
                style_.attr &= ~ATTR_UNDERLINE;
            else
                style_.attr |= ATTR_UNDERLINE;
            break;
        case 5:
        case 6: style_.attr |= ATTR_BLINK; break;
        case 7: style_.attr |= ATTR_INVERSE; break;
        case 22: style_.attr &= ~(ATTR_BOLD | ATTR_FAINT); break;
        case 23: style_.attr &= ~ATTR_ITALIC; break;
        case 24: style_.attr &= ~ATTR_UNDERLINE; break;
        case 25: style_.attr &= ~ATTR_BLINK; break;
        case 27: style_.attr &= ~ATTR_INVERSE; break;
        case 39:
            style_.basic_fg = -1;
            style_.fg = COLOUR_DEFAULT;
            break;
        case 49: style_.bg = COLOUR_DEFAULT; break;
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
                style_.fg = colour;
                style_.basic_fg = -1;
            } else if (set) {
                style_.bg = colour;
            }
            break;
        }
        default:
            if (code >= 30 && code <= 37)
                style_.basic_fg = code - 30;
            else if (code >= 90 && code <= 97)
                style_.basic_fg = code - 82;
            else if (code >= 40 && code <= 47)
                style_.bg = colour_palette(code - 40);
            else if (code >= 100 && code <= 107)
                style_.bg = colour_palette(code - 92);
            // anything else is ignored with its sub-parameters
            break;
        }
        i = next;
    }
}

// Bold brightens colours chosen with 30-37, not those chosen by index.
void AnsiParser::report_style() {
    Colour fg = style_.fg;
    if (style_.basic_fg >= 0) {
        int n = style_.basic_fg;
        if ((style_.attr & ATTR_BOLD) && n < 8)
            n += 8;
        fg = colour_palette(n % 16);
    }
    callbacks_.style(user_, fg, style_.bg, style_.attr);
}
