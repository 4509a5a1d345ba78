// Aliases: #alias, #group, #groupdelim, their messages and listings, and
// how the dispatcher expands them.
#include "lang_fixture.h"

#include "core/base/nametable.h"

namespace {

using Aliases = LangTest;
using AliasesSent = LangConnected;

TEST_F(Aliases, DefineChangeShowDeleteMessages)
{
    // Each case pairs the typed line with all it prints, including warnings. The cases run in
    // order against one shared alias table, so each case sees what the earlier ones left. The
    // fifth case deletes k, so the sixth finds nothing left to delete.
    struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"#alias k=kill $1", "#new alias in group '*': k=kill $1\n"},
        {"#alias k=kill  $2 ", "#changed alias in group '*': k=kill  $2 \n"},
        {"#alias k@fight=x\\;y", "#changed alias in group 'fight': k=x\\;y\n"},
        {"#alias k=again", "#changed alias in group '*': k=again\n"},
        {"#alias k=", "#deleting alias: k=again\n"},
        {"#alias k=", "#unknown alias, cannot delete: \"k\"\n"},
        {"#alias zz", "#unknown alias, cannot show: \"zz\"\n"},
        // a name with an open bracket or quote shields a ';' the saved
        // definition could not keep
        {"#alias (x=a;b", "#warning: unbalanced () in alias name \"(x\" may cause problems\n"
                          "#alias body holds a ';' outside braces, write it as {a;b}\n"},
        {"#alias \"y=look;", "#warning: unbalanced \"\" in alias name \"\"y\" may cause problems\n"
                              "#alias body holds a ';' outside braces, write it as {look;}\n"},
        {"#alias (z=a\\;b", "#warning: unbalanced () in alias name \"(z\" may cause problems\n"
                             "#new alias in group '*': (z=a\\;b\n"},
        {"#alias (w={a;b}", "#warning: unbalanced () in alias name \"(w\" may cause problems\n"
                            "#new alias in group '*': (w={a;b}\n"},
    };
    // Streaming c.line into the expectation names the failing case in the report.
    for (auto &c : cases)
        EXPECT_EQ(run(c.line), c.printed) << c.line;
}

// A definition without a group keeps the stored one. Both '@*' and an empty '@' clear the group to
// a null pointer, not to the string "*".
TEST_F(Aliases, GroupIsKeptUnlessGivenAndStarClearsIt)
{
    run("#alias k@fight=kill $1");
    run("#alias k=kick $1");
    // ASSERT stops the test here, so the next line never dereferences a null find result.
    ASSERT_NE(alias_find("k"), nullptr);
    EXPECT_STREQ(alias_find("k")->group, "fight");
    run("#alias k@*=x");
    EXPECT_EQ(alias_find("k")->group, nullptr);
    run("#alias k@fight=x");
    // An empty group after the delimiter clears the group just as '@*' did.
    run("#alias k@=x");
    EXPECT_EQ(alias_find("k")->group, nullptr);
}

// Showing one alias prints nothing and loads its full definition into next_input instead, with its
// group. With no group, '*' is written out. Only the first '=' splits name from body, so "b=c"
// stays whole as the body.
TEST_F(Aliases, ShowingPutsTheDefinitionIntoTheInputLine)
{
    run("#alias k@fight={kill $1;get all}");
    EXPECT_EQ(run("#alias k"), "");
    EXPECT_STREQ(next_input, "#alias k@fight={kill $1;get all}");
    run("#alias a=b=c");
    run("#alias a");
    EXPECT_STREQ(next_input, "#alias a@*=b=c");
}

// The listing uses a singular header for one alias and a plural one for more. Entries are sorted
// ascending by name, and a '(' in a name is escaped with a backslash.
TEST_F(Aliases, ListingIsAscendingAndLeavesTheOrderAlone)
{
    EXPECT_EQ(run("#alias"), "#no aliases are defined.\n");
    run("#alias b=2");
    EXPECT_EQ(run("#alias"), "#the following alias is defined:\n#alias b@*=2\n");
    run("#alias c=3");
    run("#alias a=1");
    run("#alias x(y=4");
    const char *listing = "#the following aliases are defined:\n#alias a@*=1\n#alias b@*=2\n#alias c@*=3\n"
                          "#alias x\\(y@*=4\n";
    EXPECT_EQ(run("#alias"), listing);
    // A second listing equal to the first shows that listing does not disturb what it reads.
    EXPECT_EQ(run("#alias"), listing);
    // the stored list stays descending
    EXPECT_STREQ(alias_list->name, "x(y");
}

