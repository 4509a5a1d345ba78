// The pattern languages: text patterns with &n/$n wildcards, mark patterns
// with bare wildcards, the literal index, and a bounded fuzz of every
// definition command that takes a pattern.
#include "lang_fixture.h"

#include <random>

#include "core/patterns/patterns.h"
#include "core/lang/variables.h"

namespace {

// caps[0] holds the whole line, and slots 1 and up hold the numbered wildcards; all stay empty
// when nothing matched.
struct Match {
    bool matched;
    std::string caps[CAPTURE_COUNT];
};

// Prepares, matches and frees one pattern. Preparing must return 0, and each capture is copied out
// of the line as a start and a length.
Match match(const char *pattern, const char *line)
{
    TextPattern tp;
    Match m{};
    EXPECT_EQ(text_pattern_prepare(&tp, pattern), 0);
    Capture caps[CAPTURE_COUNT];
    int n = (int)strlen(line);
    m.matched = text_pattern_match(&tp, line, n, caps) != 0;
    // Captures are read only after a match, since their offsets are not used otherwise.
    if (m.matched)
        for (int i = 0; i < CAPTURE_COUNT; i++)
            m.caps[i].assign(line + caps[i].start, (size_t)caps[i].length);
    text_pattern_free(&tp);
    return m;
}

using Patterns = LangTest;

// & takes any text and $ takes one word, ^ anchors at the line start, and the first occurrence of
// the following literal ends a wildcard without backtracking. $0 and $12 do not match "ab" here.
// Backslashes quote the next character, and \101 is the octal form of 'A'. With "&1&2 x" on "ab
// x", &1 stays empty and &2 takes "ab".
TEST_F(Patterns, TextPatternTable)
{
    struct {
        const char *pattern;
        const char *line;
        bool matched;
        const char *one;
        const char *two;
    } cases[] = {
        {"&1 tells you '&2'", "Bob tells you 'hi'", true, "Bob", "hi"},
        {"$1 arrives", "The orc arrives", true, "orc", ""},
        {"^$1 arrives", "The orc arrives", false, "", ""},
        {"^The $1 arrives", "The orc arrives", true, "orc", ""},
        {"^You", "You see", true, "", ""},
        {"^You", "I see You", false, "", ""},
        {"$1 hits $2", "orc hits you hard", true, "orc", "you"},
        {"foo $1 bar", "foo a b bar", false, "", ""},
        // leftmost, no backtracking: the first " end" decides
        {"foo $1 end", "foo x y end foo z end", false, "", ""},
        {"x&1y&2z", "x1y2z", true, "1", "2"},
        {"x&2y&1z", "xAyBz", true, "B", "A"},
        {"a$0b", "ab", false, "", ""},
        {"a$12b", "ab", false, "", ""},
        {"hello", "say hello there", true, "", ""},
        {"\\$1 costs", "$1 costs 5", true, "", ""},
        {"a \\& b", "a & b", true, "", ""},
        {"&1", "", true, "", ""},
        {"^", "anything", true, "", ""},
        {"say &1", "say ", true, "", ""},
        {"&1&2 x", "ab x", true, "", "ab"},
        {"\\101BC", "ABC", true, "", ""},
        {"$1", "one two", true, "one", ""},
    };
    for (auto &c : cases) {
        Match m = match(c.pattern, c.line);
        EXPECT_EQ(m.matched, c.matched) << c.pattern << " / " << c.line;
        // Captures are compared only when both sides agree on the match, so one wrong result gives
        // a single failure.
        if (m.matched && c.matched) {
            // Slot 0 is the whole line even when the pattern matched only part of it.
            EXPECT_EQ(m.caps[0], c.line) << c.pattern;
            EXPECT_EQ(m.caps[1], c.one) << c.pattern << " / " << c.line;
            EXPECT_EQ(m.caps[2], c.two) << c.pattern << " / " << c.line;
        }
    }
}

// By default parentheses belong to a word. DELIM_PROGRAM makes them delimiters, so "(orc)" is no
// longer one word, and "orc(3)" yields "orc". delim_mode is global and is restored at the end.
TEST_F(Patterns, WordWildcardsFollowTheDelimiterSet)
{
    EXPECT_EQ(match("$1 arrives", "(orc) arrives").caps[1], "(orc)");
    delim_mode = DELIM_PROGRAM;
    EXPECT_EQ(match("$1 arrives", "(orc) arrives").caps[1], "");
    EXPECT_FALSE(match("^$1 arrives", "(orc) arrives").matched);
    EXPECT_EQ(match("hit $1", "hit orc(3)").caps[1], "orc");
    delim_mode = DELIM_NORMAL;
}

TEST_F(Patterns, BraceFormsAreSubstitutedForEveryLine)
{
    *numvar_text(-1) = dynstr_copy_text(*numvar_text(-1), "orc");
    // ${-1} reads numbered variable -1, so the same pattern text follows the variable's value.
    EXPECT_TRUE(match("${-1} arrives", "the orc arrives").matched);
    EXPECT_FALSE(match("${-1} arrives", "the elf arrives").matched);
    *numvar_text(-1) = dynstr_copy_text(*numvar_text(-1), "elf");
    run("#act e: ${-1} &1 = x");
    // The action was defined while the variable held "elf". Changing it to "dwarf" stops the
    // match, so the brace form is worked out for each line and not when the action is defined. 12
    // is the length of "an elf waves".
    EXPECT_NE(action_match(LIST_ACTIONS, "an elf waves", 12), nullptr);
    *numvar_text(-1) = dynstr_copy_text(*numvar_text(-1), "dwarf");
    EXPECT_EQ(action_match(LIST_ACTIONS, "an elf waves", 12), nullptr);
    // The variable is freed and nulled so later tests find it unset.
    dynstr_free(*numvar_text(-1));
    *numvar_text(-1) = nullptr;
}

// A brace form giving captured text many kilobytes long: the pattern
// quotes every byte of it and matches exactly that text.
TEST_F(Patterns, LongCapturedTextInABraceFormIsMatchedWhole)
{
    // 5000 copies of a 3-byte piece give 15000 bytes, which the brace form in the pattern
    // reproduces.
    std::string piece = "a&\t";
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += piece;
    const char *pattern = "^#{\"\001a&\t\002\"*5000}&1";
    Match m = match(pattern, (text + " x").c_str());
    // The anchored brace text takes the first 15000 bytes, and &1 takes the remaining " x".
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.caps[1], " x");
    // The match is exact at both ends: the whole text matches with &1 empty, and dropping its
    // first or last byte makes it fail.
    EXPECT_TRUE(match(pattern, text.c_str()).matched);
    EXPECT_FALSE(match(pattern, text.substr(1).c_str()).matched);
    EXPECT_FALSE(match(pattern, text.substr(0, text.size() - 1).c_str()).matched);
}

