#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/base/dynstr.h"
#include "core/base/nametable.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/literal.h"
#include "core/text/text.h"

namespace {

std::string unescaped(std::string s)
{
    int n = unescape(&s[0], (int)s.size());
    return s.substr(0, (size_t)n);
}

std::string escaped(const std::string &s)
{
    DynStr d = escape_for_save(nullptr, s.data(), (int)s.size(), false);
    std::string out(d ? d : "", (size_t)dynstr_len(d));
    dynstr_free(d);
    return out;
}

TEST(Unescape, RemovesOneLevel)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"a\\;b", "a;b"},   {"\\\\x", "\\x"},     {"\\101", "A"},     {"\\`", "\\"},
        {"\\", ""},         {"plain", "plain"},   {"\\\\101", "\\101"}, {"\\12", "12"},
        {"a\\\\\\;", "a\\\\;"}, {"\\777", "\xff"},  {"x\\", "x"},
    };
    for (auto &c : cases)
        EXPECT_EQ(unescaped(c.in), c.out) << c.in;
}

TEST(EscapeForSave, EscapesWhatTheFileReaderWouldEat)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"a=b", "a\\=b"},
        {"x\\", "x\\`"},
        {std::string("\x07", 1), "\\007"},
        {"{}();\"=", "\\{\\}\\(\\)\\;\\\"\\="},
        {"a\\b", "a\\\\b"},
        {"a\\`b", "a\\``b"},
        {"`", "`"},
        {"\xe9", "\\351"},
        {"x\\=y", "x\\\\=y"},
        {"a\\;b", "a\\\\;b"},
        {"a\\\"b", "a\\\\\"b"},
        {"\\\n", "\\134\\012"},
        {"a\\\\\x1b", "a\\134\\134\\033"},
    };
    for (auto &c : cases)
        EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(EscapeForSave, RoundTripsThroughUnescape)
{
    const char *texts[] = {"say hi;there", "a\\", "a\\\\b", "x\\`y", "tab\there", "{block}", "\\101", "end\\\\"};
    for (const char *t : texts)
        EXPECT_EQ(unescaped(escaped(t)), t) << t;
}

// Texts drawn from every byte the escaping treats specially come back
// through unescape as they were.
TEST(EscapeForSave, RandomTextsRoundTrip)
{
    const std::string special = std::string("\\`{}();\"=^%&$@# a7\x01\x7f\x80\xff\t\r\n\x1b", 26);
    std::mt19937 rng(12);
    for (int round = 0; round < 20000; round++) {
        std::string t;
        int n = (int)(rng() % 12);
        for (int i = 0; i < n; i++)
            t += rng() % 4 ? special[rng() % special.size()] : (char)(1 + rng() % 255);
        EXPECT_EQ(unescaped(escaped(t)), t) << escaped(t);
    }
}

TEST(EscapeForSave, AppendsWhenAsked)
{
    DynStr d = dynstr_copy_text(nullptr, "#alias ");
    d = escape_for_save(d, "x=y", 3, true);
    EXPECT_STREQ(d, "#alias x\\=y");
    char plain[64];
    EXPECT_EQ(escape_for_save_into(plain, "a;b"), 4);
    EXPECT_STREQ(plain, "a\\;b");
    dynstr_free(d);
}

// An error code left over from an earlier failure must not make a failed
// growth look like a success (the escaped text would go past the end).
TEST(EscapeForSave, FailsCleanlyWhenAnErrorIsAlreadySet)
{
    int saved_limit = dynstr_limit;
    dynstr_limit = 100;
    DynStr d = dynstr_copy_text(nullptr, std::string(60, 'a').c_str());
    core_error = ERR_TOO_LONG;
    d = escape_for_save(d, std::string(50, ';').c_str(), 50, true);
    EXPECT_EQ(core_error, ERR_TOO_LONG);
    EXPECT_EQ(dynstr_len(d), 60);
    EXPECT_LE(dynstr_len(d), dynstr_capacity(d));
    dynstr_free(d);
    core_error = 0;
    dynstr_limit = saved_limit;
}