// Each refused name prints its reason, sets core_error and stores nothing. The typed "a\;b" is
// reported as "a;b", with the escape gone, and is refused all the same.
TEST_F(Aliases, BadNamesAreRefusedWithCode28)
{
    struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"#alias a b=x", "#illegal spaces in alias name: \"a b\"\n"},
        {"#alias {x=y", "#illegal beginning '{' in alias name: \"{x\"\n"},
        {"#alias =x", "#illegal alias name: is empty!\n"},
        {"#alias a\\;b=x", "#illegal non-escaped ';' in alias name: \"a;b\"\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.line), c.printed) << c.line;
        EXPECT_EQ(core_error, ERR_BAD_VARIABLE_NAME) << c.line;
        // Checking alias_list after every case proves that no refused name was stored, even
        // partly.
        EXPECT_EQ(alias_list, nullptr) << c.line;
    }
}

// An unbalanced (), "" or {} in a name only draws a warning, and the alias is still stored. The
// name "\"q}" has two imbalances, and one warning names both.
TEST_F(Aliases, UnbalancedNamesAreAcceptedWithAWarning)
{
    EXPECT_EQ(run("#alias a(=x"), "#warning: unbalanced () in alias name \"a(\" may cause problems\n"
                                  "#new alias in group '*': a(=x\n");
    EXPECT_EQ(run("#alias \"q}=x"),
              "#warning: unbalanced \"\" {} in alias name \"\"q}\" may cause problems\n"
              "#new alias in group '*': \"q}=x\n");
    // Lookup needs the exact name, bracket included.
    EXPECT_NE(alias_find("a("), nullptr);
}

TEST_F(Aliases, InfoOffSilencesSuccessMessages)
{
    // With OPT_INFO at 0, both the creation and the deletion messages are silent, but both actions
    // still happen.
    options[OPT_INFO] = 0;
    EXPECT_EQ(run("#alias k=x"), "");
    EXPECT_EQ(run("#alias k="), "");
    EXPECT_EQ(alias_find("k"), nullptr);
}

TEST_F(Aliases, GroupCommandMessages)
{
    // 'list' is accepted as a word but only prints "not implemented". A missing or unknown
    // subcommand prints the usage. 'on' prints nothing, even for a group that holds no aliases.
    EXPECT_EQ(run("#group"), "#group name required\n");
    EXPECT_EQ(run("#group x list"), "#not implemented\n");
    EXPECT_EQ(run("#group x sideways"), "#unknown group command, use off/on/list\n");
    EXPECT_EQ(run("#group x"), "#unknown group command, use off/on/list\n");
    EXPECT_EQ(run("#group x on"), "");
}

TEST_F(Aliases, GroupDelimiterChangesTheSeparator)
{
    // With no argument, #groupdelim prints nothing. A new delimiter splits name from group both
    // when defining and when listing, and it may be longer than one character.
    EXPECT_EQ(run("#groupdelim"), "");
    EXPECT_EQ(run("#groupdelim %"), "#group delimiter is now '%'\n");
    run("#alias k%grp=x");
    ASSERT_NE(alias_find("k"), nullptr);
    EXPECT_STREQ(alias_find("k")->group, "grp");
    EXPECT_EQ(run("#alias"), "#the following alias is defined:\n#alias k%grp=x\n");
    run("#groupdelim ::");
    run("#alias m::g2=y");
    EXPECT_STREQ(alias_find("m")->group, "g2");
}

TEST_F(Aliases, HashLookupFindsEveryNameAfterDeletions)
{
    char name[16], line[64];
    // Defining 300 aliases and then deleting every third one exercises lookup after removals. Each
    // survivor must still map to its own body, so n4 must still give "body4" after n3 is deleted.
    for (int i = 0; i < 300; i++) {
        snprintf(line, sizeof line, "#alias n%d=body%d", i, i);
        run(line);
    }
    // Stepping by 3 deletes n0, n3, … n297, which is 100 names, and leaves 200.
    for (int i = 0; i < 300; i += 3) {
        snprintf(line, sizeof line, "#alias n%d=", i);
        run(line);
    }
    for (int i = 0; i < 300; i++) {
        snprintf(name, sizeof name, "n%d", i);
        Alias *a = alias_find(name);
        if (i % 3 == 0) {
            EXPECT_EQ(a, nullptr) << name;
        } else {
            ASSERT_NE(a, nullptr) << name;
            EXPECT_EQ(std::string(a->body), "body" + std::to_string(i));
        }
    }
    // These two fixed results pin name_hash, so any change to the hash function fails here.
    EXPECT_EQ(name_hash("a"), 97);
    EXPECT_EQ(name_hash("ab"), 41);
}

