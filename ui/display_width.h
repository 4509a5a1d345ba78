// Columns a code point takes on the output grid, word characters for
// double-click, and decoding the (always valid) UTF-8 of stored lines.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 for combining marks and other zero-width characters, 2 for East Asian
// wide characters and emoji, 1 otherwise.
int display_width(uint32_t cp);

// Letters, digits, underscore and everything from U+0080 up except the
// no-break space, general punctuation (U+2000-206F) and the ideographic space.
bool is_word_char(uint32_t cp);

// Decodes the character at `*i` and advances `*i` past it. Stored text is
// valid UTF-8; a stray byte is still consumed, as U+FFFD.
uint32_t utf8_next(const char *s, size_t len, size_t *i);

// The start of the character holding byte `offset` (moves back over
// continuation bytes).
size_t utf8_char_start(const char *s, size_t len, size_t offset);
