// The terminal-line emulator, driven by rows of data: input bytes and the
// lines (and style runs) they must leave. Every row is also fed split at
// every byte boundary and one byte at a time, which must change nothing.
#include "ui/scrollback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// One line as "text" or, with styles, "text|start+len fg/bg/attr ...".
std::string describe(const Line &line, bool styles) {
    std::string out(line.text);
    if (!styles)
        return out;
    out += '|';
    for (size_t k = 0; k < line.run_count; ++k) {
        Run r = line.run(k);
        if (k)
            out += ' ';
        out += std::to_string(r.start) + "+" + std::to_string(r.length) + " " + hex(r.fg) + "/" +
               hex(r.bg) + "/" + hex(r.attr);
    }
    return out;
}

// Every stored line, then the line being built.
std::vector<std::string> lines_of(const Scrollback &sb, bool styles = false) {
    std::vector<std::string> out;
    for (size_t i = 0; i <= sb.line_count(); ++i)
        out.push_back(describe(sb.line(i), styles));
    return out;
}

// Everything observable, for comparing split feeds with a whole one.
std::string state_of(Scrollback &sb) {
    std::string out;
    for (const std::string &l : lines_of(sb, true))
        out += l + "\n";
    out += "cursor " + std::to_string(sb.cursor_column());
    out += " dropped " + std::to_string(sb.dropped_count());
    out += " bells " + std::to_string(sb.take_bells());
    return out;
}

void feed(Scrollback &sb, const std::string &bytes) { sb.append(bytes.data(), bytes.size()); }

// Fed in two parts cut at every byte, and one byte at a time, the input
// must leave exactly what it leaves fed whole.
void expect_splits_change_nothing(const std::string &input) {
    Scrollback whole;
    feed(whole, input);
    std::string expected = state_of(whole);
    for (size_t k = 0; k <= input.size(); ++k) {
        Scrollback sb;
        feed(sb, input.substr(0, k));
        feed(sb, input.substr(k));
        EXPECT_EQ(state_of(sb), expected) << "split at " << k;
    }
    Scrollback bytewise;
    for (char c : input)
        bytewise.append(&c, 1);
    EXPECT_EQ(state_of(bytewise), expected) << "one byte at a time";
}

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";

struct TextRow {
    const char *name;
    std::string input;
    std::vector<std::string> lines;  // stored lines, then the line being built
};

