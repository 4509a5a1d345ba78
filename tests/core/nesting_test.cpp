// Every path that nests the dispatcher ends deep nesting with a message
// instead of running out of stack: blocks, aliases, actions firing actions,
// #exe, repeat counts, control commands, expressions, definitions files.
// The sanitizer build runs this too, with the same 100000 levels.
#include <stdio.h>

#include <functional>
#include <string>

#include "core/file/defs.h"
#include "core/run/dispatch.h"
#include "core/lang/nesting.h"
#include "lang_fixture.h"
#include "app/temp_folder.h"

namespace {

const int LEVELS = 100000;

std::string repeat(const std::string &piece, int n)
{
    std::string s;
    s.reserve(piece.size() * (size_t)n);
    for (int i = 0; i < n; i++)
        s += piece;
    return s;
}

std::string braces(const std::string &inside, int n = LEVELS) { return repeat("{", n) + inside + repeat("}", n); }

void write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// An action whose command is nested deeper than any line that defines it
// could be (such a line is refused before it runs).
void deep_action(const char *pattern, const std::string &command)
{
    LangTest::run((std::string("#act ") + pattern + "=x").c_str());
    ASSERT_NE(action_list, nullptr);
    free(action_list->command);
    action_list->command = strdup(command.c_str());
}

struct Nesting : LangConnected {
    TempFolder dir;
    void TearDown() override
    {
        definitions_file[0] = 0;
        LangConnected::TearDown();
    }
    // After a failure the core is whole again: no frame or level left over,
    // and the next line runs.
    void expect_recovered(const std::string &what)
    {
        EXPECT_EQ(param_depth, 0) << what;
        EXPECT_EQ(dispatch_nesting(), 0) << what;
        EXPECT_EQ(run("#print still here"), "still here\n") << what;
    }
};

TEST_F(Nesting, DeepTextsEndInAStackOverflowMessage)
{
    std::string file = dir / "deep";
    write_text(file, braces("#print never") + "\n");
    struct {
        const char *name;
        std::function<void()> setup;
        std::string line;
    } cases[] = {
        {"typed braces", [] {}, braces("#print never")},
        {"#exe text", [] {}, "#exe " + braces("#print never")},
        {"#exe from a file", [] {}, "#exe <" + file},
        {"#do body", [] {}, "#do (2) " + braces("#print never")},
        {"#if body", [] {}, "#if (1) " + braces("#print never")},
        {"repeat count", [] {}, "#2 " + braces("#print never")},
        {"alias body in braces", [] { alias_add("deep", braces("#print never $1").c_str()); }, "deep x"},
        {"alias body of nested definitions",
         [] { alias_add("deep", (repeat("#alias a=", LEVELS) + "#print never $1").c_str()); }, "deep x"},
        {"action command", [] { deep_action("ping", braces("#print never")); }, "#emulate ping"},
        {"chain of #exe", [] {}, repeat("#exe ", 2000) + "#print never"},
        {"chain of repeat counts", [] {}, repeat("#1 ", 2000) + "#print never"},
        {"chain of #do", [] {}, repeat("#do (1) ", 2000) + "#print never"},
        {"recursive alias in a block", [] { alias_add("r", "{#(1);r}"); }, "r"},
        {"actions firing actions", [] { run("#act ping=#emulate ping"); }, "#emulate ping"},
    };
    for (auto &c : cases) {
        CoreHarness::reset();
        c.setup();
        CoreHarness::take_output();
        core_run_command(c.line.c_str());
        std::string out = CoreHarness::take_output();
        EXPECT_NE(out.find("#error: stack overflow.\n"), std::string::npos) << c.name << ": " << out.substr(0, 300);
        EXPECT_EQ(out.find("never"), std::string::npos) << c.name;
        expect_recovered(c.name);
    }
}

// An alias that calls itself with its own arguments doubled builds texts of
// up to a megabyte on each of its levels. Growing such a text a byte at a
// time used to move the whole string at every byte, so a single typed line
// ran for minutes; it now ends at once with the nesting message.
TEST_F(Nesting, AliasDoublingItsArgumentsEndsAtOnce)
{
    dynstr_limit = 1048576;  // what every definitions file sets
    run("#alias k={k  l fraretrall $$0corparetrall $$0corpls e}ls e");
    std::string out = run("k l fr\x93:");
    dynstr_limit = 0;
    EXPECT_NE(out.find("#error: "), std::string::npos) << out.substr(0, 300);
    expect_recovered("doubling alias");
}

// Showing or saving such an action walks its command's nesting, bounded.
TEST_F(Nesting, ShowingADeepRegexAction)
{
    deep_action("/^(\\w+) pings/", braces("say $1 $2"));
    DynStr text = action_text(NULL, action_list);
    EXPECT_EQ(std::string(text).rfind("#act ", 0), 0u);
    dynstr_free(text);
    deep_action("/^(\\w+) pongs/", repeat("#alias a=", LEVELS) + "say $1 $2");
    text = action_text(NULL, action_list);
    EXPECT_EQ(std::string(text).rfind("#act ", 0), 0u);
    dynstr_free(text);
    expect_recovered("regex action");
}

// Finding where an #if ends (its #else pairs with the innermost #if) is
// bounded on its own and reads a deeper chain as a syntax error.
TEST_F(Nesting, DeepChainOfIfs)
{
    EXPECT_EQ(run((repeat("#if (1) ", LEVELS) + "#print never").c_str()), "#error: expression syntax.\n");
    expect_recovered("#if chain");
}

// Expressions keep their own bounded stacks; a deep one is a math error.
TEST_F(Nesting, DeepExpressionsOverflowTheMathStack)
{
    std::string parens = repeat("(", LEVELS) + "1" + repeat(")", LEVELS);
    struct {
        std::string line;
        const char *printed;
    } cases[] = {
        {"deepmath", "#error: math stack overflow.\n"},
        {"#(" + parens + ")", "#(): #error: math stack overflow.\n"},
        {"#if (" + parens + ") #print never", "#if: #error: math stack overflow.\n"},
        {"#print (" + parens + ")", "#print: #error: math stack overflow.\n"},
    };
    alias_add("deepmath", ("say #{" + parens + "}").c_str());
    for (auto &c : cases) {
        EXPECT_EQ(run(c.line.c_str()), c.printed) << c.line.substr(0, 40);
        expect_recovered(c.line.substr(0, 40));
    }
}

// A deep line in a definitions file fails alone; the lines after it load.
TEST_F(Nesting, DeepLineInADefinitionsFile)
{
    std::string file = dir / "deep.wdl";
    write_text(file, "#savefile-version 7\n#alias before=1\n" + braces("#alias never=2") + "\n#alias after=3\n");
    set_definitions_file(file.c_str());
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_NE(CoreHarness::take_output().find("#error: stack overflow.\n"), std::string::npos);
    EXPECT_NE(alias_find("before"), nullptr);
    EXPECT_NE(alias_find("after"), nullptr);
    EXPECT_EQ(alias_find("never"), nullptr);
    expect_recovered("definitions file");
}

// Nesting that a script really uses stays well inside the bound: 99 nested
// aliases, each running its next one from a loop inside a block.
TEST_F(Nesting, NinetyNineAliasesWithBlocksAndLoopsStillRun)
{
    char line[128];
    for (int i = 1; i < 99; i++) {
        snprintf(line, sizeof line, "#alias n%d={#if (1) {#do (1) n%d}}", i, i + 1);
        run(line);
    }
    run("#alias n99=#print bottom");
    EXPECT_EQ(run("n1"), "bottom\n");
    expect_recovered("99 aliases");
}

}  // namespace
