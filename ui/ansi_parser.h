// The output's escape-sequence parser: UTF-8 text carrying ANSI/ECMA-48
// control functions in, what they mean for the line being built out,
// reported in order through AnsiCallbacks. It holds only where it is
// inside a sequence or a character, and the style SGR has set; the line
// itself is the caller's. Toolkit-independent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/cell.h"

// What the parser found. Every slot must be set; `user` is the pointer
// given with them.
struct AnsiCallbacks {
    // A run of printable ASCII (0x20..0x7E): most of a MUD's output.
    void (*text)(void *user, const uint8_t *bytes, size_t length);
    // Any other character; U+FFFD stands for a malformed or cut-short one.
    void (*character)(void *user, uint32_t cp);
    // BEL, BS, HT, LF or CR; every other C0 control and DEL is dropped.
    void (*control)(void *user, uint8_t byte);
    // CUF and CUB by `count` (at least 1); CHA and HPA to a column counted
    // from 0.
    void (*cursor_forward)(void *user, uint64_t count);
    void (*cursor_back)(void *user, uint64_t count);
    void (*cursor_column)(void *user, uint64_t column);
    // EL: 0 from the cursor to the end, 1 from the start to the cursor, 2
    // the whole line; a larger mode erases nothing.
    void (*erase_line)(void *user, int mode);
    // SGR ran: what new characters are drawn with from here on.
    void (*style)(void *user, Colour fg, Colour bg, uint8_t attr);
};

// The style as SGR leaves it. A colour from 30-37 is kept apart as
// `basic_fg`, because bold brightens it where it is used.
struct AnsiStyle {
    uint8_t attr = 0;
    int basic_fg = -1;  // 0..15 from 30-37 / 90-97, else -1
    Colour fg = COLOUR_DEFAULT;
    Colour bg = COLOUR_DEFAULT;
};

class AnsiParser {
public:
    // Hard caps: malformed or hostile input is absorbed, never refused.
    static constexpr size_t MAX_CSI_BYTES = 64;
    static constexpr size_t MAX_CSI_PARAMS = 32;
    static constexpr uint32_t MAX_STRING_BYTES = 65536;
    static constexpr int PARAM_MAX = 65535;

    AnsiParser(const AnsiCallbacks &callbacks, void *user);

    // Any length, any split: a sequence or a character may be cut between calls.
    void feed(const uint8_t *bytes, size_t length);

    // The style SGR has set; set_style puts one back without reporting it.
    const AnsiStyle &style() const { return style_; }
    void set_style(const AnsiStyle &style) { style_ = style; }

private:
    enum class State : uint8_t { Ground, Escape, Intermediate, Csi, String, StringEscape };

    void step(uint8_t byte);
    void escape_byte(uint8_t byte);
    void process(uint8_t byte);
    void control(uint8_t byte);
    void execute_csi(uint8_t final_byte);
    void select_graphic_rendition(const int *params, const bool *has_sub, size_t count);
    void report_style();

    AnsiCallbacks callbacks_;
    void *user_;

    AnsiStyle style_;

    State state_ = State::Ground;
    uint8_t csi_bytes_[MAX_CSI_BYTES];
    size_t csi_len_ = 0;
    bool csi_overflow_ = false;
    uint32_t string_count_ = 0;

    // Strict UTF-8 decoder.
    uint32_t utf8_cp_ = 0;
    int utf8_need_ = 0;
    uint8_t utf8_lo_ = 0x80;
    uint8_t utf8_hi_ = 0xBF;
};
