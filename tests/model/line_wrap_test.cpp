// Display widths, word characters and where a line wraps, as rows of data.
#include "ui/line_wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ui/display_width.h"

namespace {

// The rows sit on both sides of each table edge: combining marks U+0300–U+036F take no column,
// leading Hangul jamo up to U+115F take two and U+1160 takes one.
TEST(DisplayWidth, TablesGiveZeroOneOrTwo) {
    struct Row {
        uint32_t cp;
        int width;
    };
    for (Row row : {Row{'a', 1}, Row{0xE9, 1}, Row{0x2FF, 1}, Row{0x300, 0}, Row{0x36F, 0},
                    Row{0x370, 1}, Row{0x0E31, 0}, Row{0x0E32, 1}, Row{0x200B, 0}, Row{0xFEFF, 0},
                    Row{0xE0100, 0}, Row{0x10FF, 1}, Row{0x1100, 2}, Row{0x115F, 2},
                    Row{0x1160, 1}, Row{0x23F0, 2}, Row{0x23F1, 1}, Row{0x4E2D, 2},
                    Row{0xAC00, 2}, Row{0xD7A4, 1}, Row{0xFF01, 2}, Row{0x1F600, 2},
                    Row{0x1F650, 1}, Row{0x20000, 2}, Row{0x3FFFD, 2}, Row{0x3FFFE, 1}})
        EXPECT_EQ(display_width(row.cp), row.width) << std::hex << row.cp;
}

// Non-ASCII letters, CJK ideographs and emoji count as word characters; no-break space, em dash,
// ideographic space and DEL do not.
TEST(DisplayWidth, WordCharacters) {
    for (uint32_t cp : {uint32_t('a'), uint32_t('Z'), uint32_t('0'), uint32_t('_'), 0xE9u, 0x4E2Du,
                        0x1F600u})
        EXPECT_TRUE(is_word_char(cp)) << std::hex << cp;
    for (uint32_t cp : {uint32_t(' '), uint32_t(','), uint32_t('-'), uint32_t('\''), 0xA0u, 0x2014u,
                        0x3000u, 0x7Fu})
        EXPECT_FALSE(is_word_char(cp)) << std::hex << cp;
}

struct WrapRow {
    const char *name;
    std::string text;
    int columns;
    // Byte offsets into text at which each display row begins; the first is always 0.
    std::vector<uint32_t> starts;
};

// "lorem ipsum " is 12 bytes, so at 40 columns the fourth "lorem" (bytes 36–40) would end in
// column 41. The rows therefore start at 36 and again at 72.
std::string words_100() {
    std::string s;
    while (s.size() < 100)
        s += "lorem ipsum ";
    return s.substr(0, 100);
}

// Offsets count bytes, not columns. The second wide character in the one-column view starts at
// byte 3, and with 39 columns used, a wide character needs columns 40 and 41, so it moves to byte
// 39. A space that lands past the last column is dropped and the next row starts after it, at byte
// 5 in "aaaa bbbb".
const std::vector<WrapRow> WRAP_ROWS = {
    {"short_line_is_one_row", "hello", 40, {0}},
    {"empty_line_is_one_row", "", 40, {0}},
    {"exact_fit_is_one_row", std::string(40, 'x'), 40, {0}},
    {"words_wrap_at_spaces", words_100(), 40, {0, 36, 72}},
    {"long_word_is_cut", std::string(100, 'x'), 40, {0, 40, 80}},
    {"space_that_does_not_fit_is_dropped", "aaaa bbbb", 4, {0, 5}},
    {"trailing_space_adds_no_row", "aaaa ", 4, {0}},
    {"second_space_starts_the_row", "aaaa  bb", 4, {0, 5}},
    {"word_moves_after_last_space", "aa bbb", 4, {0, 3}},
    {"row_starting_with_space", "aaaa b ccccc", 4, {0, 5, 7, 11}},
    {"wide_character_needing_last_column_moves", std::string(39, 'a') + "\xe4\xb8\xad", 40,
     {0, 39}},
    {"wide_character_fits_exactly", std::string(38, 'a') + "\xe4\xb8\xad", 40, {0}},
    {"wide_characters_in_one_column_view", "\xe4\xb8\xad\xe4\xb8\xad", 1, {0, 3}},
    {"wide_character_after_space_in_one_column_view", " \xe4\xb8\xad", 1, {0, 1}},
    {"zero_width_stays_with_its_base", "abcd\xcc\x81" "e", 4, {0, 6}},
    {"word_with_accents_moves_whole", "ab caf\xc3\xa9", 5, {0, 3}},
    {"wide_word_moves_after_space", "a \xe4\xb8\xad\xe6\x96\x87", 4, {0, 2}},
};

class WrapRows : public ::testing::TestWithParam<WrapRow> {};

TEST_P(WrapRows, GivesExpectedRowStarts) {
    const WrapRow &row = GetParam();
    // The ascii flag is true only when every byte is below 0x80. wrap_row_count must agree with
    // the number of starts.
    bool ascii = std::all_of(row.text.begin(), row.text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<uint32_t> starts;
    wrap_row_starts(row.text, ascii, row.columns, starts);
    EXPECT_EQ(starts, row.starts);
    EXPECT_EQ(wrap_row_count(row.text, ascii, row.columns), row.starts.size());
    if (ascii) {  // the byte-wise path must agree with the general one
        wrap_row_starts(row.text, false, row.columns, starts);
        EXPECT_EQ(starts, row.starts);
    }
}

INSTANTIATE_TEST_SUITE_P(Wrap, WrapRows, ::testing::ValuesIn(WRAP_ROWS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Wrap, AsciiPathAgreesWithGeneralOnRandomText) {
    // A fixed seed makes every run see the same 3000 texts, 0–119 bytes long, wrapped at 1–30
    // columns.
    std::mt19937 rng(42);
    // Repeated spaces make runs of blanks common. sizeof minus one keeps the terminating NUL out
    // of the picks.
    const char alphabet[] = "ab  cdefg h";
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        size_t len = rng() % 120;
        for (size_t i = 0; i < len; ++i)
            text += alphabet[rng() % (sizeof alphabet - 1)];
        int columns = 1 + static_cast<int>(rng() % 30);
        std::vector<uint32_t> fast, general;
        wrap_row_starts(text, true, columns, fast);
        wrap_row_starts(text, false, columns, general);
        // ASSERT stops at the first disagreement and prints the text and the width that caused it.
        ASSERT_EQ(fast, general) << '"' << text << "\" in " << columns;
        ASSERT_EQ(wrap_row_count(text, true, columns), fast.size());
    }
}

}  // namespace
