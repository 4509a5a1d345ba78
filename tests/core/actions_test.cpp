// Actions, gags and prompt records: the definition commands and their
// messages, the action text, matching order and the nice position.
#include "lang_fixture.h"

#include <random>

#include "core/lang/variables.h"
#include "core/patterns/regex_set.h"

namespace {

using Actions = LangTest;
using ActionsSent = LangConnected;

// Renders the record with this label in LIST_ACTIONS back to its definition text, or "(none)" when
// there is none; the DynStr belongs to the caller and is freed once copied.
std::string text_of(const char *label)
{
    Action *a = action_find(LIST_ACTIONS, label);
    if (!a)
        return "(none)";
    DynStr t = action_text(nullptr, a);
    std::string s = dynstr_text(t);
    dynstr_free(t);
    return s;
}

TEST_F(ActionsSent, TellActionShowsTheLineAndSendsItsCommand)
{
    // An unlabelled definition takes the next free number as its label, here 0.
    EXPECT_EQ(run("#act &1 tells you '&2' = say $1 said $2"), "#new act 0: &1 tells you '&2' = say $1 said $2\n");
    std::string out = receive("Bob tells you 'hi'\n");
    // Both $ parameters take the words the & wildcards matched: the line is shown, then the
    // command in brackets, and the command is also sent.
    EXPECT_EQ(out, "Bob tells you 'hi'\n[say Bob said hi]\n");
    EXPECT_SENT("say Bob said hi\n");
    EXPECT_STREQ(dynstr_text(*last_line_text), "Bob tells you 'hi'");
}

TEST_F(ActionsSent, SlashExpressionIgnoringCase)
{
    run("#act /^(\\w+) arrives/i = wave $1");
    EXPECT_EQ(text_of("0"), "#act 0: /^(\\w+) arrives/i = wave $1");
    // Only the first line is sent for: the ^ allows a single word before arrives, and a troll has
    // two.
    receive("BOB arrives\na troll arrives\n");
    EXPECT_SENT("wave BOB\n");
}

TEST_F(ActionsSent, PercentExpressionGivesTheWholeMatchAsDollarOne)
{
    // Its pattern x is not in the line below, so only the % record fires.
    run("#action >ignored x=y");
    // In the % form $1 is the whole match, HP:42, and $2 the first group, 42.
    run("#action %hp HP:([0-9]+)=say $1 and $2");
    receive("you have HP:42 left\n");
    EXPECT_SENT("say HP:42 and 42\n");
}

// The slash form of a regular expression action numbers the parameters
// one lower. Only those the action substitutes when it fires are
// renumbered, $02 as well as $2: a definition nested anywhere in the
// command, in a block of another command or after a brace inside quotes
// too, keeps its own. Read back, the action text does what the action did.
TEST_F(Actions, RegexActionTextRenumbersOnlyItsOwnParameters)
{
    const char *commands[] = {
        "#alias q=say $2 @2;#var $r=$2",
        "#if (1) {#alias q=say $2 @2};#var $r=$2",
        "#if (1) {#if (1) {#alias q=say $2 @2}};#var $r=$2",
        "{#print \"}\";#alias q=say $2 @2};#var $r=$2",
        "{#print \"\\\\}\";#alias q=say $2 @2};#var $r=$2",
        "#alias q=say $2 @2;#var $r=$02",
        "#alias q=say $2 @2;#var $r=$^02",
    };
    // Feeds the line Tx so the action t fires, then reads what its command left: the body of alias
    // q and the text of $r, or "(none)".
    auto fired = [](std::string *body, std::string *value) {
        receive("Tx\n");
        const char *b = alias_lookup_body("q");
        *body = b ? b : "(none)";
        DynStr *v = var_find_text("r", 1);
        *value = v ? dynstr_text(*v) : "(none)";
    };
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        // Each command runs as the braced command of a % action, where $2 is the group, so $r must
        // come out as x.
        run(("#action %t T(x)={" + std::string(command) + "}").c_str());
        std::string body, value;
        fired(&body, &value);
        EXPECT_EQ(value, "x");
        std::string text = text_of("t");
        // Clearing every definition before reading the text back makes the second pass depend on
        // the text alone.
        CoreHarness::reset();
        // The read-back text is in the slash form, where the same group is $1; the alias body,
        // which the action did not substitute, must come out the same.
        run(text.c_str());
        std::string body_again, value_again;
        fired(&body_again, &value_again);
        EXPECT_EQ(body_again, body) << text;
        EXPECT_EQ(value_again, value) << text;
        CoreHarness::reset();
    }
}

