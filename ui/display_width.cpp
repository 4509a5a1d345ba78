/*
 * Answers per-code-point layout questions: how many columns a character takes, whether it counts
 * as part of a word, and how to step through UTF-8 bytes. Widths come from two sorted range tables
 * searched by halving. The decoder is lenient: a bad lead byte, a bad continuation byte or a
 * truncated character yields U+FFFD and advances one byte.
 */
#include "ui/display_width.h"

namespace {

// Inclusive on both ends.
struct Range {
    uint32_t first, last;
};

// Both tables are sorted and searched by halving.
const Range ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Consulted only after ZERO_WIDTH, so a code point found in both tables counts as 0.
const Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Tables must be sorted and non-overlapping. For 0x0E35 in ZERO_WIDTH, the mid entries checked are
// 9, 4, 7 and 6, and the search hits {0x0E34, 0x0E3A}.
template <size_t N>
bool in_table(const Range (&table)[N], uint32_t cp) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp < table[mid].first)
            hi = mid;
        else if (cp > table[mid].last)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

}  // namespace

// Everything below U+0300, control characters included, takes one column.
int display_width(uint32_t cp) {
    if (cp < 0x300)
        return 1;
    if (in_table(ZERO_WIDTH, cp))
        return 0;
    if (cp >= 0x1100 && in_table(WIDE, cp))
        return 2;
    return 1;
}

bool is_word_char(uint32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
               cp == '_';
    // Any non-ASCII character is a word character except U+00A0, U+2000..U+206F and U+3000.
    return cp != 0xA0 && !(cp >= 0x2000 && cp <= 0x206F) && cp != 0x3000;
}

// The caller must keep *i below len. On return, *i points past what was consumed.
uint32_t utf8_next(const char *s, size_t len, size_t *i) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    size_t at = *i;
    unsigned char b = p[at];
    if (b < 0x80) {
        *i = at + 1;
        return b;
    }
    // A lone continuation byte (0x80..0xBF) gets 0 and becomes U+FFFD.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0 || at + extra >= len) {
        *i = at + 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07. For C3 A9 this gives 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char c = p[at + k];
        // Only one byte is skipped, so the offending byte is read again as a lead.
        if ((c & 0xC0) != 0x80) {
            *i = at + 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    *i = at + 1 + extra;
    return cp;
}

size_t utf8_char_start(const char *s, size_t len, size_t offset) {
    if (offset >= len)
        return len;
    // Backs up over continuation bytes to the lead byte. An offset of 0 stays 0.
    while (offset > 0 && (static_cast<unsigned char>(s[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}
