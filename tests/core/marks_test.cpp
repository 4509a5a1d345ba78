// Attributes (text syntax, SGR form) and marks: #mark, #hilite and how
// marks colour the lines shown from the MUD.
#include "lang_fixture.h"

namespace {

using Marks = LangTest;

// Marks one line with no connection given and returns the text with its SGR codes, freeing the
// DynStr it got.
std::string marked(const char *line)
{
    DynStr out = marks_apply(nullptr, line);
    std::string s = dynstr_text(out);
    dynstr_free(out);
    return s;
}

TEST(Attributes, ParseTextAndSgr)
{
    struct {
        const char *text;
        int value;
        const char *canonical;
        const char *sgr;
    } cases[] = {
        {"", 528, "none", ""},
        {"none", 16 + 16 * 32, "none", ""},
        {"bold red", 0x400 + 1 + 16 * 32, "bold red", "\033[31m\033[1m"},
        {"BOLD Blink red", 0xc00 + 1 + 16 * 32, "bold blink red", "\033[31m\033[1m\033[5m"},
        {"BOLD blink RED", 0xc00 + 9 + 16 * 32, "bold blink RED", "\033[91m\033[1m\033[5m"},
        {"YELLOW on blue", 11 + 4 * 32, "YELLOW on blue", "\033[93;44m"},
        {"on WHITE", 16 + 15 * 32, " on WHITE", "\033[107m"},
        {"orange", 17 + 16 * 32, "orange", "\033[38;5;208m"},
        {"orange ON orange", 17 + 17 * 32, "orange on orange", "\033[38;5;208;48;5;208m"},
        {"reverse underline", 0x3000 + 528, "underline inverse ", "\033[4m\033[7m"},
        {"  green   on  black  trailing words", 2 + 0, "green on black", "\033[32;40m"},
        {"purple", -1, "", ""},
        {"red blue", -1, "", ""},
        {"red on", -1, "", ""},
        {"on", -1, "", ""},
        {"bold on purple", -1, "", ""},
        {"bold averyveryveryverylongwordthatisnotacolourname", -1, "", ""},
    };
    for (auto &c : cases) {
        int value = attr_parse(c.text);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_STREQ(attr_to_text(value), c.canonical) << c.text;
        char start[ATTR_SGR_SIZE], end[ATTR_SGR_SIZE];
        attr_to_sgr(value, start, end);
        EXPECT_STREQ(start, c.sgr) << c.text;
        // The reset sequence comes only with a non-empty start sequence.
        EXPECT_STREQ(end, *c.sgr ? "\033[0m" : "") << c.text;
        if (value >= 0) {
            // The canonical text must parse back to the same value.
            EXPECT_EQ(attr_parse(attr_to_text(value)), value) << c.text;
        }
    }
    // A flag bit beyond those used and a colour number past orange's 17 both turn into empty text.
    EXPECT_STREQ(attr_to_text(0x4000), "");
    EXPECT_STREQ(attr_to_text(18), "");
}

TEST_F(Marks, PlainMarkColoursEveryOccurrence)
{
    EXPECT_EQ(run("#mark Bob=bold red"), "#new mark: Bob=bold red\n");
    EXPECT_EQ(marked("Bob says hi to Bob"), "\033[31m\033[1mBob\033[0m says hi to \033[31m\033[1mBob\033[0m");
    // receive shows that lines from the MUD are marked the same way.
    EXPECT_EQ(receive("Bob\n"), "\033[31m\033[1mBob\033[0m\n");
    EXPECT_EQ(run("#mark Bob=orange"), "#changed mark: Bob=orange\n");
    EXPECT_EQ(marked("Bob"), "\033[38;5;208mBob\033[0m");
    // An empty attribute deletes the mark; deleting it again is an error.
    EXPECT_EQ(run("#mark Bob="), "#deleting mark: Bob=orange\n");
    EXPECT_EQ(marked("Bob"), "Bob");
    EXPECT_EQ(run("#mark Bob="), "#unknown marker, cannot delete: \"Bob\"\n");
}

TEST_F(Marks, AnchoredMarkOnlyAtTheStartBeforeAnyOther)
{
    run("#mark ^You=green");
    EXPECT_EQ(marked("You see You"), "\033[32mYou\033[0m see You");
    EXPECT_EQ(marked("I see You"), "I see You");
    run("#mark You=red");
    // The plain mark colours the later "You", but the anchored one keeps the start of the line.
    EXPECT_EQ(marked("You see You"), "\033[32mYou\033[0m see \033[31mYou\033[0m");
    run("#nice 1 #mark Y=blue");
    // The mark added with #nice 1 wins at the start of the line over the anchored ^You.
    EXPECT_EQ(marked("You"), "\033[34mY\033[0mou");
}

TEST_F(Marks, RegularExpressionMarks)
{
    EXPECT_EQ(run("#mark %[0-9]+=YELLOW on blue"), "#new mark: %[0-9]+=YELLOW on blue\n");
    EXPECT_EQ(marked("HP 20/31"), "HP \033[93;44m20\033[0m/\033[93;44m31\033[0m");
    run("#mark %x*=red");
    // x* also matches empty text, but an empty match is given no colour codes.
    EXPECT_EQ(marked("axxbx"), "a\033[31mxx\033[0mb\033[31mx\033[0m");
    EXPECT_EQ(marked(""), "");
    run("#mark %a=b=red");
    // The pattern keeps the first '='; the text after the last '=' is the attribute.
    EXPECT_NE(mark_find("%a=b", 0), nullptr);
    run("#mark ^%[a-z]+=green");
    EXPECT_EQ(marked("abc def"), "\033[32mabc\033[0m def");
}

TEST_F(Marks, MarksNeverOverlapAndTheEarlierStartWins)
{
    run("#mark ab=red");
    run("#mark bc=blue");
    // bc would start inside ab, so it is skipped and the c is left plain.
    EXPECT_EQ(marked("abc"), "\033[31mab\033[0mc");
    mark_clear();
    run("#mark abc=red");
    run("#mark ab=blue");
    // Both marks start at 0 and abc is used there; ab still colours the next occurrence, each with
    // its own reset.
    EXPECT_EQ(marked("abcab"), "\033[31mabc\033[0m\033[34mab\033[0m");
}

TEST_F(Marks, WildcardMarks)
{
    run("#mark foo&bar=red");
    // & covers any text between its neighbours, as in "foo 1 bar". $ took the single word "orc".
    EXPECT_EQ(marked("xx foo 1 bar yy"), "xx \033[31mfoo 1 bar\033[0m yy");
    mark_clear();
    run("#mark $ hits=red");
    EXPECT_EQ(marked("The orc hits you"), "The \033[31morc hits\033[0m you");
    mark_clear();
    run("#mark say &=red");
    EXPECT_EQ(marked("I say hello there"), "I \033[31msay hello there\033[0m");
    mark_clear();
    run("#mark a$1=red");
    // Here "a$1" is matched as literal text.
    EXPECT_EQ(marked("xa$1"), "x\033[31ma$1\033[0m");
}

TEST_F(Marks, SubstitutionsComeBeforeMarks)
{
    run("#sub Bob = Robert");
    run("#mark Robert=red");
    // The substitution runs first, so the mark on "Robert" colours the replaced text.
    EXPECT_EQ(receive("Bob waves\n"), "\033[31mRobert\033[0m waves\n");
}

TEST_F(Marks, ListingAndShowing)
{
    EXPECT_EQ(run("#mark"), "#no markers are defined.\n");
    run("#mark ^You=green");
    EXPECT_EQ(run("#mark"), "#the following marker is defined:\n#mark ^You=green\n");
    run("#mark a\\=b=bold");
    // An escaped '=' becomes part of the pattern, which is stored as "a=b".
    EXPECT_NE(mark_find("a=b", 0), nullptr);
    EXPECT_EQ(run("#mark"), "#the following markers are defined:\n#mark ^You=green\n#mark a=b=bold \n");
    EXPECT_EQ(run("#mark a\\=b"), "");
    // Naming a mark without '=' prints nothing; it puts the definition into next_input for
    // editing, with the '=' escaped again.
    EXPECT_STREQ(next_input, "#mark a\\=b=bold ");
    run("#mark ^You");
    EXPECT_STREQ(next_input, "#mark ^You=green");
    EXPECT_EQ(run("#mark You"), "#unknown marker, cannot show: \"You\"\n");
}

TEST_F(Marks, BadDefinitionsChangeNothing)
{
    run("#mark Bob=red");
    struct {
        const char *line;
        const char *printed;
        int error;
    } cases[] = {
        {"#mark =red", "#marker must be non-null.\n", 0},
        {"#mark %=red", "#error: empty regexp mark.\n", ERR_SYNTAX},
        {"#mark a&&b=red", "#error: two wildcards (& or $) may not be next to eachother\n", ERR_SYNTAX},
        {"#mark Bob=purple", "#invalid attribute syntax.\n", ERR_SYNTAX},
    };
    for (auto &c : cases) {
        std::string out = run(c.line);
        // Only the start of the output is compared, because help text may follow the message.
        EXPECT_EQ(out.substr(0, strlen(c.printed)), c.printed) << c.line;
        EXPECT_EQ(core_error, c.error) << c.line;
    }
    std::string out = run("#mark %(=red");
    EXPECT_EQ(out.rfind("#regexp error: ", 0), 0u) << out;
    // The error names where in the pattern it failed: offset 1, just after the '('.
    EXPECT_NE(out.find(" at offset 1\n"), std::string::npos) << out;
    EXPECT_EQ(core_error, ERR_SYNTAX);
    ASSERT_NE(mark_list, nullptr);
    EXPECT_EQ(mark_list->next, nullptr);
    // After all the failures, the only mark left is Bob=red, unchanged.
    EXPECT_STREQ(attr_to_text(mark_list->attribute), "red");
}

TEST_F(Marks, AttributeHelpFollowsSyntaxErrorsWhenInfoIsOn)
{
    const char *help = "#attribute syntax:\n\tOne or more of:\tbold, blink, underline, inverse\n\tand/or\t[foreground] "
                       "[ON background]\n\tColors: black,red,green,yellow,blue,magenta,cyan,white\n\t\tBLACK,RED,"
                       "GREEN,YELLOW,BLUE,MAGENTA,CYAN,WHITE\n\t\tnone,orange\n";
    EXPECT_EQ(run("#hilite sparkly"), std::string("#attribute syntax error.\n") + help);
    EXPECT_EQ(run("#mark x=sparkly"), std::string("#invalid attribute syntax.\n") + help);
    options[OPT_INFO] = 0;
    // With OPT_INFO off, the help lines are left out.
    EXPECT_EQ(run("#hilite sparkly"), "#attribute syntax error.\n");
}

TEST_F(Marks, HiliteSwitchesTheInputHighlight)
{
    EXPECT_EQ(run("#hilite bold"), "#input highlighting is now \033[1mon\033[0m.\n");
    EXPECT_STREQ(hilite_start, "\033[1m");
    EXPECT_STREQ(hilite_end, "\033[0m");
    EXPECT_EQ(run("#hilite"), "#input highlighting is now off.\n");
    // #hilite with no argument empties both strings, so input is shown without highlighting.
    EXPECT_STREQ(hilite_start, "");
    EXPECT_STREQ(hilite_end, "");
}

}  // namespace