TEST_F(Actions, BareWildcardsAreNumbered)
{
    run("#act & tells you & = x");
    // Bare wildcards are numbered left to right.
    EXPECT_STREQ(action_find(LIST_ACTIONS, "0")->pattern, "&1 tells you &2");
    run("#act k: $3 and & or $ = x");
    // Numbering carries on after the highest number already written, so after $3 the bare & and $
    // become 4 and 5.
    EXPECT_STREQ(action_find(LIST_ACTIONS, "k")->pattern, "$3 and &4 or $5");
    run("#act v: $name & \\& = x");
    // $name is not a numbered parameter and the escaped \& stays as written, so the single bare &
    // becomes &1.
    EXPECT_STREQ(action_find(LIST_ACTIONS, "v")->pattern, "$name &1 \\&");
}

TEST_F(Actions, GagHidesOnlyLinesBeginningWithItsText)
{
    EXPECT_EQ(run("#gag ^You are hungry"), "#new gag 0: ^You are hungry\n");
    // The second line holds the text but not at its start, so only the first is hidden.
    EXPECT_EQ(receive("You are hungry.\nNow You are hungry\n"), "Now You are hungry\n");
}

TEST_F(Actions, ActionCommandHidesTheLineUnlessAutoprint)
{
    // The > form hides the matched line when its command runs.
    run("#action >orc $1 hits you=#group x on");
    EXPECT_EQ(receive("The orc hits you\n"), "");
    options[OPT_AUTOPRINT] = 1;
    EXPECT_EQ(receive("The orc hits you\n"), "The orc hits you\n");
    // options is shared by every test, so the value is put back.
    options[OPT_AUTOPRINT] = 0;
    run("#action <orc");
    // Redefined in the #act form, the same command no longer hides the line.
    run("#act orc: $1 hits you = #group x on");
    EXPECT_NE(receive("The orc hits you\n").find("The orc hits you\n"), std::string::npos);
}

TEST_F(Actions, FirstInListOrderWinsAndNiceOnePutsANewOneFirst)
{
    run("#act a: hello = #print a");
    run("#act b: hel = #print b");
    // Both a and b match hello; a was defined first and so comes first in the list.
    EXPECT_EQ(action_match(LIST_ACTIONS, "hello", 5), action_find(LIST_ACTIONS, "a"));
    // #nice 1 puts the next new record at the head of the list, ahead of a.
    run("#nice 1 #act c: ell = #print c");
    EXPECT_EQ(action_match(LIST_ACTIONS, "hello", 5), action_find(LIST_ACTIONS, "c"));
    // The nice value goes back to 0 once a record has used it.
    EXPECT_EQ(run("#nice"), "#nice: 0\n");
    run("#act d: ello = #print d");
    // With nice 0 a new record goes last: the list is now c a b d.
    EXPECT_STREQ(action_list->next->next->next->label, "d");
    run("#nice 2");
    run("#act e: x = y");
    // #nice 2 on its own sets the value for the next definition, which becomes second in the list,
    // right after c.
    EXPECT_STREQ(action_list->next->label, "e");
    run("#nice -4");
    EXPECT_EQ(run("#nice"), "#nice: 0\n");
    EXPECT_EQ(run("#nice x"), "#nice: #error: numeric value expected.\n");
}

