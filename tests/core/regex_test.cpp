// Regular expressions: the native compile-and-match path against the
// library's POSIX layer that definitions were written against, and the
// prefilter of many expressions, which may name too many but never leaves
// out one that matches.
#include "lang_fixture.h"

#include <random>
#include <vector>

#include "core/patterns/patterns.h"
#include "core/patterns/regex_set.h"
#include "posix_reference.h"

namespace {

// Every expression form of the test suite and the benchmarks, and the
// syntax the prefilter reads with care (classes, groups, quantifiers,
// escapes, anchors, options) or cannot take at all.
const char *const EXPRESSIONS[] = {
    "^(\\w+) arrives", "hp HP:([0-9]+)", "a(b)", "(\\d+)mv", "(\\w+) hits you", "x*", "gold|sword", "[0-9]+hp",
    "(unused)?gold", "^\\[gossip\\] (\\w+) says, '(.*)'", "(\\w+) tells you '(.*)' 12", "<(\\d+)hp (\\d+)m",
    "the small (\\w+)", "^the (.*) key", "(the|a) (\\w+) \\2", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "ab+c",
    "abc?d", "ab{2}c", "ab{0,1}c", "ab*?c", "a.c", "a\\.c", "a\\sb", "\\bkey\\b", "key$", "^$", "", "[]a]bc",
    "[^]x]yz", "[[:alpha:]]+ lies", "\\x41BC", "(?i)abc", "a(?i)bc", "(?i:AB)cd", "(?=abc)abc", "(?<=a)bc",
    "\\Qa.b\\E", "a\\Gb", "(?(1)a|b)", "a++b", "(?>a+)b", "\\R", "\\Kabc", "(*UTF)abc", "(a)\\1",
    "\\d\\d\\d", "x{", "a{,2}b", "tells you '", "^You", "You$", "\\$5 coins", "orc\\|troll", "ab\\\\c",
    "a(*ACCEPT)bcd", "(a(*ACCEPT))xyz", "(?x: a b # ) c\n)key", "[[:alpha:]x]+ lies", "[a[:b]key",
    "^(You|Your) see", "(?:the|a) small (gol|key)", "(abc|)key", "(ab(cd|x)e|arrives)", "^Bob|HP:(\\d+)",
    "(ren|Bob)+ tells", "(golden|(?i)KEY lies)",
};

// The subjects include an empty line, case variants, a lone CR and a lone LF, and non-ASCII bytes.
// "a\x0b" "b" is split into two literals because a hex escape would otherwise swallow the hex
// digit b.
const char *const SUBJECTS[] = {
    "", "Bob arrives", "BOB ARRIVES", "you have HP:42 left", "ab", "AB", "xxx", "120mv", "orc hits you", "gold coin",
    "sword", "120hp", "[gossip] Ren says, 'hi'", "Bob tells you 'hi' 12", "<120hp 98m 200mv>",
    "the small golden key lies here", "the the rusty key", "a guard guard", "abcdefghijk", "abbc", "abcd", "abd",
    "ac", "a.c", "axc", "a b", "a\tb", "a\x0b" "b", "the key", "keyhole", "monkey", "]bc", "abc", "xyz", "x]yz",
    "golden lies", "ABC", "aBC", "AbCD", "abcd", "bc", "a.b", "aab", "aaab", "\r", "\n", "aa", "123", "x{", "a{,2}b",
    "ab", "You see", "See You", "$5 coins", "orc|troll", "ab\\c", "Ab", "ren\xc3\xa9 tells you '",
};

// Holds up to 10 groups. The arrays stay zero when there is no match, as the reference's result is
// expected to.
struct Result {
    bool matched = false;
    int start[10] = {};
    int end[10] = {};
};

Result native_match(const Regex *re, const char *subject, int flags)
{
    Result r;
    Capture m[10];
    r.matched = regex_match(re, subject, 10, m, flags) != 0;
    for (int i = 0; r.matched && i < 10; i++) {
        r.start[i] = m[i].start;
        // A group that took no part has a negative start, and its end is forced to -1. For
        // example, "(unused)?gold" on "gold coin" gives group 1 an end of -1.
        r.end[i] = m[i].start < 0 ? -1 : m[i].start + m[i].length;
    }
    return r;
}

using Regexes = LangTest;

TEST_F(Regexes, NativePathGivesThePosixLayersMatchesAndGroups)
{
    for (const char *expression : EXPRESSIONS)
        for (int icase = 0; icase < 2; icase++) {
            // Empties the harness's captured output before each compile, so text left by an
            // earlier refused expression cannot pile up.
            CoreHarness::take_output();
            Regex *re = regex_new(expression, icase ? REGEX_ICASE : 0, 256);
            int flags = icase ? POSIX_ICASE : 0;
            // Native compilation must succeed or fail exactly where the reference does; the empty
            // subject serves only to learn the reference's compile result.
            ASSERT_EQ(re != nullptr, posix_reference(expression, flags, "").compiled) << expression;
            if (!re)
                continue;
            for (const char *subject : SUBJECTS)
                for (int notbol = 0; notbol < 2; notbol++) {
                    // Each subject is tried with and without not-at-beginning-of-line. For
                    // example, "^You" matches "You see" only when notbol is 0.
                    PosixResult old = posix_reference(expression, flags | (notbol ? POSIX_NOTBOL : 0), subject);
                    Result now = native_match(re, subject, notbol ? REGEX_NOTBOL : 0);
                    // ASSERT stops at the first disagreement, because comparing the groups of a
                    // match that only one side found would flood the log.
                    ASSERT_EQ(now.matched, old.matched) << expression << " on " << subject;
                    for (int i = 0; i < 10; i++) {
                        EXPECT_EQ(now.start[i], old.start[i]) << expression << " on " << subject << " group " << i;
                        EXPECT_EQ(now.end[i], old.end[i]) << expression << " on " << subject << " group " << i;
                    }
                }
            regex_free(re);
        }
}

TEST_F(Regexes, RefusedExpressionsGetTheMessagesTheyAlwaysGot)
{
    // The bad forms are a reversed bound, a leading quantifier, a reversed range, an unclosed
    // class, and two named-group forms.
    const char *bad[] = {"a{2,1}", "*a", "[z-a]x", "a[bc", "a(?<1>x)", "a(?<n>b)(?<n>c)"};
    for (const char *expression : bad) {
        PosixResult old = posix_reference(expression, 0, "");
        ASSERT_FALSE(old.compiled) << expression;
        // All three commands below must print exactly "#regexp error: " followed by the
        // reference's own message.
        std::string expected = std::string("#regexp error: ") + old.message + "\n";
        EXPECT_EQ(run(("#act a: /" + std::string(expression) + "/ = x").c_str()), expected) << expression;
        EXPECT_EQ(run(("#action %b " + std::string(expression) + "=x").c_str()), expected) << expression;
        EXPECT_EQ(run(("#sub /" + std::string(expression) + "/ = x").c_str()), expected) << expression;
        // A refused expression must leave no action or substitution defined.
        EXPECT_EQ(action_list, nullptr);
        EXPECT_EQ(subst_list, nullptr);
    }
}

// Every expression the set leaves out of a line's names must fail on it.
void expect_nothing_missed(const std::vector<Regex *> &expressions, const std::vector<std::string> &subjects)
{
    // The set is built before checking availability, so that the unavailable case is also checked
    // to return null.
    RegexSet *set = regex_set_build(expressions.data(), (int)expressions.size());
    if (!regex_set_available()) {
        EXPECT_EQ(set, nullptr);
        return;
    }
    ASSERT_NE(set, nullptr);
    int *ids = nullptr;
    int capacity = 0;
    for (const std::string &subject : subjects) {
        // The ids buffer and its capacity are passed by address so the scan can grow them. They
        // are kept across subjects and freed once, after the loop.
        int named = regex_set_scan(set, subject.data(), (int)subject.size(), &ids, &capacity);
        ASSERT_GE(named, 0);
        std::vector<bool> is_named(expressions.size());
        for (int i = 0; i < named; i++)
            is_named[(size_t)ids[i]] = true;
        for (size_t k = 0; k < expressions.size(); k++) {
            Capture m[10];
            // Expressions the set refused are never named by it, so only those it filters and left
            // unnamed are tried against the line.
            if (regex_set_find(set, expressions[k]) < 0 || is_named[k])
                continue;
            EXPECT_FALSE(regex_match(expressions[k], subject.c_str(), 10, m, 0))
                << "the set missed /" << regex_source(expressions[k]) << "/ on \"" << subject << "\"";
        }
    }
    free(ids);
    regex_set_free(set);
}

TEST_F(Regexes, PrefilterNamesEveryExpressionOfTheTableThatMatches)
{
    std::vector<Regex *> expressions;
    // Each expression is compiled both plain and case-insensitive. Those that fail to compile are
    // skipped.
    for (const char *expression : EXPRESSIONS)
        for (int icase = 0; icase < 2; icase++)
            if (Regex *re = regex_new(expression, icase ? REGEX_ICASE : 0, 256)) {
                expressions.push_back(re);
            }
    std::vector<std::string> subjects(std::begin(SUBJECTS), std::end(SUBJECTS));
    expect_nothing_missed(expressions, subjects);
    if (regex_set_available()) {
        RegexSet *set = regex_set_build(expressions.data(), (int)expressions.size());
        // most are filtered; those that may match the empty string never are
        EXPECT_GT(regex_set_count(set), (int)expressions.size() / 2);
        for (Regex *re : expressions) {
            if (regex_may_match_empty(re)) {
                EXPECT_EQ(regex_set_find(set, re), REGEX_SET_REFUSED) << regex_source(re);
            }
        }
        regex_set_free(set);
    }
    for (Regex *re : expressions)
        regex_free(re);
}

// Expressions put together at random from the syntax whose literal text the
// prefilter reads, on lines of the same few letters so that many match.
TEST_F(Regexes, PrefilterNeverMissesARandomExpression)
{
    // A fixed seed makes every run generate the same subjects and expressions.
    std::mt19937 rng(16);
    const char *atoms[] = {"a", "b", "c", " ", "ab", "abc", "\\.", ".", "[ab]", "[^a]", "\\w", "\\s", "\\b",
                           "(a|b)", "(ab)", "(?:c )", "(?=a)", "^", "$", "\\1", "[]a]", "\\ ", "(?i:A)", "(*ACCEPT)",
                           "(abc|bca)", "(?:ab c|cab|)", "(a(bc|cb)a|c.c)", "^(abc|cba)"};
    const char *quantifiers[] = {"", "", "", "*", "+", "?", "{2}", "{0,1}", "{1,}", "*?", "+?"};
    std::vector<std::string> subjects;
    for (int i = 0; i < 300; i++) {
        std::string s;
        // Subjects are 0 to 11 characters drawn from "abc. ".
        int n = (int)(rng() % 12);
        for (int k = 0; k < n; k++)
            s += "abc. "[rng() % 5];
        subjects.push_back(s);
    }
    int matches = 0;
    for (int round = 0; round < 6; round++) {
        std::vector<Regex *> expressions;
        while (expressions.size() < 200) {
            std::string expression;
            // Each expression has 1 to 6 atoms, each followed by a quantifier; three of the eleven
            // quantifier choices are empty, so many atoms stay bare.
            int n = 1 + (int)(rng() % 6);
            for (int k = 0; k < n; k++) {
                expression += atoms[rng() % (sizeof atoms / sizeof *atoms)];
                expression += quantifiers[rng() % (sizeof quantifiers / sizeof *quantifiers)];
            }
            // One expression in eight gets an alternative made of one of the first four atoms:
            // "a", "b", "c" or a blank.
            if (rng() % 8 == 0)
                expression += "|" + std::string(atoms[rng() % 4]);
            CoreHarness::take_output();
            // One expression in four is case-insensitive. Combinations that fail to compile are
            // dropped, and the loop continues until 200 have compiled.
            if (Regex *re = regex_new(expression.c_str(), rng() % 4 ? 0 : REGEX_ICASE, 256))
                expressions.push_back(re);
        }
        for (Regex *re : expressions)
            for (const std::string &s : subjects) {
                Capture m[10];
                matches += regex_match(re, s.c_str(), 10, m, 0);
            }
        expect_nothing_missed(expressions, subjects);
        for (Regex *re : expressions)
            regex_free(re);
    }
    // Clears the error text the refused combinations printed, so it does not reach later tests.
    CoreHarness::take_output();
    EXPECT_GT(matches, 6000);  // the expressions do match: the check above is not empty
}

TEST_F(Regexes, MarksAndSubstitutionsKeepTheirExpressionsThroughTheNativePath)
{
    run("#mark %[0-9]+=YELLOW on blue");
    run("#mark %x*=red");
    run("#sub /(\\w+) hits you/ = $1 HITS YOU");
    // The substitution rewrites the captured word, and the mark colours only the digits "12".
    EXPECT_EQ(receive("Orc hits you 12\n"), "Orc HITS YOU \033[93;44m12\033[0m\n");
    run("#sub /x*/ = -");
    // "-a-b" shows a replacement at the empty match before each character and none after the last.
    EXPECT_EQ(receive("ab\n"), "-a-b\n");
}

}  // namespace