// Found by fuzz/patterns: a brace form repeating captured text near the
// length limit, worked out again for every line, was quoted a byte at a
// time into a string that grew by small steps (seconds under the
// sanitizer). Quoted, it no longer fits under the limit: the pattern says
// so and matches nothing rather than matching what was cut short.
TEST_F(Patterns, ABraceFormQuotedPastTheLimitMatchesNothing)
{
    // The string limit is lowered to 65536 for this test and restored at the end, and info
    // messages are turned off.
    int saved_limit = dynstr_limit;
    dynstr_limit = 65536;
    options[OPT_INFO] = 0;
    const char *pattern =
        "mm#\xcf\xdf\xffU\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xfe#{$H+=*@3}9Oa\xfe\xfe\xfe"
        "\xfe\xfe\xfe\xfe\x08\xff\xff\xff\xff\xff\xff\xff\xff$\xf4\x9aX\xc0\xb3#{\x01"
        "at\x09\xb3#{\x01"
        "16\xb3\x02*4444}\x5c #{$H+=*@2}1O\xfc";
    const char *lines[] = {"})!;}-", "\x1c   $[:}", "", "$", "}$"};
    TextPattern tp;
    // Preparing succeeds. The limit is hit only when the brace forms are worked out for a line.
    ASSERT_EQ(text_pattern_prepare(&tp, pattern), 0);
    for (const char *line : lines) {
        // core_error is cleared for each line, so every ERR_TOO_LONG and every printed error line
        // comes from that line's match.
        core_error = 0;
        Capture caps[CAPTURE_COUNT];
        EXPECT_FALSE(text_pattern_match(&tp, line, (int)strlen(line), caps)) << line;
        EXPECT_EQ(core_error, ERR_TOO_LONG) << line;
        EXPECT_EQ(CoreHarness::take_output(), "#error: text/string longer than limit, discarded.\n") << line;
    }
    text_pattern_free(&tp);
    core_error = 0;
    dynstr_limit = saved_limit;
}

// Mark patterns use bare & and $. The region found is start inclusive and end exclusive: "foo&bar"
// in "xx foo 1 bar yy" gives 3 at the 'f' and 12 just past the 'r'. A search from offset 1 cannot
// satisfy ^, and $ cannot span the space in "x1 y".
TEST_F(Patterns, MarkPatternRegions)
{
    struct {
        const char *pattern;
        const char *line;
        int from;
        int start, end;  // -1: no match
    } cases[] = {
        {"foo&bar", "xx foo 1 bar yy", 0, 3, 12},
        {"$ hits", "The orc hits you", 0, 4, 12},
        {"say &", "I say hello", 0, 2, 11},
        {"& end", "a b end c", 0, 0, 7},
        {"& end", "a b end c", 2, 2, 7},
        {"^ab$", "ab cd", 0, 0, 5},
        {"^ab$", "ab cd", 1, -1, -1},
        {"x$y", "x1 y", 0, -1, -1},
        {"a1$", "a1 zz", 0, 0, 5},
    };
    for (auto &c : cases) {
        TextPattern tp;
        ASSERT_EQ(mark_pattern_prepare(&tp, c.pattern), 0);
        int start = -1, end = -1;
        int found = mark_pattern_search(&tp, c.line, (int)strlen(c.line), c.from, &start, &end);
        if (c.start < 0) {
            EXPECT_FALSE(found) << c.pattern << " / " << c.line;
        } else {
            EXPECT_TRUE(found) << c.pattern << " / " << c.line;
            EXPECT_EQ(start, c.start) << c.pattern << " / " << c.line;
            EXPECT_EQ(end, c.end) << c.pattern << " / " << c.line;
        }
        text_pattern_free(&tp);
    }
}