TEST(QuoteForExpression, MakesAStringLiteral)
{
    EXPECT_STREQ(quote_for_expression("(hp)"), "(\"(hp)\")");
    EXPECT_STREQ(quote_for_expression("say \"hi\""), "(\"say \\\"hi\\\"\")");
    EXPECT_STREQ(quote_for_expression("a\\b"), "(\"a\\\\b\")");
    const char *first = quote_for_expression("one");
    const char *second = quote_for_expression("two");
    EXPECT_STREQ(first, "(\"one\")");  // still valid after one more call
    EXPECT_STREQ(second, "(\"two\")");
    std::string huge(9000, 'x');
    EXPECT_EQ(strlen(quote_for_expression(huge.c_str())), 8199u);
}

TEST(VisibleLength, CountsPrintingColumns)
{
    screen_columns = 80;
    EXPECT_EQ(visible_length("hello"), 5);
    EXPECT_EQ(visible_length("\033[1;31mred\033[0m"), 3);
    EXPECT_EQ(visible_length("a\033(b"), 2);
    EXPECT_EQ(visible_length("ab\x01\x02"), 2);
    EXPECT_EQ(visible_length("abc\rde"), 2);
}

TEST(Scanning, FirstUnnestedHonoursNesting)
{
    struct {
        const char *text;
        char c;
        int at;
    } cases[] = {
        {"look;north", ';', 4},
        {"say a\\;b;x", ';', 8},
        {"{a;b};c", ';', 5},
        {"#if (a;b) x;y", ';', 11},
        {"say \"a;b\";c", ';', 9},
        {"no semicolon", ';', 12},
        {"\\\\;x", ';', 4},
        {"``;x", ';', 2},
    };
    for (auto &c : cases)
        EXPECT_EQ(first_unnested(c.text, c.c) - c.text, c.at) << c.text;
}

TEST(Scanning, FirstUnescapedSkipsEscapedOnes)
{
    const char *t = "a\\=b=c";
    EXPECT_EQ(first_unescaped(t, '=') - t, 4);
    EXPECT_EQ(first_unescaped("=x", '=') - "=x", 0);
    const char *u = "ab\\c";
    EXPECT_EQ(first_unescaped(u, '\\') - u, 2);
}

TEST(Scanning, SplitFirstWordUsesTheDelimiterSet)
{
    char word[64];
    delim_mode = DELIM_NORMAL;
    const char *rest = split_first_word(word, sizeof word, "  kill orc");
    EXPECT_STREQ(word, "kill");
    EXPECT_STREQ(rest, "orc");
    rest = split_first_word(word, sizeof word, "look;north");
    EXPECT_STREQ(word, "look");
    EXPECT_STREQ(rest, ";north");
    rest = split_first_word(word, 3, "abcdef");
    EXPECT_STREQ(word, "ab");
    EXPECT_STREQ(rest, "");
    delim_mode = DELIM_PROGRAM;
    rest = split_first_word(word, sizeof word, "a=b");
    EXPECT_STREQ(word, "a");
    EXPECT_STREQ(rest, "b");
    delim_mode = DELIM_NORMAL;
}

TEST(Scanning, NextInstructionPairsIfWithElse)
{
    struct {
        const char *text;
        const char *rest;
    } cases[] = {
        {"look;north", "north"},
        {"  ", ""},
        {"#if (1) a; #else b; c", " c"},
        {"#if (1) a; c", " c"},
        {"#if (1) #if (2) x; #else y; z", " z"},
        {"#if (1) {a;b}; #else {c;d}; e", " e"},
        {"{a;b};c", "c"},
    };
    for (auto &c : cases) {
        const char *next = next_instruction(c.text);
        ASSERT_NE(next, nullptr) << c.text;
        EXPECT_STREQ(next, c.rest) << c.text;
    }
}

TEST(NameHash, MatchesTheKnownBuckets)
{
    EXPECT_EQ(name_hash(""), 0);
    EXPECT_EQ(name_hash("a"), 97);
    EXPECT_EQ(name_hash("ab"), 41);
    for (const char *n : {"x", "longer_name", "\xff\xfe", "abcdefghijklmnop"}) {
        int h = name_hash(n);
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 128);
    }
}

struct Node {
    int value;
    Node *next;
};