TEST_F(Actions, ExpressionArguments)
{
    EXPECT_EQ(run("#nice (1+1)"), "");
    // A parenthesised argument is evaluated as an expression: 1+1 sets nice to 2 without printing
    // anything.
    EXPECT_EQ(nice_value, 2);
    EXPECT_EQ(run("#nice (\"a\")"), "#nice: #error: numeric value expected.\n");
    EXPECT_EQ(run("#nice (1"), "#nice: #error: missing right parenthesis.\n");
    // nice_value is reset by hand so the next definitions are not placed by it.
    nice_value = 0;
    // A parenthesised pattern is evaluated to its string, here ^HP:, before being stored.
    EXPECT_EQ(run("#action >x (\"^HP\" + \":\")=y"), "#new action: >+x ^HP:=y\n");
    EXPECT_EQ(run("#action"), "#the following action is defined:\n#action >+x@* ^HP:=y\n");
    // A number where a string pattern is needed is refused and defines nothing.
    EXPECT_EQ(run("#action >z (42)=y"), "#action: #error: string expected.\n");
    EXPECT_EQ(action_find(LIST_ACTIONS, "z"), nullptr);
    run("#action >q (\"(x)\")=y");
    // A stored pattern that starts with ( is listed as a quoted string expression, so reading the
    // listing back gives the same text rather than an expression.
    EXPECT_NE(run("#action").find("#action >+q@* (\"(x)\")=y\n"), std::string::npos);
    run("#prompt >p ^HP:$1>=#isprompt (1+2)");
    receive("HP:20> You\n");
    // #isprompt takes an expression too; here it evaluates to 3 and the stored prompt is HP:, the
    // line's first three characters.
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:");
}

TEST_F(Actions, DisabledActionsAreSkipped)
{
    run("#act a: hello = #print a");
    run("#act b: hello = #print b");
    // With a off, the next matching record in list order, b, is found.
    run("#act off a");
    EXPECT_EQ(action_match(LIST_ACTIONS, "hello", 5), action_find(LIST_ACTIONS, "b"));
    run("#act on a");
    EXPECT_EQ(action_match(LIST_ACTIONS, "hello", 5), action_find(LIST_ACTIONS, "a"));
    // The leading - defines c turned off, in group fight.
    run("#act -c@fight: zap = x");
    // Turning the group on enables c; turning it off again leaves zap unmatched.
    run("#group fight on");
    EXPECT_EQ(action_match(LIST_ACTIONS, "zap", 3), action_find(LIST_ACTIONS, "c"));
    run("#group fight off");
    EXPECT_EQ(action_match(LIST_ACTIONS, "zap", 3), nullptr);
}

TEST_F(Actions, ActDefinitionMessages)
{
    // The cases run in order in one fixture: the numbered labels 0 to 3 continue from case to
    // case, and the second case redefines a.
    struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"#act a: foo = bar", "#new act a: foo = bar\n"},
        {"#act a: foo2 = #gag", "#changed act a: foo2 = #gag\n"},
        {"#act -b@grp: x $1 = ", "#new act -b@grp: x $1 =\n"},
        {"#act @grp2: y = z", "#new act 0@grp2: y = z\n"},
        {"#act Exits: &1 = look", "#new act Exits: &1 = look\n"},
        {"#act HP:&1 = x", "#new act 1: HP:&1 = x\n"},
        {"#act .bad: p = q", "#new act 2: .bad: p = q\n"},
        {"#act /a(b)/i = say $1", "#new act 3: /a(b)/i = say $1\n"},
        {"#act /foo = x", "#act: the regular expression needs a closing /\n"},
        {"#act /foo/ x", "#act: = expected after the pattern\n"},
        {"#act foo bar", "#act: = expected: #act pattern = commands\n"},
        {"#act  = x", "#act: the pattern is empty\n"},
        {"#act q: = x", "#act: the pattern is empty\n"},
        {"#gag /x", "#gag: the regular expression needs a closing /\n"},
        {"#gag n:", "#gag: the pattern is empty\n"},
        {"#gag n: /x/", "#new gag n: /x/\n"},
    };
    // HP:&1, with no space after its colon, and .bad:, starting with a dot, are not taken as
    // labels: both stay in the pattern and get numbers.
    for (auto &c : cases)
        EXPECT_EQ(run(c.line), c.printed) << c.line;
}

TEST_F(Actions, BadExpressionChangesNothing)
{
    run("#act a: foo = bar");
    std::string out = run("#act a: /(unclosed/ = baz");
    // A bad expression is reported as a regexp error and the earlier definition of a is kept as it
    // was.
    EXPECT_EQ(out.rfind("#regexp error: ", 0), 0u) << out;
    EXPECT_EQ(text_of("a"), "#act a: foo = bar");
    out = run("#action %b x[=y");
    EXPECT_EQ(out.rfind("#regexp error: ", 0), 0u) << out;
    // A bad % expression defines no record at all.
    EXPECT_EQ(action_find(LIST_ACTIONS, "b"), nullptr);
}

