// The escape-sequence parser on its own, as rows of data: input bytes and
// the reports they must give, where those show what the lines built from
// them hide (parameter defaults and caps past the line's limits, what is
// dropped without a report, where a text run ends). Every row is also fed
// one byte at a time, which may split text runs but change nothing else.
#include "ui/ansi_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The reports as "kind:value" words joined by spaces; adjacent text runs
// are kept apart with `join_text` off and joined with it on.
struct Recorder {
    std::vector<std::string> events;
    bool join_text = false;
    bool in_text = false;

    void add(const std::string &event) {
        in_text = false;
        events.push_back(event);
    }
    std::string joined() const {
        std::string out;
        for (const std::string &e : events)
            out += (out.empty() ? "" : " ") + e;
        return out;
    }
};

Recorder &rec(void *user) { return *static_cast<Recorder *>(user); }

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

const AnsiCallbacks kRecording = {
    [](void *user, const uint8_t *bytes, size_t length) {
        Recorder &r = rec(user);
        std::string text(reinterpret_cast<const char *>(bytes), length);
        if (r.join_text && r.in_text)
            r.events.back() += text;
        else
            r.add("text:" + text);
        r.in_text = true;
    },
    [](void *user, uint32_t cp) { rec(user).add("char:" + hex(cp)); },
    [](void *user, uint8_t byte) { rec(user).add("control:" + hex(byte)); },
    [](void *user, uint64_t count) { rec(user).add("forward:" + std::to_string(count)); },
    [](void *user, uint64_t count) { rec(user).add("back:" + std::to_string(count)); },
    [](void *user, uint64_t column) { rec(user).add("column:" + std::to_string(column)); },
    [](void *user, int mode) { rec(user).add("erase:" + std::to_string(mode)); },
    [](void *user, Colour fg, Colour bg, uint8_t attr) {
        rec(user).add("style:" + hex(fg) + "/" + hex(bg) + "/" + hex(attr));
    },
};

// The reports for `input` fed whole or a byte at a time; `join_text` joins
// adjacent text runs.
std::string reports(const std::string &input, bool byte_at_a_time = false, bool join_text = false) {
    Recorder r;
    r.join_text = join_text;
    AnsiParser parser(kRecording, &r);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(input.data());
    if (byte_at_a_time)
        for (size_t i = 0; i < input.size(); ++i)
            parser.feed(p + i, 1);
    else
        parser.feed(p, input.size());
    return r.joined();
}

struct Row {
    const char *name;
    std::string input;
    std::string reports;
};

const std::string DEFAULT_STYLE = "style:FF000000/FF000000/0";

const std::vector<Row> ROWS = {
    {"text_is_one_run_up_to_a_sequence", "ab\x1b[1mcd", "text:ab style:FF000000/FF000000/1 text:cd"},
    {"only_five_controls_are_reported", "\x01\x07\x08\x09\x0b\x0c\x0a\x0d\x7f",
     "control:7 control:8 control:9 control:A control:D"},
    {"a_control_inside_a_sequence_cancels_it_and_acts", "\x1b[12\nx", "control:A text:x"},
    {"motion_counts_default_to_one", "\x1b[C\x1b[0C\x1b[D\x1b[0D", "forward:1 forward:1 back:1 back:1"},
    {"columns_count_from_zero", "\x1b[G\x1b[1G\x1b[5G\x1b[7`", "column:0 column:0 column:4 column:6"},
    {"huge_parameters_stop_at_the_cap", "\x1b[99999999C\x1b[99999999G", "forward:65535 column:65534"},
    {"erase_modes_are_passed_on_as_given", "\x1b[K\x1b[0K\x1b[1K\x1b[2K\x1b[3K", "erase:0 erase:0 erase:1 erase:2 erase:3"},
    {"private_and_intermediate_sequences_give_nothing", "\x1b[?25h\x1b[>1K\x1b[1 q\x1b[1$Kx", "text:x"},
    {"screen_sequences_give_nothing", "\x1b[2J\x1b[5;5H\x1b[A\x1b[6nx", "text:x"},
    {"strings_are_swallowed_with_their_bell", "\x1b]0;title\x07" "a\x1bPdata\x1b\\b", "text:a text:b"},
    {"two_byte_escapes_give_nothing", "\x1b" "7\x1b=\x1b(Bx", "text:x"},
    {"a_cut_short_character_is_a_replacement_then_the_byte",
     "\xc3" "A\xe2\x82\x1b[C", "char:FFFD char:41 char:FFFD forward:1"},
    {"overlongs_and_surrogates_are_replaced", "\xc0\xaf\xed\xa0\x80",
     "char:FFFD char:FFFD char:FFFD char:FFFD char:FFFD"},
    {"characters_past_ascii_come_one_at_a_time", "\xc3\xa9\xf0\x9f\x98\x80", "char:E9 char:1F600"},
    {"bold_brightens_a_basic_colour_only", "\x1b[1;31m\x1b[38;5;1m",
     "style:FE000009/FF000000/1 style:FE000001/FF000000/1"},
    {"an_sgr_cut_short_still_reports_the_style", "\x1b[4;38;5m", "style:FF000000/FF000000/4"},
    {"sgr_keeps_32_parameters", "\x1b[" + std::string(31, ';') + "1m", "style:FF000000/FF000000/1"},
    {"sgr_drops_parameters_past_32", "\x1b[" + std::string(32, ';') + "1m", DEFAULT_STYLE},
};

class ParserRows : public ::testing::TestWithParam<Row> {};

TEST_P(ParserRows, GiveExpectedReports) { EXPECT_EQ(reports(GetParam().input), GetParam().reports); }

TEST_P(ParserRows, ByteAtATimeChangesNothingButTextRuns) {
    EXPECT_EQ(reports(GetParam().input, true, true), reports(GetParam().input, false, true));
}

INSTANTIATE_TEST_SUITE_P(Parser, ParserRows, ::testing::ValuesIn(ROWS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AnsiParser, StylePutBackIsKeptButNotReported) {
    Recorder r;
    AnsiParser parser(kRecording, &r);
    parser.feed(reinterpret_cast<const uint8_t *>("\x1b[31m"), 5);
    AnsiStyle red = parser.style();
    EXPECT_EQ(red.basic_fg, 1);
    parser.feed(reinterpret_cast<const uint8_t *>("\x1b[0m"), 4);
    r.events.clear();
    parser.set_style(red);
    EXPECT_TRUE(r.events.empty());
    parser.feed(reinterpret_cast<const uint8_t *>("\x1b[1m"), 4);  // bold on the red put back
    EXPECT_EQ(r.joined(), "style:FE000009/FF000000/1");
}

}  // namespace
