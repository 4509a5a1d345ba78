// Substitutions: #sub and how lines are shown after them.
#include "lang_fixture.h"

namespace {

using Subs = LangTest;
using SubsSent = LangConnected;

// subst_apply edits the copy in place. A zero return is reported as "(unchanged)", which tells a
// line no substitution touched apart from one rewritten to the same text.
std::string substituted(const char *line)
{
    DynStr s = dynstr_copy_text(nullptr, line);
    int changed = subst_apply(&s);
    std::string out = dynstr_text(s);
    dynstr_free(s);
    return changed ? out : "(unchanged)";
}

TEST_F(Subs, ReplacementTable)
{
    struct {
        const char *definition;
        const char *line;
        const char *shown;
    } cases[] = {
        {"#sub gold = GOLD", "a gold coin and gold", "a GOLD coin and GOLD"},
        {"#sub aa = b", "aaaaa", "bba"},
        {"#sub /(\\w+) hits you/ = $1 HITS YOU", "Orc hits you", "Orc HITS YOU"},
        {"#sub /x*/ = -", "ab", "-a-b"},
        {"#sub /x*/ = -", "", "(unchanged)"},
        {"#sub /(a)(b)?/ = [$1|$2|$3|$]", "a", "[a||$3|$]"},
        {"#sub /gold/i = X", "GOLD and Gold", "X and X"},
        {"#sub /^a/ = X", "aaa", "Xaa"},
        {"#sub /a$/ = X", "aaa", "aaX"},
        {"#sub missing = x", "nothing here", "(unchanged)"},
        {"#sub junk =", "the junk pile", "the  pile"},
    };
    for (auto &c : cases) {
        // The list is cleared per case so only that case's definition applies.
        subs_clear();
        run(c.definition);
        EXPECT_EQ(substituted(c.line), c.shown) << c.definition << " on " << c.line;
    }
}

TEST_F(Subs, AppliedInOrderEachToThePreviousResult)
{
    run("#sub a = b");
    run("#sub b = c");
    EXPECT_EQ(substituted("a"), "c");
    // redefining moves a substitution to the end
    run("#sub a = d");
    EXPECT_EQ(substituted("a b"), "d c");
    EXPECT_EQ(run("#sub"), "#sub b = c\n#sub a = d\n");
}

// The trigger is written against the lowercase text and still fires, although the shown line reads
// GOLD.
TEST_F(SubsSent, ActionsSeeTheLineUnchanged)
{
    run("#sub gold = GOLD");
    run("#act g: a gold coin = say seen");
    EXPECT_EQ(receive("a gold coin and gold\n"), "a GOLD coin and GOLD\n[say seen]\n");
    EXPECT_SENT("say seen\n");
}

// Naming an existing substitution prints nothing, because it fills the input line instead.
// Deleting the same text a second time reports that no such substitution exists.
TEST_F(Subs, CommandMessages)
{
    struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"#sub", "#no substitutions defined.\n"},
        {"#sub gold = GOLD", "#new sub gold = GOLD\n"},
        {"#sub junk =", "#new sub junk =\n"},
        {"#sub /x(y)/i = z$1", "#new sub /x(y)/i = z$1\n"},
        {"#sub", "#sub gold = GOLD\n#sub junk =\n#sub /x(y)/i = z$1\n"},
        {"#sub gold", ""},
        {"#sub /x(y)/i", ""},
        {"#sub silver", "#sub: = expected: #sub text = new text\n"},
        {"#sub /abc/ x", "#sub: = expected after the pattern\n"},
        {"#sub /abc = x", "#sub: the regular expression needs a closing /\n"},
        {"#sub  = x", "#sub: the text to replace is empty\n"},
        {"#sub delete gold", ""},
        {"#sub delete gold", "#no substitution for \"gold\"\n"},
        {"#sub delete /x(y)/i", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.line), c.printed) << c.line;
    // Both deletions took effect, so only the empty replacement is left.
    EXPECT_EQ(run("#sub"), "#sub junk =\n");
}

TEST_F(Subs, ShowingPutsTheDefinitionIntoTheInputLine)
{
    run("#sub gold = GOLD");
    run("#sub gold");
    EXPECT_STREQ(next_input, "#sub gold = GOLD");
    // Inside slashes, a backslash-escaped slash belongs to the pattern. So this one matches the
    // literal text "a/b".
    run("#sub /a\\/b/ = c");
    run("#sub /a\\/b/");
    EXPECT_STREQ(next_input, "#sub /a\\/b/ = c");
    EXPECT_EQ(substituted("xa/by"), "xcy");
}

TEST_F(Subs, BadExpressionDefinesNothing)
{
    run("#sub /(a)/ = b");
    std::string out = run("#sub /(a/ = c");
    // rfind with start 0 checks only that the output begins with the error prefix.
    EXPECT_EQ(out.rfind("#regexp error: ", 0), 0u) << out;
    // The failed definition leaves the earlier, valid one as the only substitution.
    EXPECT_EQ(run("#sub"), "#sub /(a)/ = b\n");
}

}  // namespace