TEST_F(Actions, BadTextPatternIsReportedWhenTried)
{
    run("#act a: foo $x = bar");
    // $x is not a digit: the definition is accepted, and the error comes when a line is tried,
    // before the line is shown as usual.
    EXPECT_EQ(receive("foo bar\n"), "#error: bad action pattern \"foo $x\"\n#missing digit after \"$x\"\nfoo bar\n");
    run("#act a: foo $0 = bar");
    EXPECT_EQ(receive("foo bar\n"), "foo bar\n");
}

TEST_F(Actions, ActSubcommands)
{
    EXPECT_EQ(run("#act"), "#no actions defined.\n");
    EXPECT_EQ(run("#gag"), "#no gags defined.\n");
    run("#act a: foo = bar");
    run("#gag g: junk");
    // The #act listing includes gags; the #gag listing shows gags only.
    EXPECT_EQ(run("#act"), "#act a: foo = bar\n#gag g: junk\n");
    EXPECT_EQ(run("#gag"), "#gag g: junk\n");
    EXPECT_EQ(run("#act off a"), "#action \"a\" is now off.\n");
    EXPECT_EQ(run("#act on a"), "#action \"a\" is now on.\n");
    EXPECT_EQ(run("#act off zz"), "#no action named \"zz\"\n");
    EXPECT_EQ(run("#act zz"), "#no action named \"zz\"\n");
    // Naming a record without a pattern prints nothing and puts its definition into next_input.
    EXPECT_EQ(run("#act a"), "");
    EXPECT_STREQ(next_input, "#act a: foo = bar");
    EXPECT_EQ(run("#act delete a"), "#deleted action \"a\"\n");
    EXPECT_EQ(action_find(LIST_ACTIONS, "a"), nullptr);
}

TEST_F(Actions, ActionTextMapsKindAndCommand)
{
    // Text from the #action forms becomes #act text: a > command starting with #print shows the
    // line, so #print is dropped; any other > command hides it, so #gag goes in front in braces
    // unless already there; a > record with no command becomes a #gag.
    struct {
        const char *definition;
        const char *label;
        const char *text;
    } cases[] = {
        {"#act a: foo = bar", "a", "#act a: foo = bar"},
        {"#gag b: foo", "b", "#gag b: foo"},
        {"#action >c foo=#print\\;say x", "c", "#act c: foo = say x"},
        {"#action >d foo=#print", "d", "#act d: foo ="},
        {"#action >e foo=say x", "e", "#act e: foo = {#gag;say x}"},
        {"#action >f foo={say x;say y}", "f", "#act f: foo = {#gag;say x;say y}"},
        {"#action >g foo=#gag\\;say", "g", "#act g: foo = #gag;say"},
        {"#action %h ^(a+)/b\\;c=say $1", "h", "#act h: /(^(a+)\\/b\\;c)/ = {#gag;say $1}"},
        {"#action %i x(y)=say $2 @3 $0 $12", "i", "#act i: /x(y)/ = {#gag;say $1 @2 $0 $12}"},
        {"#action %j x=#alias q=say $2", "j", "#act j: /x/ = {#gag;#alias q=say $2}"},
        {"#action %k x=", "k", "#act k: /x/ = {#gag;}"},
        {"#act -l@grp: foo = bar", "l", "#act -l@grp: foo = bar"},
        {"#act m: /x/ = ", "m", "#act m: /x/ ="},
        {"#action >n /x/=", "n", "#gag n: /x/"},
    };
    // % patterns become slash expressions with / escaped; when the command uses $1, the whole
    // match, the expression is wrapped in a group so $1 keeps its meaning, and otherwise $2 and @3
    // drop by one while $0 and $12 are left.
    for (auto &c : cases) {
        run(c.definition);
        // typed, a ';' ends the definition: a stored command may still hold one
        if (Action *a = action_find(LIST_ACTIONS, c.label))
            if (char *escaped = strstr(a->command, "\\;"))
                memmove(escaped, escaped + 1, strlen(escaped));
        EXPECT_EQ(text_of(c.label), c.text) << c.definition;
    }
}