// ---- expansion through the dispatcher --------------------------------------

TEST_F(AliasesSent, ParametersAndBlocks)
{
    // The braces keep the ';' inside the body. $1 takes the first word, "orc", and the extra word
    // "big" is not used.
    run("#alias k={kill $1;get all from corpse}");
    core_run_command("k orc big");
    EXPECT_SENT("kill orc\nget all from corpse\n");
    // typed, the ';' would end the #alias instruction; a body may still hold one
    alias_delete(alias_find("k"));
    // alias_add stores a bare ';' in the body, and expansion splits the body there into two
    // commands. The typed ";say end" is a separate command that runs after the alias.
    alias_add("k", "kill $1;get all from corpse");
    core_run_command("k orc big;say end");
    // EXPECT_SENT compares everything sent so far, so each expectation repeats the earlier lines.
    EXPECT_SENT("kill orc\nget all from corpse\nkill orc\nsay end\n");
    // Without braces, the typed ';' ends #alias. The body is only "kill $1", and "say now" is sent
    // at once as its own command.
    run("#alias k=kill $1;say now");
    EXPECT_STREQ(alias_find("k")->body, "kill $1");
    EXPECT_SENT("kill orc\nget all from corpse\nkill orc\nsay end\nsay now\n");
}

TEST_F(AliasesSent, DollarZeroAndTheOtherWords)
{
    // $0 is all the words after the alias name and $1 and $2 are single words. $3 lies past the
    // end, so it comes out empty, and @1 comes out as 0.
    run("#alias k=say [$0] [$1] [$2] [$3] @1");
    core_run_command("k orc big");
    EXPECT_SENT("say [orc big] [orc] [big] [] 0\n");
}

TEST_F(AliasesSent, DisabledGroupSendsTheWordUnchanged)
{
    // A disabled group is marked "(disabled)" in the listing, and its word goes to the server
    // unexpanded. Switching the group on restores expansion.
    run("#alias k@fight=kill $1");
    run("#group fight off");
    EXPECT_EQ(run("#alias"), "#the following alias is defined:\n#alias (disabled) k@fight=kill $1\n");
    core_run_command("k orc");
    EXPECT_SENT("k orc\n");
    run("#group fight on");
    core_run_command("k orc");
    EXPECT_SENT("k orc\nkill orc\n");
}

TEST_F(AliasesSent, NestedDefinitionsKeepOrTakeTheCallersParameters)
{
    // A plain $1 in a nested definition is stored unexpanded, so x later takes its own first word.
    // $^1 takes the caller's first word while def runs, so y stores "say orc".
    run("#alias def={#alias x=say $1;#alias y=say $^1}");
    core_run_command("def orc");
    ASSERT_NE(alias_find("x"), nullptr);
    ASSERT_NE(alias_find("y"), nullptr);
    EXPECT_STREQ(alias_find("x")->body, "say $1");
    EXPECT_STREQ(alias_find("y")->body, "say orc");
    core_run_command("x troll");
    EXPECT_SENT("say troll\n");
}

TEST_F(AliasesSent, NinetyNineNestedCallsSucceedTheHundredthOverflows)
{
    char line[64];
    // Aliases n1 to n98 each call the next one, and n99 ends the chain, so n1 runs 99 nested
    // calls.
    for (int i = 1; i < 99; i++) {
        snprintf(line, sizeof line, "#alias n%d=n%d", i, i + 1);
        run(line);
    }
    run("#alias n99=say deep");
    std::string out = run("n1");
    EXPECT_EQ(out, "[say deep]\n");
    EXPECT_SENT("say deep\n");
    // After the deepest call returns, the parameter stack is back at depth 0.
    EXPECT_EQ(param_depth, 0);

    // Pointing n99 at n100 makes the chain one level deeper, which is 100 nested calls.
    run("#alias n99=n100");
    run("#alias n100=say too deep");
    out = run("n1");
    EXPECT_EQ(out, "#error: stack overflow.\n");
    EXPECT_EQ(core_error, ERR_STACK_OVERFLOW);
    // After the overflow the stack is unwound: the depth is 0 and the first text slot of the
    // current frame is null.
    EXPECT_EQ(param_depth, 0);
    EXPECT_EQ(param_frame()->text[0], nullptr);
    // The sent text is unchanged, so the overflowing run sent nothing.
    EXPECT_SENT("say deep\n");
}

}  // namespace