// "she" is added twice, as keys 1 and 5, and each is reported on its own. Overlapping keys are all
// found: "ushers" yields he, she, hers and both she entries.
TEST(LiteralIndex, FindsEveryKeyOccurringInTheText)
{
    LiteralIndex *index = literal_index_new();
    const char *keys[] = {"he", "she", "his", "hers", "orc", "she"};
    for (int i = 0; i < 6; i++)
        literal_index_add(index, keys[i], (int)strlen(keys[i]), i);
    literal_index_build(index);
    int *out = nullptr;
    int capacity = 0;
    auto search = [&](const char *text) {
        // out and capacity are a buffer the search may grow. The caller owns it and frees it with
        // free() at the end.
        int n = literal_index_search(index, text, (int)strlen(text), &out, &capacity);
        std::vector<int> found(out, out + n);
        // The test sorts the results because it does not depend on the order the search reports
        // them in.
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(search("ushers"), (std::vector<int>{0, 1, 3, 5}));
    EXPECT_EQ(search("the orcs"), (std::vector<int>{0, 4}));
    EXPECT_EQ(search("nothing"), (std::vector<int>{}));
    EXPECT_EQ(search("hishe"), (std::vector<int>{0, 1, 2, 5}));
    free(out);
    literal_index_free(index);
}

// Random pattern texts made of the characters that mean something to the
// parsers, defined through every command that takes a pattern and tried on
// random lines. Nothing may crash, hang or leak (run under the sanitizers).
TEST_F(Patterns, FuzzedPatternsNeverCrash)
{
    // A fixed seed makes every round the same on each run.
    std::mt19937 rng(20260215);
    // One is subtracted from sizeof alphabet so the terminating NUL is never picked.
    const char alphabet[] = "ab &$^\\{}()/%=;@#[]*+?.:|-019\"'\t";
    const char *templates[] = {"#act f%d: %s = #group q on", "#gag g%d: %s", "#action >a%d %s=x",
                               "#action %%r%d %s=x", "#prompt >p%d %s=#isprompt", "#mark %s=red",
                               "#sub %s = y", "#act %s", "#mark %s", "#sub %s", "#alias %s"};
    // Patterns are at most 23 bytes and texts at most 29 bytes plus a line feed, so they fit these
    // buffers.
    char pattern[40], line[256], text[80];
    options[OPT_INFO] = 0;
    for (int round = 0; round < 3000; round++) {
        int n = (int)(rng() % 24);
        for (int i = 0; i < n; i++)
            pattern[i] = alphabet[rng() % (sizeof alphabet - 1)];
        pattern[n] = 0;
        const char *form = templates[rng() % (sizeof templates / sizeof templates[0])];
        // Templates with a %d get round % 50 as the name suffix, so definition names repeat every
        // 50 rounds. %% in a template prints a single %.
        if (strstr(form, "%d"))
            snprintf(line, sizeof line, form, round % 50, pattern);
        else
            snprintf(line, sizeof line, form, pattern);
        core_error = 0;
        core_run_command(line);
        int m = (int)(rng() % 30);
        for (int i = 0; i < m; i++)
            text[i] = alphabet[rng() % (sizeof alphabet - 1)];
        // The line feed is always written, but the length given includes it only half the time, so
        // both complete and unfinished lines are fed in.
        text[m] = '\n';
        core_error = 0;
        receive_text(nullptr, text, m + (rng() % 2));
        // Captured parameters and printed text are cleared after each round so they do not build
        // up.
        params_clear_all();
        CoreHarness::take_output();
        // Every 500 rounds the harness is reset to drop the definitions collected so far. OPT_INFO
        // is turned off again after the reset.
        if (round % 500 == 499) {
            CoreHarness::reset();
            options[OPT_INFO] = 0;
        }
    }
    core_error = 0;
    // a few bytes never seen in patterns, straight into the matchers
    for (int round = 0; round < 500; round++) {
        int n = (int)(rng() % 16);
        // The bytes run from 1 to 255 and never include NUL, so the string ends at n. The same
        // bytes serve as the pattern, the subject and the attribute text.
        for (int i = 0; i < n; i++)
            pattern[i] = (char)(1 + rng() % 255);
        pattern[n] = 0;
        TextPattern tp;
        text_pattern_prepare(&tp, pattern);
        Capture caps[CAPTURE_COUNT];
        // Return values are ignored here; the round only has to finish without a crash, a hang or
        // a leak.
        text_pattern_match(&tp, pattern, n, caps);
        text_pattern_free(&tp);
        mark_pattern_prepare(&tp, pattern);
        int s, e;
        mark_pattern_search(&tp, pattern, n, 0, &s, &e);
        text_pattern_free(&tp);
        attr_parse(pattern);
    }
    CoreHarness::take_output();
    core_error = 0;
}

}  // namespace