const std::vector<TextRow> TEXT_ROWS = {
    // Controls
    {"cr_overwrites_from_start", "abc\rX\n", {"Xbc", ""}},
    {"backspace_overwrites", "ab\b\bX", {"Xb"}},
    {"backspace_stops_at_column_0", "\b\bab", {"ab"}},
    {"tab_pads_to_next_stop", "abc\tx", {"abc     x"}},
    {"tab_on_a_stop_moves_a_full_stop", "abcdefgh\tx", {"abcdefgh        x"}},
    {"other_controls_ignored", "a\x01\x0b\x0c\x0e\x7f" "b", {"ab"}},
    {"line_feeds_finish_lines", "one\ntwo\n\nthree", {"one", "two", "", "three"}},
    // Cursor motion
    {"cha_then_erase_to_end", "abcdef" + CSI + "3G" + CSI + "K\n", {"ab", ""}},
    {"cha_pads_with_blanks", "ab" + CSI + "5G\n", {"ab  ", ""}},
    {"cuf_does_not_pad", "ab" + CSI + "5C\n", {"ab", ""}},
    {"cuf_then_text_pads", "ab" + CSI + "2Cx", {"ab  x"}},
    {"cuf_zero_moves_one", "ab" + CSI + "0Cx", {"ab x"}},
    {"cub_moves_left", "abc" + CSI + "2DX", {"aXc"}},
    {"cub_stops_at_column_0", "abc" + CSI + "9DX", {"Xbc"}},
    {"cub_missing_moves_one", "abc" + CSI + "DX", {"abX"}},
    {"hpa_is_column_move", "abc" + CSI + "2`X", {"aXc"}},
    {"cha_zero_is_column_0", "abc" + CSI + "0GX", {"Xbc"}},
    {"erase_start_through_cursor", "abcdef" + CSI + "3G" + CSI + "1K", {"   def"}},
    {"erase_whole_line_keeps_cursor", "abc" + CSI + "2Kx", {"   x"}},
    {"erase_past_end_changes_nothing", "abc" + CSI + "9G" + CSI + "K", {"abc     "}},
    // Sequences that must leave no trace
    {"private_mode", "a" + CSI + "?25lb", {"ab"}},
    {"screen_erase_and_home", "a" + CSI + "2J" + CSI + "Hb", {"ab"}},
    {"osc_title_ended_by_bel", "a" + ESC + "]0;title\x07" + "b", {"ab"}},
    {"dcs_ended_by_st", "a" + ESC + "Pq#0;2;0;0;0" + ESC + "\\b", {"ab"}},
    {"apc_pm_sos_strings", "a" + ESC + "_x" + ESC + "\\" + ESC + "^y\x07" + ESC + "Xz\x07" + "b",
     {"ab"}},
    {"two_byte_escape", "a" + ESC + "7" + ESC + "=b", {"ab"}},
    {"charset_designation", "a" + ESC + "(Bb", {"ab"}},
    {"csi_with_intermediate_ignored", "a" + CSI + "2 qb", {"ab"}},
    {"escape_escape_is_one_escape", "a" + ESC + ESC + "[31mb", {"ab"}},
    // Cancelled sequences: the control that cancels still acts
    {"lf_cancels_csi", "a" + CSI + "31\nb", {"a", "b"}},
    {"can_cancels_csi", "a" + CSI + "31\x18" + "b", {"ab"}},
    {"lf_cancels_escape", "a" + ESC + "\nb", {"a", "b"}},
    {"lf_cancels_intermediate", "a" + ESC + "(\nb", {"a", "b"}},
    {"high_byte_cancels_csi", "a" + CSI + "1\xc3\xa9", {"a\xc3\xa9"}},
    {"csi_restarts_csi", "a" + CSI + "12" + CSI + "3Gx", {"a x"}},
    // UTF-8
    {"two_byte_character", "\xc3\xa9t\xc3\xa9", {"\xc3\xa9t\xc3\xa9"}},
    {"four_byte_character", "\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80"}},
    {"highest_code_point", "\xf4\x8f\xbf\xbf", {"\xf4\x8f\xbf\xbf"}},
    {"cut_character_then_letter", "\xc3" "A", {"\xef\xbf\xbd" "A"}},
    {"surrogate_is_three_replacements", "\xed\xa0\x80", {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
    {"overlong_two_byte", "\xc0\x80", {"\xef\xbf\xbd\xef\xbf\xbd"}},
    {"overlong_three_byte", "\xe0\x80\x80", {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
    {"past_u10ffff", "\xf4\x90\x80\x80",
     {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
    {"bytes_f5_and_up", "\xf5\xff", {"\xef\xbf\xbd\xef\xbf\xbd"}},
    {"lone_continuation", "a\x80" "b", {"a\xef\xbf\xbd" "b"}},
    {"cut_character_then_escape", "\xc3" + CSI + "1mA", {"\xef\xbf\xbd" "A"}},
    {"cut_character_then_lf", "\xe2\x82\n", {"\xef\xbf\xbd", ""}},
    {"c1_as_utf8_is_a_character", "\xc2\x9b" "1m", {"\xc2\x9b" "1m"}},
    {"wide_character_is_one_cell", "\xe4\xb8\xad\rX", {"X"}},
};

class TextRows : public ::testing::TestWithParam<TextRow> {};

TEST_P(TextRows, GivesExpectedLines) {
    Scrollback sb;
    feed(sb, GetParam().input);
    EXPECT_EQ(lines_of(sb), GetParam().lines);
}

TEST_P(TextRows, SplitAtEveryByteChangesNothing) { expect_splits_change_nothing(GetParam().input); }

INSTANTIATE_TEST_SUITE_P(Scrollback, TextRows, ::testing::ValuesIn(TEXT_ROWS),
                         [](const auto &info) { return std::string(info.param.name); });

// Styles: "start+length fg/bg/attr" per run of the line being built.
struct StyleRow {
    const char *name;
    std::string input;
    std::string line;
};

const std::string DF = "FF000000";  // default colour
std::string pal(int n) { return hex(0xFE000000u + n); }

const std::vector<StyleRow> STYLE_ROWS = {
    {"plain_text_one_default_run", "ab", "ab|0+2 " + DF + "/" + DF + "/0"},
    {"bold_brightens_basic_colour", CSI + "31;1mx", "x|0+1 " + pal(9) + "/" + DF + "/1"},
    {"bold_before_colour_also_brightens", CSI + "1;31mx", "x|0+1 " + pal(9) + "/" + DF + "/1"},
    {"indexed_low_colour_not_brightened", CSI + "38;5;1;1mx", "x|0+1 " + pal(1) + "/" + DF + "/1"},
    {"bright_codes_stay_bright_with_bold", CSI + "1;93mx", "x|0+1 " + pal(11) + "/" + DF + "/1"},
    {"normal_intensity_undoes_brightening", CSI + "1;31ma" + CSI + "22mb",
     "ab|0+1 " + pal(9) + "/" + DF + "/1 1+1 " + pal(1) + "/" + DF + "/0"},
    {"background_codes", CSI + "41ma" + CSI + "104mb" + CSI + "49mc",
     "abc|0+1 " + DF + "/" + pal(1) + "/0 1+1 " + DF + "/" + pal(12) + "/0 2+1 " + DF + "/" + DF +
         "/0"},
    {"default_foreground_code", CSI + "32ma" + CSI + "39mb",
     "ab|0+1 " + pal(2) + "/" + DF + "/0 1+1 " + DF + "/" + DF + "/0"},
    {"truecolour_clamped_missing_is_zero", CSI + "38;2;300;;20mx", "x|0+1 FF0014/" + DF + "/0"},
    {"truecolour_background", CSI + "48;2;1;2;3mx", "x|0+1 " + DF + "/10203/0"},
    {"cube_first", CSI + "38;5;16mx", "x|0+1 0/" + DF + "/0"},
    {"cube_blue", CSI + "38;5;21mx", "x|0+1 FF/" + DF + "/0"},
    {"cube_red", CSI + "38;5;196mx", "x|0+1 FF0000/" + DF + "/0"},
    {"cube_middle", CSI + "38;5;110mx", "x|0+1 87AFD7/" + DF + "/0"},
    {"grey_first", CSI + "38;5;232mx", "x|0+1 80808/" + DF + "/0"},
    {"grey_last", CSI + "38;5;255mx", "x|0+1 EEEEEE/" + DF + "/0"},
    {"index_out_of_range_skipped_rest_applies", CSI + "38;5;300;1mx",
     "x|0+1 " + DF + "/" + DF + "/1"},
    {"bold_then_bare_38_abandons_rest", CSI + "1;38m" + CSI + "4mx", "x|0+1 " + DF + "/" + DF + "/5"},
    {"bad_selector_abandons_rest", CSI + "38;7;1mx", "x|0+1 " + DF + "/" + DF + "/0"},
    {"short_truecolour_abandons_rest", CSI + "1;38;2;1;2mx", "x|0+1 " + DF + "/" + DF + "/1"},
    {"colon_truecolour", CSI + "38:2:10:20:30mx", "x|0+1 A141E/" + DF + "/0"},
    {"colon_truecolour_with_colour_space", CSI + "38:2::10:20:30mx", "x|0+1 A141E/" + DF + "/0"},
    {"colon_indexed", CSI + "48:5:1mx", "x|0+1 " + DF + "/" + pal(1) + "/0"},
    {"colon_indexed_without_index_skipped", CSI + "38:5;1mx", "x|0+1 " + DF + "/" + DF + "/1"},
    {"colon_bad_selector_skips_group_only", CSI + "38:9:1;4mx", "x|0+1 " + DF + "/" + DF + "/4"},
    {"colon_short_truecolour_skipped", CSI + "38:2:1:2;3mx", "x|0+1 " + DF + "/" + DF + "/2"},
    {"underline_style_on_and_off", CSI + "4:3ma" + CSI + "4:0mb",
     "ab|0+1 " + DF + "/" + DF + "/4 1+1 " + DF + "/" + DF + "/0"},
    {"unknown_code_with_subparameters_ignored", CSI + "58:2:1:2:3;7mx",
     "x|0+1 " + DF + "/" + DF + "/8"},
    {"attributes_on", CSI + "1;2;3;4;5;7mx", "x|0+1 " + DF + "/" + DF + "/3F"},
    {"attributes_off", CSI + "1;2;3;4;5;7m" + CSI + "22;23;24;25;27mx",
     "x|0+1 " + DF + "/" + DF + "/0"},
    {"empty_sgr_resets", CSI + "1;31m" + CSI + "mx", "x|0+1 " + DF + "/" + DF + "/0"},
    {"missing_number_counts_as_reset", CSI + "1;31;;4mx", "x|0+1 " + DF + "/" + DF + "/4"},
    {"equal_neighbours_merge", CSI + "31ma" + CSI + "31mb", "ab|0+2 " + pal(1) + "/" + DF + "/0"},
    {"padding_cells_have_no_style", CSI + "41mab" + CSI + "5Gx",
     "ab  x|0+2 " + DF + "/" + pal(1) + "/0 2+2 " + DF + "/" + DF + "/0 4+1 " + DF + "/" + pal(1) +
         "/0"},
    {"run_offsets_are_bytes", "\xc3\xa9" + CSI + "1m\xc3\xa9",
     "\xc3\xa9\xc3\xa9|0+2 " + DF + "/" + DF + "/0 2+2 " + DF + "/" + DF + "/1"},
    {"overwrite_restyles_cell", "ab\r" + CSI + "7mX",
     "Xb|0+1 " + DF + "/" + DF + "/8 1+1 " + DF + "/" + DF + "/0"},
    {"style_survives_line_feed", CSI + "32ma\nb", "b|0+1 " + pal(2) + "/" + DF + "/0"},
    {"params_past_32_discarded", CSI + std::string(32, ';') + "1mx", "x|0+1 " + DF + "/" + DF + "/0"},
    {"thirty_second_param_applies", CSI + std::string(31, ';') + "1mx",
     "x|0+1 " + DF + "/" + DF + "/1"},
    {"huge_number_saturates", CSI + "999999999999;1mx", "x|0+1 " + DF + "/" + DF + "/1"},
    // a line erased from its start is written again with the style it began with
    {"erased_line_restarts_with_its_first_style", "ab" + CSI + "33mc\r" + CSI + "Kab",
     "ab|0+2 " + DF + "/" + DF + "/0"},
    {"erased_coloured_line_restarts_coloured", CSI + "32mab" + CSI + "0mc\r" + CSI + "Kab",
     "ab|0+2 " + pal(2) + "/" + DF + "/0"},
    {"style_set_before_erasing_an_empty_line_holds", CSI + "31m\r" + CSI + "Kx",
     "x|0+1 " + pal(1) + "/" + DF + "/0"},
    {"style_set_after_the_erase_holds", "ab\r" + CSI + "K" + CSI + "31mx", "x|0+1 " + pal(1) + "/" + DF + "/0"},
    {"erasing_part_of_a_line_keeps_the_style", "ab" + CSI + "33mc\r" + CSI + "Cx" + CSI + "Ky",
     "axy|0+1 " + DF + "/" + DF + "/0 1+2 " + pal(3) + "/" + DF + "/0"},
};

class StyleRows : public ::testing::TestWithParam<StyleRow> {};

TEST_P(StyleRows, GivesExpectedRuns) {
    Scrollback sb;
    feed(sb, GetParam().input);
    EXPECT_EQ(describe(sb.line(sb.line_count()), true), GetParam().line);
}

TEST_P(StyleRows, SplitAtEveryByteChangesNothing) { expect_splits_change_nothing(GetParam().input); }

INSTANTIATE_TEST_SUITE_P(Scrollback, StyleRows, ::testing::ValuesIn(STYLE_ROWS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Scrollback, StoredLinesKeepTheirRuns) {
    Scrollback sb;
    feed(sb, "plain " + CSI + "1;32mgreen" + CSI + "0m tail\n");
    ASSERT_EQ(sb.line_count(), 1u);
    EXPECT_EQ(describe(sb.line(0), true),
              "plain green tail|0+6 " + DF + "/" + DF + "/0 6+5 " + pal(10) + "/" + DF +
                  "/1 11+5 " + DF + "/" + DF + "/0");
    EXPECT_TRUE(sb.line(0).ascii);
    feed(sb, "caf\xc3\xa9\n");
    EXPECT_FALSE(sb.line(1).ascii);
}

TEST(Scrollback, BellsAreCountedAndTaken) {
    Scrollback sb;
    feed(sb, "a\x07" "b\x07\x07");
    EXPECT_EQ(lines_of(sb), std::vector<std::string>{"ab"});
    EXPECT_EQ(sb.take_bells(), 3u);
    EXPECT_EQ(sb.take_bells(), 0u);
    feed(sb, CSI + "1\x07");  // BEL cancels the sequence and still rings
    EXPECT_EQ(sb.take_bells(), 1u);
    feed(sb, ESC + "]title\x07");  // but only ends a string
    EXPECT_EQ(sb.take_bells(), 0u);
}

TEST(Scrollback, LineLimitDropsOldestAndCountsThem) {
    Scrollback sb(3);
    feed(sb, "first\nsecond\nthird\nfourth\nfifth\n");
    EXPECT_EQ(sb.line_count(), 3u);
    EXPECT_EQ(sb.dropped_count(), 2u);
    EXPECT_EQ(sb.line(0).text, "third");
    EXPECT_EQ(sb.end_line(), 5u);

    sb.set_line_limit(1);
    EXPECT_EQ(sb.line_count(), 1u);
    EXPECT_EQ(sb.dropped_count(), 4u);
    EXPECT_EQ(sb.line(0).text, "fifth");

    sb.set_line_limit(0);  // counts as 1
    EXPECT_EQ(sb.line_limit(), 1u);
    feed(sb, "sixth\n");
    EXPECT_EQ(sb.line(0).text, "sixth");
    EXPECT_EQ(sb.dropped_count(), 5u);
}

// The line limit alone let a flood of endless lines pile up without bound:
// the byte budget drops the oldest lines once they hold more memory.
TEST(Scrollback, ByteBudgetDropsOldestLinesPastIt) {
    Scrollback sb(100000);
    sb.set_byte_budget(size_t(8) << 20);
    const std::string endless(Scrollback::MAX_LINE_CELLS, 'x');
    for (int i = 0; i < 300; ++i)
        feed(sb, std::to_string(i % 10) + endless);  // each breaks after 65536 cells
    EXPECT_LE(sb.memory_used(), size_t(8) << 20);
    EXPECT_GT(sb.dropped_count(), 0u);
    EXPECT_EQ(sb.dropped_count() + sb.line_count(), sb.end_line());
    Line newest = sb.line(sb.line_count() - 1);
    EXPECT_EQ(newest.text.size(), Scrollback::MAX_LINE_CELLS);

    // Lowering the budget trims at once; a budget below one arena keeps none.
    sb.set_byte_budget(size_t(2) << 20);
    EXPECT_LE(sb.memory_used(), size_t(2) << 20);
    uint64_t end = sb.end_line();
    sb.set_byte_budget(0);
    EXPECT_EQ(sb.line_count(), 0u);
    EXPECT_EQ(sb.end_line(), end);
}

// An endless line takes the room its text and runs need, not a whole arena
// of worst-case room, so the budget holds many of them.
TEST(Scrollback, EndlessLinesArePackedTightly) {
    Scrollback sb(100000);
    const std::string endless(Scrollback::MAX_LINE_CELLS, 'y');
    for (int i = 0; i < 64; ++i)
        feed(sb, endless + "\n");
    EXPECT_EQ(sb.line_count(), 64u);
    EXPECT_LT(sb.memory_used(), size_t(64) * Scrollback::MAX_LINE_CELLS * 3 / 2);
    EXPECT_EQ(sb.line(0).text, endless);
    EXPECT_EQ(sb.line(63).text, endless);
}

// The default budget is far above what the default line limit needs for
// ordinary lines: 100,000 coloured 80-column lines are all kept.
TEST(Scrollback, DefaultBudgetKeepsTheLineLimitOfOrdinaryLines) {
    Scrollback sb;
    EXPECT_EQ(sb.byte_budget(), Scrollback::DEFAULT_BYTE_BUDGET);
    const std::string line = CSI + "1;32m" + std::string(30, 'a') + CSI + "0m" + std::string(50, 'b') + "\n";
    std::string chunk;
    for (int i = 0; i < 100; ++i)
        chunk += line;
    for (int i = 0; i < 1000; ++i)
        feed(sb, chunk);
    EXPECT_EQ(sb.line_count(), 100000u);
    EXPECT_EQ(sb.dropped_count(), 0u);
    EXPECT_LT(sb.memory_used() * 8, Scrollback::DEFAULT_BYTE_BUDGET);
}

TEST(Scrollback, ClearKeepsThePromptAndCountsDropped) {
    Scrollback sb;
    feed(sb, "one\ntwo\n" + CSI + "33mHP 100> ");
    sb.clear();
    EXPECT_EQ(sb.line_count(), 0u);
    EXPECT_EQ(sb.dropped_count(), 2u);
    EXPECT_EQ(describe(sb.line(0), true), "HP 100> |0+8 " + pal(3) + "/" + DF + "/0");
    feed(sb, "north\n");
    EXPECT_EQ(sb.line(0).text, "HP 100> north");
    EXPECT_EQ(sb.end_line(), 3u);
}

TEST(Scrollback, ClearKeepsAnUnfinishedSequence) {
    Scrollback sb;
    feed(sb, "a\n" + CSI + "3");
    sb.clear();
    feed(sb, "1mx");
    EXPECT_EQ(describe(sb.line(0), true), "x|0+1 " + pal(1) + "/" + DF + "/0");
}

TEST(Scrollback, TextJoinsLinesWithLineFeeds) {
    Scrollback sb;
    feed(sb, "one\ntwo\nthree\n");
    EXPECT_EQ(sb.text(0, UINT64_MAX), "one\ntwo\nthree\n");
    EXPECT_EQ(sb.text(1, 3), "two\nthree");
    EXPECT_EQ(sb.text(2, 2), "");
    EXPECT_EQ(sb.text(9, 20), "");
    feed(sb, "prompt>");
    EXPECT_EQ(sb.text(2, 100), "three\nprompt>");
}

TEST(Scrollback, PaletteKeepsOnlyLowBitsAndReferencesStayPut) {
    Scrollback sb;
    feed(sb, CSI + "31mx");
    Colour palette[16];
    for (int n = 0; n < 16; ++n)
        palette[n] = 0xAB000000u | (0x010101u * n);
    sb.set_palette(palette);
    EXPECT_EQ(sb.palette(2), 0x020202u);
    // Cells refer to the palette by entry, so a new theme recolours them.
    feed(sb, "y");
    EXPECT_EQ(describe(sb.line(0), true), "xy|0+2 " + pal(1) + "/" + DF + "/0");
}

// Hostile input stays bounded.
TEST(Scrollback, EndlessLineBreaksAfter65536Cells) {
    Scrollback sb;
    std::string input(65536 * 2 + 5, 'a');
    feed(sb, input);
    ASSERT_EQ(sb.line_count(), 2u);
    EXPECT_EQ(sb.line(0).text.size(), 65536u);
    EXPECT_EQ(sb.line(1).text.size(), 65536u);
    EXPECT_EQ(sb.line(2).text, "aaaaa");
}

TEST(Scrollback, EndlessMultibyteLineBreaksByCells) {
    Scrollback sb;
    std::string input;
    for (int i = 0; i < 65537; ++i)
        input += "\xf0\x9f\x98\x80";
    feed(sb, input);
    ASSERT_EQ(sb.line_count(), 1u);
    EXPECT_EQ(sb.line(0).text.size(), 65536u * 4);
    EXPECT_EQ(sb.line(0).run(0).length, 65536u * 4);
    EXPECT_EQ(sb.line(1).text, "\xf0\x9f\x98\x80");
}

TEST(Scrollback, MotionStaysWithin4096Columns) {
    Scrollback sb;
    feed(sb, CSI + "99999999999Cx");
    EXPECT_EQ(sb.line(0).text.size(), 4097u);
    EXPECT_EQ(sb.line(0).text.back(), 'x');

    Scrollback cha;
    feed(cha, CSI + "70000Gx");
    EXPECT_EQ(cha.line(0).text.size(), 4097u);

    Scrollback tabs;
    feed(tabs, std::string(1000, '\t') + "x");
    EXPECT_EQ(tabs.line(0).text.size(), 4097u);
    EXPECT_EQ(tabs.line(0).text.back(), 'x');

    // A tab past the limit (reached by writing) never moves backwards.
    Scrollback far;
    feed(far, std::string(5000, 'a') + "\tx");
    EXPECT_EQ(far.line(0).text.size(), 5001u);
}

// A jump to a far column pads the line with blanks; a flood of such short
// lines must cost the store about what their bytes do, not a column of
// text each, or 1.6 MB of them evicts the whole scrollback.
TEST(Scrollback, FarColumnJumpsStayCheap) {
    Scrollback sb;
    const std::string unit = CSI + "4096Gx\n";
    std::string chunk;
    while (chunk.size() < (size_t(1600) << 10))
        chunk += unit;
    feed(sb, chunk);
    size_t lines = chunk.size() / unit.size();
    EXPECT_EQ(sb.line_count(), std::min<size_t>(lines, 100000));
    EXPECT_EQ(sb.dropped_count(), lines - sb.line_count());  // only the line limit dropped any
    EXPECT_LT(sb.memory_used(), size_t(8) << 20);
    for (size_t i : {size_t(0), sb.line_count() - 1})
        EXPECT_EQ(describe(sb.line(i), true), std::string(4095, ' ') + "x|0+4096 " + DF + "/" + DF + "/0");
}

// Long stretches of blanks are stored packed and read back as they were:
// wherever they fall, whatever styles surround them, however many lines
// are read in turn.
TEST(Scrollback, PackedBlanksReadBackExactly) {
    struct Row {
        std::string input;
        std::string text;
    };
    const std::string blanks100(100, ' ');
    const std::vector<Row> rows = {
        {CSI + "101Gx", blanks100 + "x"},
        {"ab" + CSI + "200C" + CSI + "1mc", "ab" + std::string(200, ' ') + "c"},
        {CSI + "31m\xc3\xa9" + CSI + "0m" + CSI + "300`z" + CSI + "4096G", "\xc3\xa9" + std::string(298, ' ') + "z" + std::string(3795, ' ')},
        {std::string(40, '\t') + "t" + CSI + "500G" + CSI + "44m" + std::string(70, ' ') + CSI + "0m" + CSI + "700Gu",
         std::string(320, ' ') + "t" + std::string(178, ' ') + std::string(70, ' ') + std::string(130, ' ') + "u"},
        {"12345" + CSI + "80G" + "\r" + CSI + "10Cmid", "12345" + std::string(5, ' ') + "mid" + std::string(66, ' ')},
        {std::string(64, ' ') + "x", std::string(64, ' ') + "x"},
    };
    Scrollback packed;
    for (const Row &row : rows)
        feed(packed, row.input + CSI + "0m\n");  // each row starts unstyled
    ASSERT_EQ(packed.line_count(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The same input as the line being built, which is never packed.
        Scrollback live;
        feed(live, rows[i].input);
        EXPECT_EQ(describe(packed.line(i), true), describe(live.line(0), true)) << i;
        EXPECT_EQ(packed.line(i).text, rows[i].text) << i;
    }
    // Reading many packed lines in turn, and again, gives each its own text.
    for (int pass = 0; pass < 3; ++pass)
        for (size_t i = rows.size(); i-- > 0;)
            EXPECT_EQ(packed.line(i).text, rows[i].text) << i;
    EXPECT_EQ(packed.text(0, 2), rows[0].text + "\n" + rows[1].text);
}

TEST(Scrollback, OverlongParameterStringIsIgnoredAtItsFinalByte) {
    std::string zeros;
    for (int i = 0; i < 31; ++i)
        zeros += "0;";
    Scrollback fits;  // 64 parameter bytes are still read
    feed(fits, CSI + zeros + "31mx");
    EXPECT_EQ(describe(fits.line(0), true), "x|0+1 " + pal(1) + "/" + DF + "/0");
    Scrollback over;  // 65 are not, and the whole sequence is dropped
    feed(over, CSI + zeros + "1;1mx");
    EXPECT_EQ(describe(over.line(0), true), "x|0+1 " + DF + "/" + DF + "/0");
    Scrollback endless;  // nor does an endless one grow anything
    feed(endless, CSI + std::string(1 << 20, '1') + "mx");
    EXPECT_EQ(describe(endless.line(0), true), "x|0+1 " + DF + "/" + DF + "/0");
}

TEST(Scrollback, UnterminatedStringEndsAfter65536Bytes) {
    Scrollback sb;
    feed(sb, ESC + "]" + std::string(65536, 'a') + "xyz");
    EXPECT_EQ(sb.line(0).text, "yz");  // the 65537th byte ends the string and is dropped
    Scrollback nl;
    feed(nl, ESC + "]" + std::string(1000, 'a') + "\nmore");  // LF does not end it
    EXPECT_EQ(nl.line_count(), 0u);
    EXPECT_EQ(nl.line(0).text, "");
}

TEST(Scrollback, CurrentLineIsRecompiledOnlyWhenChanged) {
    Scrollback sb;
    feed(sb, "abc");
    Line first = sb.line(0);
    Line again = sb.line(0);
    EXPECT_EQ(first.text.data(), again.text.data());
    feed(sb, "\rX");
    EXPECT_EQ(sb.line(0).text, "Xbc");
}

TEST(Scrollback, ManyLinesAcrossArenasSurviveTrimming) {
    Scrollback sb(50000);
    std::string chunk;
    for (int i = 0; i < 120000; ++i) {
        chunk = "line " + std::to_string(i) + " " + std::string(i % 50, 'x') + CSI + "1mB" + CSI +
                "0m\n";
        feed(sb, chunk);
    }
    EXPECT_EQ(sb.line_count(), 50000u);
    EXPECT_EQ(sb.dropped_count(), 70000u);
    for (size_t i : {size_t(0), size_t(1234), size_t(49999)}) {
        uint64_t n = sb.dropped_count() + i;
        Line l = sb.line(i);
        EXPECT_EQ(l.text, "line " + std::to_string(n) + " " + std::string(n % 50, 'x') + "B");
        ASSERT_EQ(l.run_count, 2u);
        EXPECT_EQ(l.run(1).attr, ATTR_BOLD);
    }
    // Old arenas are given back rather than kept for dropped lines.
    EXPECT_LT(sb.memory_used(), size_t(16) << 20);
}

}  // namespace