TEST_F(ActionsSent, ActionTextReadsBackToTheSameBehaviour)
{
    // Two groups: in the % form they are $2 and $3, read back in the slash form as $1 and $2.
    run("#action %h ^([a-z]+) hits (you)=say $2 $3");
    std::string text = text_of("h");
    EXPECT_EQ(text, "#act h: /^([a-z]+) hits (you)/ = {#gag;say $1 $2}");
    // The > form hides the line, so only the bracketed command appears.
    EXPECT_EQ(receive("orc hits you\n"), "[say orc you]\n");
    run("#act delete h");
    run(text.c_str());
    EXPECT_EQ(text_of("h"), text);
    EXPECT_EQ(receive("orc hits you\n"), "[say orc you]\n");
    EXPECT_SENT("say orc you\nsay orc you\n");
}

TEST_F(Actions, ActionAndPromptSubcommands)
{
    EXPECT_EQ(run("#action"), "#no actions are defined.\n");
    EXPECT_EQ(run("#action >orc $1 hits you=flee"), "#new action: >+orc $1 hits you=flee\n");
    EXPECT_EQ(run("#action"), "#the following action is defined:\n#action >+orc@* $1 hits you=flee\n");
    // Redefining orc with - and a new group reports a change, and the printed line omits the
    // group.
    EXPECT_EQ(run("#action >-orc@war $1 bites you=flee"), "#changed action >-orc $1 bites you=flee\n");
    EXPECT_EQ(run("#action +orc"), "#action >orc $1 bites you is now on.\n");
    EXPECT_EQ(run("#action -orc"), "#action >orc $1 bites you is now off.\n");
    EXPECT_EQ(run("#action +zz"), "#no action, cannot turn on label: \"zz\"\n");
    // = copies the definition to next_input and prints nothing.
    EXPECT_EQ(run("#action =orc"), "");
    EXPECT_STREQ(next_input, "#action >-orc $1 bites you=flee");
    EXPECT_EQ(run("#action =zz"), "#no action, cannot list label: \"zz\"\n");
    EXPECT_EQ(run("#action"), "#the following action is defined:\n#action >-orc@war $1 bites you=flee\n");
    EXPECT_EQ(run("#action <orc"), "#deleting action: >-orc $1 bites you\n");
    EXPECT_EQ(run("#action <orc"), "#no action, cannot delete label: \"orc\"\n");
    EXPECT_EQ(run("#action >x foo"), "");
    EXPECT_EQ(action_list, nullptr);
    EXPECT_EQ(run("#action >"), "#action: label expected\n");
    EXPECT_EQ(run("#action >x =y"), "#error: pattern of #actions must be non-empty.\n");
    EXPECT_EQ(run("#prompt zz"), "#anonymous prompts not supported.\n#please use labelled prompts.\n");
    EXPECT_EQ(run("#prompt >p ^HP:&1>=#isprompt"), "#new prompt: >+p ^HP:&1>=#isprompt\n");
    EXPECT_EQ(run("#prompt"), "#the following prompt is defined:\n#prompt >+p ^HP:&1>=#isprompt\n");
    // Prompts live in their own list, so the action list stays empty.
    EXPECT_EQ(action_list, nullptr);
}

TEST_F(Actions, AnonymousActionsAreAddressedByPattern)
{
    EXPECT_EQ(run("#action foo bar=say x"), "#new action: >+0 foo bar=say x\n");
    // Without a label the record is found by its pattern: defining the same pattern again replaces
    // the command silently.
    EXPECT_EQ(run("#action foo bar=say y"), "");
    EXPECT_STREQ(action_find(LIST_ACTIONS, "0")->command, "say y");
    EXPECT_EQ(run("#action foo bar"), "");
    EXPECT_STREQ(next_input, "#action foo bar=say y");
    EXPECT_EQ(run("#action foo baz"), "#no action, cannot show pattern: \"foo baz\"\n");
    // An empty command after = deletes the record found by that pattern.
    EXPECT_EQ(run("#action foo bar="), "");
    EXPECT_EQ(action_list, nullptr);
    EXPECT_EQ(run("#action foo bar="), "#no action, cannot delete pattern: \"foo bar\"\n");
}