TEST(ListReverse, ReversesAndRestores)
{
    Node c{3, nullptr}, b{2, &c}, a{1, &b};
    Node *r = list_reverse(&a);
    EXPECT_EQ(r->value, 3);
    EXPECT_EQ(r->next->value, 2);
    EXPECT_EQ(r->next->next->value, 1);
    Node *back = list_reverse(r);
    EXPECT_EQ(back, &a);
    EXPECT_EQ(list_reverse<Node>(nullptr), nullptr);
}

}  // namespace

// Captured text put in right after a backslash of the player's: the readers
// must still see one region (a ';' in it splits nothing), and unescaping
// gives the backslash and the captured bytes back.
TEST(LiteralAppend, ARegionAfterABackslashStaysARegion)
{
    for (const char *before : {"say \\", "say \\\\", "say \\\\\\"}) {
        DynStr s = dynstr_copy_text(nullptr, before);
        s = literal_append(s, "a;b", 3);
        s = dynstr_append_text(s, ";next");
        const char *split = first_unnested(s, ';');
        EXPECT_STREQ(split, ";next") << before;
        std::string run(before + 4);
        dynstr_free(s);
        DynStr u = dynstr_copy_text(nullptr, before);
        u = literal_append(u, "a;b", 3);
        bool had = false;
        dynstr_truncate(u, literal_unescape(u, dynstr_len(u), &had));
        EXPECT_TRUE(had) << before;
        EXPECT_EQ(std::string(u, dynstr_len(u)), "say " + run + "a;b") << before;
        dynstr_free(u);
    }
}

// An opening byte without its closing one holds captured text to the end,
// for every reader: stripping takes it out and flags the rest, unescaping
// leaves the rest unescaped and reports the region, the scanners skip to
// the end, and the save writes it closed.
TEST(LiteralUnclosed, EveryReaderTakesTheRestForCapturedText)
{
    struct Case {
        std::string text, stripped, inside;  // inside: 1 for bytes from a region
    } cases[] = {
        {"a\001b;c", "ab;c", "0111"},
        {"\001", "", ""},
        {"a\001b\003", "ab\003", "011"},         // an escape with nothing after it is a byte
        {"a\001b\003\002c", "ab\002c", "0111"},  // an escaped closing byte closes nothing
        {"\001x\002y\001z", "xyz", "101"},       // a closed region, then an unclosed one
        {"a\002b\003c", "a\002b\003c", "00000"},  // stray bytes outside a region are bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        std::vector<char> flags(s.size() + 1);
        bool *inside = reinterpret_cast<bool *>(flags.data());
        int n = literal_strip(&s[0], (int)s.size(), inside);
        EXPECT_EQ(s.substr(0, (size_t)n), c.stripped);
        std::string got;
        for (int i = 0; i < n; i++)
            got += inside[i] ? '1' : '0';
        EXPECT_EQ(got, c.inside);
        // unescaping: the same bytes, the backslashes inside left alone
        std::string u = c.text + "";
        bool had = false;
        DynStr d = dynstr_copy_bytes(nullptr, u.data(), (int)u.size());
        int m = literal_unescape(d, dynstr_len(d), &had);
        EXPECT_EQ(std::string(d, (size_t)m), c.stripped);
        EXPECT_EQ(had, c.text.find('\001') != std::string::npos);
        dynstr_free(d);
    }
    // a backslash or a semicolon after the opening byte is captured
    DynStr d = dynstr_copy_text(nullptr, "say \\; \001x\\;y");
    bool had = false;
    int m = literal_unescape(d, dynstr_len(d), &had);
    EXPECT_EQ(std::string(d, (size_t)m), "say ; x\\;y");
    dynstr_free(d);
    EXPECT_STREQ(first_unnested("a\001;b", ';'), "");
    // saved, the region is closed before what the file holds after it
    DynStr saved = escape_keeping_regions(nullptr, "a;\001b\002c", 6);
    saved = escape_keeping_regions(saved, "\001d", 2);
    EXPECT_EQ(std::string(saved, (size_t)dynstr_len(saved)), "a\\;\001b\002c\001d\002");
    dynstr_free(saved);
}
