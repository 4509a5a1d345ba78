// Variables: #var and its forms, the slot table, the built-in texts, and
// the argument forms with files and programs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../app/temp_folder.h"
#include "core/core.h"
#include "core/base/dynstr.h"
#include "core/base/nametable.h"
#include "core/lang/arguments.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core/lang/variables.h"
#include "core_harness.h"

namespace {

// Runs one command line through the core and returns the printed text the harness collected for
// it.
std::string run(const std::string &line)
{
    core_run_command(line.c_str());
    return CoreHarness::take_output();
}

// Looks a number variable up by name and length; a missing one yields -999999, a value no test
// here expects, so a missing variable fails the comparison instead of dereferencing null.
long number_of(const char *name)
{
    long *v = var_find_number(name, (int)strlen(name));
    return v ? *v : -999999;
}

std::string text_of(const char *name)
{
    DynStr *t = var_find_text(name, (int)strlen(name));
    return t ? std::string(dynstr_text(*t), (size_t)dynstr_len(*t)) : "<none>";
}

void write_file(const std::string &path, const std::string &content)
{
    // Binary mode writes the "\n" line ends exactly as given, which the line-range cases count on.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

struct Vars : ::testing::Test {
    void SetUp() override { CoreHarness::reset(); }
};

TEST_F(Vars, VarCreatesShowsAndDeletes)
{
    // The rows run in order and share state, so "#var hp = 50 " prints nothing because hp already
    // exists from the first row, and "#var name=" deletes the text the second row made; the
    // numbered rows reject -51 and 10 while the listing test accepts -50 and 9.
    struct {
        const char *typed;
        const char *printed;
    } cases[] = {
        {"#var hp=45", "#new variable: \"@hp\"\n"},
        {"#var name=Bob", "#new variable: \"$name\"\n"},
        {"#var hp=x", "#var: #error: numeric value expected.\n"},
        {"#var hp = 50 ", ""},
        {"#var @mana=-7xyz", "#new variable: \"@mana\"\n"},
        {"#var count=+12  ", "#new variable: \"@count\"\n"},
        {"#var $prompt=", "#cannot delete variable: \"$prompt\"\n"},
        {"#var $last_line=", "#cannot delete variable: \"$last_line\"\n"},
        {"#var $nosuch=", "#error: undefined variable.\n"},
        {"#var name=", "#deleted variable: \"$name\"\n"},
        {"#var @(-51)=1", "#error: operand or index out of range.\n"},
        {"#var @10=1", "#error: operand or index out of range.\n"},
        {"#var @(\"x y\")=1", "#error: invalid variable name.\n"},
        {"#var @(\"1x\")=1", "#error: invalid variable name.\n"},
        {"#var @a-b=1", "#error: invalid variable name.\n"},
        {"#var %x=1", "#error: invalid variable name.\n"},
        {"#var @(1+)=1", "#var: #error: value expected.\n"},
        {"#var @(1", "#var: #error: missing right parenthesis.\n"},
        {"#var @(1=1)", "#var: #error: expression syntax.\n"},
        {"#var @\"a\"=1", "#var: #error: string expected.\n"},
        {"#var @(\"fresh\")=3", "#new variable: @fresh\n"},
        {"#var $(-3)=low", ""},
        {"#var @-3=9", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.typed), c.printed) << c.typed;
    // hp holds 50 from the spaced row, "-7xyz" kept only its leading -7, and "+12" became 12.
    EXPECT_EQ(number_of("hp"), 50);
    EXPECT_EQ(text_of("name"), "<none>");
    EXPECT_EQ(number_of("mana"), -7);
    EXPECT_EQ(number_of("count"), 12);
    EXPECT_EQ(number_of("fresh"), 3);
    // "$(-3)" and "@-3" address the same numbered slot, which holds a text and a number side by
    // side.
    EXPECT_EQ(std::string(dynstr_text(*numvar_text(-3))), "low");
    EXPECT_EQ(*numvar_number(-3), 9);

    // deleting a numbered variable drops its text and keeps its number
    run("#var @-3=");
    // numvar_text hands back the slot's text pointer, which is null after the delete.
    EXPECT_EQ(*numvar_text(-3), nullptr);
    EXPECT_EQ(*numvar_number(-3), 9);
}

TEST_F(Vars, ShowingPutsTheDefinitionIntoTheInputLine)
{
    run("#var hp=45");
    run("#var $name=say \"hi\"\\;x");
    run("#var @-2=3");
    run("#var $1=one");
    // Showing fills the input line with "#(name = value)": the bare name and the @, @(-2) and
    // $("name") forms find the same variable, and a text is quoted with its inner quotes escaped
    // while the \; stays escaped.
    struct {
        const char *typed;
        const char *input;
    } cases[] = {
        {"#var @hp", "#(@hp = 45)"},
        {"#var hp", "#(@hp = 45)"},
        {"#var $name", "#($name = \"say \\\"hi\\\"\\;x\")"},
        {"#var @-2", "#(@-2 = 3)"},
        {"#var @(-2)", "#(@-2 = 3)"},
        {"#var $1", "#($1 = \"one\")"},
        {"#var $(\"name\")", "#($name = \"say \\\"hi\\\"\\;x\")"},
    };
    for (auto &c : cases) {
        // The input line is emptied first so a definition left by an earlier case cannot pass the
        // check; showing itself prints nothing.
        next_input[0] = 0;
        EXPECT_EQ(run(c.typed), "") << c.typed;
        EXPECT_STREQ(next_input, c.input) << c.typed;
    }
}

TEST_F(Vars, ShowingAMissingVariableCreatesIt)
{
    // Showing a name that does not exist makes it with the number 0, announces it, and still fills
    // the input line.
    EXPECT_EQ(run("#var @later"), "#new variable: \"@later\"\n");
    EXPECT_STREQ(next_input, "#(@later = 0)");
    // With OPT_INFO off the creation message is left out, yet the variable is still made.
    options[OPT_INFO] = 0;
    EXPECT_EQ(run("#var $quiet=1"), "");
    EXPECT_EQ(text_of("quiet"), "1");
}

TEST_F(Vars, ListingShowsNamedThenNumbered)
{
    // Info is off so the creations print nothing, and both built-in texts are emptied so their
    // listed lines are known.
    options[OPT_INFO] = 0;
    dynstr_clear(*prompt_text);
    dynstr_clear(*last_line_text);
    run("#var @b=2");
    run("#var @a=1");
    run("#var @zero=0");
    run("#var $t=x\\\\y");
    run("#var @-50=5");
    run("#var $9=nine");
    // The listing sorts numbers by name, then texts by name with the built-ins among them, then
    // numbered slots; the stored list still has zero, the last number made, at its head, so new
    // numbers go in front.
    EXPECT_EQ(run("#var"),
              "#the following variables are defined:\n"
              "#(@a = 1)\n#(@b = 2)\n#(@zero = 0)\n"
              "#($last_line = \"\")\n#($prompt = \"\")\n#($t = \"x\\\\y\")\n"
              "#(@-50 = 5)\n#($9 = \"nine\")\n");
    // the stored order is untouched by listing
    EXPECT_STREQ(var_list(VAR_NUMBER)->name, "zero");
}

TEST_F(Vars, BuiltInTextsAreTheCoreSpecialTexts)
{
    // The lookup returns the core's own prompt_text and last_line_text pointers, so a write
    // through #var or directly is seen on both sides.
    EXPECT_EQ(var_find_text("prompt", 6), prompt_text);
    EXPECT_EQ(var_find_text("last_line", 9), last_line_text);
    run("#var $prompt=HP:20>");
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:20>");
    *last_line_text = dynstr_copy_text(*last_line_text, "You see a troll.");
    EXPECT_EQ(text_of("last_line"), "You see a troll.");
    // variables_reset keeps the binding and the prompt's content, so the test empties both texts
    // itself before it ends.
    variables_reset();
    EXPECT_EQ(var_find_text("prompt", 6), prompt_text);
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:20>");
    dynstr_clear(*prompt_text);
    dynstr_clear(*last_line_text);
}

TEST_F(Vars, DeletingKeepsIndexesContiguous)
{
    options[OPT_INFO] = 0;
    run("#var @a=1");
    run("#var @b=2");
    run("#var @c=3");
    int a_index = var_lookup("a", 1, VAR_NUMBER)->index;
    int c_index = var_lookup("c", 1, VAR_NUMBER)->index;
    // Deleting a moves the last number, c, into a's index, and c's old index then has no slot, so
    // var_number returns null there and the used indexes stay contiguous.
    run("#var @a=");
    EXPECT_EQ(var_lookup("a", 1, VAR_NUMBER), nullptr);
    EXPECT_EQ(var_lookup("c", 1, VAR_NUMBER)->index, a_index);
    EXPECT_EQ(*var_number(a_index), 3);
    EXPECT_EQ(var_number(c_index), nullptr);
}

TEST_F(Vars, SlotTableGrowsAndShrinksBack)
{
    options[OPT_INFO] = 0;
    const int count = 450;
    // 450 numbers and 450 texts are made, each holding a value derived from its own counter.
    for (int i = 0; i < count; i++) {
        run("#var @n" + std::to_string(i) + "=" + std::to_string(i));
        run("#var $t" + std::to_string(i) + "=v" + std::to_string(i));
    }
    for (int i = 0; i < count; i++) {
        std::string n = "n" + std::to_string(i), t = "t" + std::to_string(i);
        ASSERT_EQ(number_of(n.c_str()), i);
        NamedVar *v = var_lookup(t.c_str(), (int)t.size(), VAR_TEXT);
        ASSERT_NE(v, nullptr);
        // Each text's table entry must point at the text inside its own record after every growth.
        ASSERT_EQ(var_text(v->index), &v->text);
    }
    // Deleting the 225 even-numbered numbers must leave the 225 odd ones in 225 distinct indexes
    // from 10 up, each used once, which the used flags confirm.
    for (int i = 0; i < count; i += 2)
        run("#var @n" + std::to_string(i) + "=");
    // the remaining numbers hold the indexes 10 .. 10 + count/2 - 1
    std::vector<bool> used(count / 2, false);
    for (NamedVar *v = var_list(VAR_NUMBER); v; v = v->next) {
        ASSERT_GE(v->index, 10);
        ASSERT_LT(v->index, 10 + count / 2);
        used[v->index - 10] = true;
        ASSERT_EQ(var_number(v->index), &v->number);
    }
    for (bool u : used)
        EXPECT_TRUE(u);
    // The odd numbers keep their values through the moves.
    for (int i = 1; i < count; i += 2) {
        std::string n = "n" + std::to_string(i);
        ASSERT_EQ(number_of(n.c_str()), i);
    }
}

TEST_F(Vars, NamesLiveInTheirHashBucket)
{
    // The hash values are pinned, and "ab" as a number and as a text live side by side under one
    // name.
    EXPECT_EQ(name_hash("a"), 97);
    EXPECT_EQ(name_hash("ab"), 41);
    run("#var @ab=1");
    run("#var $ab=x");
    EXPECT_EQ(number_of("ab"), 1);
    EXPECT_EQ(text_of("ab"), "x");
    EXPECT_EQ(var_lookup("a", 1, VAR_NUMBER), nullptr);
    // Lookup reads only the given length, so "abc" with length 2 finds the same record as "ab".
    EXPECT_EQ(var_lookup("abc", 2, VAR_NUMBER), var_lookup("ab", 2, VAR_NUMBER));
}

TEST_F(Vars, VariablesAreSubstitutedInLateInstructions)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    run("#var hp=45");
    run("#var $who=Bob");
    // The body of the #if is sent at the tick, with @hp, ${who} and $who each replaced by its
    // value.
    run("#if (1) say @hp ${who} $who");
    core_tick();
    EXPECT_EQ(server.wait_for(15), "say 45 Bob Bob\n");
}

struct VarFiles : Vars {
    // Each test gets its own temporary folder for the files it writes.
    TempFolder folder;
};

TEST_F(VarFiles, FileAndProgramForms)
{
    std::string file = folder / "three.txt";
    write_file(file, "one\ntwo\nthree\n");
    options[OPT_INFO] = 0;
    // Ranges count lines from 1 and include both ends: (;2;2) gives the second line, an empty
    // start means the first line, an empty end the last, and one number reads from that line to
    // the end; "<error>" marks a row that must fail with an expression syntax error.
    struct {
        std::string typed;
        const char *text;
    } cases[] = {
        {"#var $x=<" + file, "one\ntwo\nthree\n"},
        {"#var $x=<(\"" + file + "\";2;2)", "two\n"},
        {"#var $x=<(\"" + file + "\";2;)", "two\nthree\n"},
        {"#var $x=<(\"" + file + "\";;2)", "one\ntwo\n"},
        {"#var $x=<(\"" + file + "\";3)", "three\n"},
        {"#var $x=!printf 'a\\\\nb\\\\n'", "a\nb\n"},
        {"#var $x=!(\"printf 'p\\\\nq\\\\nr'\";3;3)", "r"},
        {"#var $x=(\"lit\" + 1)", "<error>"},
        {"#var $x=(\"lit\" + \"eral\")", "literal"},
        {"#var $x=(6*7)", "42"},
        {"#var $x= a\\;b ", "a;b "},
    };
    for (auto &c : cases) {
        std::string printed = run(c.typed);
        if (std::string(c.text) == "<error>") {
            EXPECT_EQ(printed, "#var: #error: expression syntax.\n") << c.typed;
            continue;
        }
        EXPECT_EQ(printed, "") << c.typed;
        // Program rows hold the program's output, so "r" has no newline because the output had
        // none; " a\;b " loses its leading space, keeps the trailing one, and the \; becomes ;.
        EXPECT_EQ(text_of("x"), c.text) << c.typed;
    }
    // A number cannot come from a file starting with "one"; after the rewrite, 17 is read past the
    // leading space and stops before "apples".
    EXPECT_EQ(run("#var @n=<(\"" + file + "\")"), "#var: #error: numeric value expected.\n");
    write_file(file, " 17 apples\n");
    run("#var @n=<" + file);
    EXPECT_EQ(number_of("n"), 17);
}

TEST_F(VarFiles, MissingFileIsReported)
{
    std::string missing = folder / "missing.txt";
    run("#var $x=before");
    // The failed open names the path and leaves x at its earlier value.
    EXPECT_EQ(run("#var $x=<" + missing), "#var: #error opening \"" + missing + "\"\n");
    EXPECT_EQ(text_of("x"), "before");
    // These three fail while the argument is parsed, and the output holds only the parse error,
    // with no opening error.
    EXPECT_EQ(run("#var $x=<(\"" + missing + "\";x)"), "#var: #error: value expected.\n");
    EXPECT_EQ(run("#var $x=<(\"" + missing + "\";\"a\")"), "#var: #error: numeric value expected.\n");
    EXPECT_EQ(run("#var $x=<(\"" + missing + "\""), "#var: #error: missing right parenthesis.\n");
}

TEST_F(Vars, ReadArgumentForms)
{
    // Plain forms set no range and leave 0 and 0, as does ("f";) with one empty field; ";;" gives
    // the whole range 1 to 2147483647, and an expression such as 1+1 is evaluated for the start.
    struct {
        const char *text;
        bool ok;
        const char *value;
        int mode;
        long start, end;
    } cases[] = {
        {"  plain\\ text", true, "plain text", ARG_PLAIN, 0, 0},
        {"<name", true, "name", ARG_FILE, 0, 0},
        {"!cmd arg", true, "cmd arg", ARG_PROGRAM, 0, 0},
        {"(\"f\";2;5)", true, "f", ARG_PLAIN, 2, 5},
        {"<(\"f\";;)", true, "f", ARG_FILE, 1, 2147483647},
        {"(\"f\";;4)", true, "f", ARG_PLAIN, 1, 4},
        {"(\"f\";1+1)", true, "f", ARG_PLAIN, 2, 2147483647},
        {"(\"f\";)", true, "f", ARG_PLAIN, 0, 0},
        {"(12)", false, "", 0, 0, 0},
        {"(\"f\"", false, "", 0, 0, 0},
    };
    for (auto &c : cases) {
        // The outputs start at values no row expects, so a field read_argument leaves unset shows
        // up.
        DynStr out = NULL;
        int mode = -1;
        long start = -1, end = -1;
        // "t" is the name put before any error message, as in "#t: #error: ...".
        bool ok = read_argument(c.text, &out, &mode, "t", false, &start, &end);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_STREQ(dynstr_text(out), c.value) << c.text;
            EXPECT_EQ(mode, c.mode) << c.text;
            EXPECT_EQ(start, c.start) << c.text;
            EXPECT_EQ(end, c.end) << c.text;
        }
        dynstr_free(out);
        core_error = 0;
    }
    // Only the rejected rows printed: "(12)" has no string, and "(\"f\"" lacks its closing
    // parenthesis.
    EXPECT_EQ(CoreHarness::take_output(),
              "#t: #error: string expected.\n#t: #error: missing right parenthesis.\n");
}

}  // namespace