TEST_F(Actions, FailingCommandLeavesTheLineUnmatched)
{
    run("#action >e foo={#alias =x}");
    std::string out = receive("foo\nbar\n");
    // The command fails with an error, and the line is then shown as if no action had matched; the
    // next line is shown too.
    EXPECT_EQ(out, "#illegal alias name: is empty!\nfoo\nbar\n");
}

TEST_F(Actions, CommandMayDeleteItsOwnRecord)
{
    run("#act self: boom = #act delete self");
    // The first boom runs the command that deletes its own record; the second finds nothing and is
    // shown.
    EXPECT_EQ(receive("boom\nboom\n"), "boom\n#deleted action \"self\"\nboom\n");
    EXPECT_EQ(action_list, nullptr);
}

TEST_F(Actions, GagInsideAnActionCommandDoesNothing)
{
    run("#gag g: junk");
    run("#act a: x = #gag");
    // The line is hidden and record a is still defined afterwards.
    EXPECT_EQ(receive("x\n"), "");
    EXPECT_NE(action_find(LIST_ACTIONS, "a"), nullptr);
}

// The prefilter is rebuilt at most once per chunk: expressions defined or
// changed by an action's command must still be tried on the lines after it.
// Without a prefilter (no library, or a processor it cannot run on) every
// expression is tried.
TEST_F(Actions, ExpressionsChangedByAnActionHoldForTheRestOfTheChunk)
{
    // Definition messages are turned off so receive returns only the lines.
    options[OPT_INFO] = 0;
    for (bool prefilter : {true, false}) {
        regex_set_allow(prefilter);
        run("#reset action");
        // first defines second while the chunk is read, so next 1, later in the same chunk, must
        // already match it.
        run("#act first: /^go$/ = #act second: /^next [0-9]+/ = #print found");
        // third redefines second, so next 2 in the same chunk must no longer match, while never,
        // in the next chunk, must.
        run("#act third: /^stop$/ = #act second: /^never/ = #print found");
        EXPECT_EQ(receive("go\nnext 1\nstop\nnext 2\n"), "go\nnext 1\nfound\nstop\nnext 2\n") << prefilter;
        EXPECT_EQ(receive("next 3\nnever\n"), "next 3\nnever\nfound\n") << prefilter;
        run("#act delete second");
        EXPECT_EQ(receive("never\n"), "never\n") << prefilter;
    }
    regex_set_allow(true);
}

TEST_F(Actions, IndexAgreesWithTheListWalk)
{
    // A fixed seed makes every run try the same patterns and lines.
    std::mt19937 rng(7);
    const char *words[] = {"orc", "troll", "hits", "you", "the", "a", "big", "sword", "gold", "coin"};
    auto word = [&]() { return std::string(words[rng() % 10]); };
    char line[512];
    for (int i = 0; i < 400; i++) {
        std::string pattern;
        switch (rng() % 5) {
        case 0: pattern = word() + " $1 " + word(); break;
        case 1: pattern = "^" + word() + " &1"; break;
        case 2: pattern = "&1 " + word() + " " + word(); break;
        case 3: pattern = "$1 " + word(); break;
        default: pattern = word(); break;
        }
        snprintf(line, sizeof line, "#act a%d: %s = x", i, pattern.c_str());
        run(line);
        if (rng() % 7 == 0) {
            snprintf(line, sizeof line, "#act off a%d", i);
            run(line);
        }
    }
    run("#act re: /gold|sword/ = x");
    // The expression re and a record placed early by #nice bring a non-text kind and a non-default
    // position into the list.
    run("#nice 50 #act early: ^big = x");
    for (int i = 0; i < 2000; i++) {
        std::string text;
        int n = 1 + (int)(rng() % 6);
        for (int k = 0; k < n; k++)
            text += (k ? " " : "") + word();
        Action *expected = nullptr;
        Capture caps[CAPTURE_COUNT];
        // The reference is the first enabled record in list order: re, the only non-text record,
        // matches exactly the lines that hold gold or sword.
        for (Action *a = action_list; a && !expected; a = a->next)
            if (a->enabled && a->kind == KIND_TEXT && text_pattern_match(&a->text, text.c_str(), (int)text.size(), caps))
                expected = a;
            else if (a->enabled && a->kind != KIND_TEXT && (text.find("gold") != std::string::npos ||
                                                              text.find("sword") != std::string::npos))
                expected = a;
        ASSERT_EQ(action_match(LIST_ACTIONS, text.c_str(), (int)text.size()), expected) << text;
    }
}

}  // namespace

// The action every line should get: the first enabled record in list order
// whose pattern matches, found by walking the list.
Action *first_by_walk(const std::string &line, int list = LIST_ACTIONS)
{
    Capture caps[CAPTURE_COUNT];
    for (Action *a = list == LIST_PROMPTS ? prompt_list : action_list; a; a = a->next) {
        if (!a->enabled)
            continue;
        // Text patterns go through text_pattern_match, every other kind through regex_match.
        if (a->kind == KIND_TEXT ? text_pattern_match(&a->text, line.c_str(), (int)line.size(), caps)
                                 : regex_match(a->regex, line.c_str(), 1, caps, 0))
            return a;
    }
    return nullptr;
}

TEST_F(Actions, IndexKeepsListOrderThroughEveryKindOfChange)
{
    options[OPT_INFO] = 0;
    std::mt19937 rng(11);
    const char *words[] = {"orc", "troll", "hits", "you", "the", "big", "sword", "gold", "hitsyou", "orcs"};
    auto word = [&]() { return std::string(words[rng() % 10]); };
    // text patterns and regular expressions of every form the prefilter
    // reads: literal text it looks for, anchored or ignoring case, and
    // expressions it takes whole or not at all
    auto pattern = [&]() -> std::string {
        switch (rng() % 14) {
        case 0: return word() + " $1 " + word();
        case 1: return "^" + word() + " &1";
        case 2: return "&1 " + word() + " " + word();
        case 3: return "$1 " + word();
        // ${w} takes the current value of $w, which later steps change.
        case 4: return "${w} &1";
        case 5: return "/" + word() + "|" + word() + "/";
        case 6: return "/^" + word() + " (\\w+)/";
        case 7: return "/" + word() + " \\w+ " + word() + "/i";
        case 8: return "/(" + word() + ") \\1/";
        case 9: return "/" + word() + "s? " + word() + "$/";
        case 10: return "/(" + word() + "|" + word() + ") (the|you)/";
        case 11: return rng() % 2 ? "/x*/" : "/(?i)" + word() + " [a-z]+/";
        default: return word();
        }
    };
    // $w starts as gold; case 8 sets it to other words, and the last line empties it again.
    run("#var $w=gold");
    char line[512];
    for (int step = 0; step < 900; step++) {
        // Labels are drawn from 40, so most steps meet a record defined earlier and change, toggle
        // or delete it.
        int label = (int)(rng() % 40);
        int group = (int)(rng() % 3);
        switch (rng() % 12) {
        case 0: case 1: case 2:
            // One definition in five starts off; groups g0 to g2 are shared with the #group steps.
            snprintf(line, sizeof line, "#act %sl%d@g%d: %s = x", rng() % 5 ? "" : "-", label, group,
                     pattern().c_str());
            break;
        case 3:
            snprintf(line, sizeof line, "#nice %d #act l%d: %s = x", (int)(rng() % 8), label, pattern().c_str());
            break;
        case 4:
            // > gives a text pattern and % an expression of a single word; one in four is defined
            // off.
            snprintf(line, sizeof line, "#action %c%cl%d %s=x", rng() % 2 ? '>' : '%', rng() % 4 ? '+' : '-', label,
                     word().c_str());
            break;
        case 5: snprintf(line, sizeof line, "#act %s l%d", rng() % 2 ? "on" : "off", label); break;
        case 6: snprintf(line, sizeof line, "#group g%d %s", group, rng() % 2 ? "on" : "off"); break;
        case 7: snprintf(line, sizeof line, rng() % 2 ? "#act delete l%d" : "#action <l%d", label); break;
        case 8: snprintf(line, sizeof line, "#var $w=%s", word().c_str()); break;
        case 9: snprintf(line, sizeof line, "#action %cl%d", rng() % 2 ? '+' : '-', label); break;
        case 10: {
            std::string p = pattern();
            bool slash = p[0] == '/';
            if (slash)  // the slash form is #act's; prompts take % and an expression
                p = p.substr(1, p.rfind('/') - 1);
            snprintf(line, sizeof line, "#prompt %c%cp%d %s=x", slash || rng() % 2 ? '%' : '>', rng() % 4 ? '+' : '-',
                     label, p.c_str());
            break;
        }
        default: snprintf(line, sizeof line, "#prompt %cp%d", "<+-"[rng() % 3], label); break;
        }
        run(line);
        // most steps begin a new chunk, which lets the prefilter be rebuilt;
        // the others leave new expressions to be tried without it
        if (rng() % 4)
            action_index_new_chunk();
        for (int probe = 0; probe < 12; probe++) {
            std::string text;
            int n = 1 + (int)(rng() % 6);
            for (int k = 0; k < n; k++)
                text += (k ? " " : "") + word();
            // One probe in three starts with a capital letter, so case-sensitive and case-ignoring
            // patterns can give different answers.
            if (rng() % 3 == 0)
                text[0] = (char)toupper((unsigned char)text[0]);
            // Both lists must give exactly the record the plain walk gives, whatever the step
            // before.
            ASSERT_EQ(action_match(LIST_ACTIONS, text.c_str(), (int)text.size()), first_by_walk(text))
                << "after " << line << " on " << text;
            ASSERT_EQ(action_match(LIST_PROMPTS, text.c_str(), (int)text.size()), first_by_walk(text, LIST_PROMPTS))
                << "after " << line << " on " << text;
        }
    }
    run("#var $w=");
}

std::string labels(int list)
{
    std::string s;
    for (Action *a = list == LIST_PROMPTS ? prompt_list : action_list; a; a = a->next)
        s += std::string(s.empty() ? "" : " ") + a->label;
    return s;
}

TEST_F(Actions, NewRecordsGoLastAfterTheLastOneWasDeleted)
{
    options[OPT_INFO] = 0;
    run("#act a: x = y");
    run("#act b: x = y");
    run("#act c: x = y");
    // After the last record, c, is deleted, a new record still goes to the end.
    run("#act delete c");
    run("#act d: x = y");
    EXPECT_EQ(labels(LIST_ACTIONS), "a b d");
    // Nice 9 is past the end of a three-record list, so e goes last.
    run("#nice 9 #act e: x = y");
    run("#act f: x = y");
    run("#nice 1 #act g: x = y");
    run("#action <f");
    run("#act h: x = y");
    // g was placed first by nice 1; h still goes last after f, then the last record, was deleted.
    EXPECT_EQ(labels(LIST_ACTIONS), "g a b d e h");
    run("#reset action");
    run("#act i: x = y");
    run("#act i: z = y");
    EXPECT_EQ(labels(LIST_ACTIONS), "i");
    // the same label in the prompt list is another record
    run("#prompt >i x=y");
    run("#prompt >j x=y");
    run("#prompt <j");
    run("#prompt >k x=y");
    EXPECT_EQ(labels(LIST_PROMPTS), "i k");
    EXPECT_NE(action_find(LIST_ACTIONS, "i"), action_find(LIST_PROMPTS, "i"));
    EXPECT_EQ(action_find(LIST_ACTIONS, "k"), nullptr);
}

TEST_F(Actions, ManyLabelsAreFoundAfterDeletions)
{
    options[OPT_INFO] = 0;
    char line[64];
    for (int i = 0; i < 1000; i++) {
        snprintf(line, sizeof line, "#act l%d: w%d = y", i, i);
        run(line);
    }
    for (int i = 0; i < 1000; i += 3) {
        snprintf(line, sizeof line, "#act delete l%d", i);
        run(line);
    }
    for (int i = 0; i < 1000; i++) {
        snprintf(line, sizeof line, "l%d", i);
        Action *a = action_find(LIST_ACTIONS, line);
        ASSERT_EQ(a == nullptr, i % 3 == 0) << line;
        if (a) {
            // A found record must carry the exact label asked for, not a similar one such as l10
            // for l1.
            EXPECT_STREQ(a->label, line);
        }
    }
}
