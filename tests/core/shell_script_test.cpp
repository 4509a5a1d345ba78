// The #! script maker (core/session/shell_script.cpp): where captured text may
// stand in a shell command, and where it is refused. Nothing runs here;
// the end-to-end runs are in server_text_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/dynstr.h"
#include "core/text/literal.h"
#include "core/session/shell_script.h"
#include "core/base/state.h"
#include "core_harness.h"
#include "fuzz/support/split.h"

namespace {

const char *const command_refusal = "#!: received text cannot name a program or be run as commands\n";

struct ShellScriptTest : ::testing::Test {
    ShellScript script = {};
    void SetUp() override { CoreHarness::reset(); }
    void TearDown() override
    {
        shell_script_free(&script);
        core_error = 0;
        CoreHarness::take_output();
    }

    // Builds the script of `command` with each "@1" in it made captured
    // text holding `captured`.
    bool build(const std::string &command, const std::string &captured = "x")
    {
        shell_script_free(&script);
        DynStr text = nullptr;
        size_t at = 0;
        for (size_t found; (found = command.find("@1", at)) != std::string::npos; at = found + 2) {
            text = dynstr_append_bytes(text, command.data() + at, (int)(found - at));
            text = literal_append(text, captured.data(), (int)captured.size());
        }
        text = dynstr_append_bytes(text, command.data() + at, (int)(command.size() - at));
        core_error = 0;
        CoreHarness::take_output();
        bool ok = shell_script_build(dynstr_text(text), &script);
        dynstr_free(text);
        return ok;
    }
};

// Captured text where the shell reads the program to run: the start of a
// command in every form, a part of that word, and the arguments of the
// commands that run their arguments (or what they read) as commands.
TEST_F(ShellScriptTest, CapturedTextCannotNameTheProgram)
{
    const char *commands[] = {
        // the first word of a command
        "@1",
        "@1 arg",
        "echo a; @1",
        "echo a & @1",
        "echo a && @1",
        "echo a || @1",
        "echo a | @1",
        "echo a\n@1",
        "echo a;\n\n  @1",
        "(@1)",
        "(echo a) && (@1)",
        "{ @1; }",
        "x=$(@1)",
        "echo $(@1)",
        "echo \"$(@1)\"",
        "echo `@1`",
        "echo \"`@1`\"",
        "if @1; then :; fi",
        "if true; then @1; fi",
        "if false; then :; else @1; fi",
        "if false; then :; elif @1; then :; fi",
        "while @1; do :; done",
        "until @1; do :; done",
        "for i in 1; do @1; done",
        "! @1",
        "case a in a) @1;; esac",
        "case a in b) ;; a|@1) ;; esac",
        "f() { @1; }",
        // after assignments and redirections, the command is still to come
        "A=x @1",
        "A=x B=\"y z\" @1",
        ">out @1",
        "2>err @1",
        "<in >out 2>&1 @1",
        "<<E @1\nbody\nE\n",
        // a part of that word, in any quoting
        "/usr/bin/@1",
        "@1x arg",
        "x@1 arg",
        "\"@1\" arg",
        "'@1' arg",
        "\\@1",
        "$@1",
        "A@1=x",
        "${none:-@1} arg",
        "\"${none:-@1}\" arg",
        "$(printf %s @1) arg",
        "`printf %s @1` arg",
        "\"$(printf %s \"@1\")\" arg",
        // commands that run their arguments as commands or programs
        "eval @1",
        "eval echo @1",
        "eval \"echo @1\"",
        "eval >&2 @1",
        "sh -c @1",
        "bash -c \"@1\"",
        "/bin/sh -c 'echo @1'",
        "sh script @1",
        ". @1",
        "source @1",
        "exec @1",
        "command @1",
        "env @1",
        "env A=1 @1",
        "nice -n 5 @1",
        "xargs @1",
        "trap @1 EXIT",
        "'eval' @1",
        "e\\val @1",
        "A=1 eval @1",
        "echo a; eval \"$(printf %s @1)\"",
        // a program named by a variable or a command's output could be any
        "$cmd @1",
        "\"$SHELL\" -c @1",
        "$(which sh) -c @1",
        // a here-document a shell reads as commands
        "sh <<E\n@1\nE\n",
        "bash<<-E\n\t@1\n\tE\n",
        "<<E sh\n@1\nE\n",
        // a command in a here-document's substitution
        "cat <<E\n$(@1)\nE\n",
        "cat <<E\n`@1`\nE\n",
    };
    for (const char *command : commands) {
        EXPECT_FALSE(build(command)) << command;
        EXPECT_EQ(core_error, ERR_SYNTAX) << command;
        EXPECT_EQ(CoreHarness::take_output(), command_refusal) << command;
    }
}

// Captured text as an argument, a value or a here-document's text, next to
// the same words in command places, is passed on as one parameter.
TEST_F(ShellScriptTest, CapturedTextStaysAnArgument)
{
    struct {
        const char *command;
        const char *script;
    } cases[] = {
        {"echo @1", "echo \"${1}\""},
        {"echo a; echo @1", "echo a; echo \"${1}\""},
        {"echo a\necho @1", "echo a\necho \"${1}\""},
        {"printf %s @1 >out", "printf %s \"${1}\" >out"},
        {"printf %s @1>out", "printf %s \"${1}\">out"},
        {"echo 2>err @1", "echo 2>err \"${1}\""},
        {"echo >&2 @1", "echo >&2 \"${1}\""},
        {"echo x@1y", "echo x\"${1}\"y"},
        {"A=@1", "A=\"${1}\""},
        {"A=@1 B=x@1 echo y", "A=\"${1}\" B=x\"${2}\" echo y"},
        {"A=\"@1\"; echo \"$A\"", "A=\"${1}\"; echo \"$A\""},
        {"x=$(printf %s @1)", "x=$(printf %s \"${1}\")"},
        {"echo \"$(printf %s '@1')\"", "echo \"$(printf %s ''\"${1}\"'')\""},
        {"echo `printf %s @1`", "echo $(printf %s \"${1}\")"},
        {"echo ${none:-@1}", "echo ${none:-\"${1}\"}"},
        {"for i in @1; do echo \"$i\"; done", "for i in \"${1}\"; do echo \"$i\"; done"},
        {"case @1 in x) echo;; esac", "case \"${1}\" in x) echo;; esac"},
        {"if true; then echo @1; fi", "if true; then echo \"${1}\"; fi"},
        {"test -n @1 && echo y", "test -n \"${1}\" && echo y"},
        // reserved words and command names as arguments
        {"echo then @1", "echo then \"${1}\""},
        {"echo eval sh -c @1", "echo eval sh -c \"${1}\""},
        {"printf %s sh; echo @1", "printf %s sh; echo \"${1}\""},
        {"/usr/bin/printf %s @1", "/usr/bin/printf %s \"${1}\""},
        {"shx @1", "shx \"${1}\""},
        // here-documents a program reads as text, and comments
        {"cat <<E\n@1\nE\n", "cat <<E\n${1}\nE\n"},
        {"cat <<E\n$(printf %s @1)\nE\necho @1", "cat <<E\n$(printf %s \"${1}\")\nE\necho \"${2}\""},
        {"x=$(cat <<E\n@1\nE\n)", "x=$(cat <<E\n${1}\nE\n)"},
        {"echo x # @1", "echo x # "},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(build(c.command, "a b;c")) << c.command << CoreHarness::take_output();
        EXPECT_EQ(std::string(dynstr_text(script.script)), c.script) << c.command;
        for (int i = 0; i < script.count; i++)
            EXPECT_EQ(std::string(dynstr_text(script.texts[i])), "a b;c") << c.command;
    }
}

// Here-documents are read from the lines after the one that names them;
// where a substitution around them makes it unclear which lines those are,
// or there are more of them than the maker follows, the command is refused
// (before, a ninth one was dropped and an inner substitution's could be
// taken for the outer ones').
TEST_F(ShellScriptTest, HereDocumentsCrossingSubstitutionsAreRefused)
{
    std::string nine;
    for (int i = 0; i < 9; i++)
        nine += "cat <<E" + std::to_string(i) + " ";
    nine += "\n@1\n";
    const std::string commands[] = {
        nine,
        "cat <<A; echo $(cat <<B)\nA\nB\necho @1",
        "cat <<A $(echo\n)\n@1\nA\n",
        "cat <<E\n$(printf %s\n@1)\nE\n",
        "cat <<E\n$(cat <<F\n@1\nF\n)\nE\n",
        "cat <<E `echo\necho` @1\nE\n",
        "echo $(cat <<E)\n@1\nE\n",
    };
    for (const std::string &command : commands) {
        EXPECT_FALSE(build(command)) << command;
        EXPECT_EQ(core_error, ERR_SYNTAX) << command;
        std::string shown = CoreHarness::take_output();
        EXPECT_EQ(shown.rfind("#!: received text cannot stand ", 0), 0u) << command << shown;
        EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    }
    // eight are fine
    std::string eight;
    for (int i = 0; i < 8; i++)
        eight += "cat <<E" + std::to_string(i) + " ";
    eight += "\n";
    for (int i = 0; i < 8; i++)
        eight += "@1\nE" + std::to_string(i) + "\n";
    EXPECT_TRUE(build(eight)) << CoreHarness::take_output();
    EXPECT_EQ(script.count, 8);
}

// Inside $(...) a case pattern's ')' does not end the substitution; the
// maker does not follow patterns, so captured text after such a case is
// refused rather than taken for an argument outside it (where the shell
// would run it as the pattern's command). Outside $(...) a case is fine.
TEST_F(ShellScriptTest, CaptureAfterACaseInsideASubstitutionIsRefused)
{
    const char *refused[] = {
        "echo $(case a in a) @1;; esac)",
        "echo \"$(case a in (a) echo;; esac)\" @1",
    };
    for (const char *command : refused) {
        EXPECT_FALSE(build(command)) << command;
        EXPECT_EQ(CoreHarness::take_output(), "#!: received text cannot stand after a case inside $(...) in a shell command\n")
            << command;
    }
    EXPECT_TRUE(build("case @1 in a) echo @1;; esac; echo $(printf %s @1)"));
    EXPECT_EQ(std::string(dynstr_text(script.script)),
              "case \"${1}\" in a) echo \"${2}\";; esac; echo $(printf %s \"${3}\")");
}

// Found by the fuzz target: nested here-documents and substitutions that
// made the maker read past its table of here-documents. The input is cut
// into the player's and captured pieces as the target does.
TEST_F(ShellScriptTest, FuzzFoundNestedHereDocuments)
{
    static const unsigned char input[] = {
        0x28, 0x0a, 0x47, 0x29, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x08, 0x3c, 0x3c, 0x45, 0x0a, 0x24, 0x28, 0x0a,
        0x29, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x0a, 0xd4, 0x44, 0x45, 0x65, 0x44, 0x44, 0x04, 0xff, 0x14, 0x0a,
        0x03, 0x06, 0x01, 0x6d, 0x20, 0x48, 0x3f, 0x31, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x3c,
        0x3c, 0x28, 0x0a, 0x3c, 0x3c, 0x45, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x45,
        0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x0a, 0xd4,
        0x44, 0x45, 0x65, 0x44, 0x44, 0x04, 0xff, 0x14, 0x0a, 0x03, 0x06, 0x01, 0x6d, 0x20, 0x48, 0x3f, 0x31, 0x0a,
        0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x0a, 0x3c, 0x3c, 0x45, 0x0a, 0x24, 0x28,
        0x0a, 0x29, 0x45, 0x0a, 0x3c, 0x3c, 0x45, 0x03, 0x06, 0x01, 0x6d, 0x20, 0x48, 0x3f, 0x31, 0x0a, 0x24, 0x28,
        0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x0a, 0x3c, 0x3c, 0x45, 0x0a, 0x0a, 0x29, 0x45, 0x0a,
        0x0a, 0x29, 0x28, 0x02, 0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a,
        0x29, 0x28, 0x02, 0x0a, 0xd4, 0x44, 0x45, 0x65, 0x44, 0x44, 0x04, 0xff, 0x14, 0x0a, 0x03, 0x06, 0x01, 0x6d,
        0x20, 0x48, 0x3f, 0x31, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x0a, 0x3c,
        0x3c, 0x45, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x0a, 0xd4, 0x44, 0x45, 0x65,
        0x44, 0xff, 0x14, 0x0a, 0x03, 0x06, 0x01, 0x6d, 0x20, 0x48, 0x3f, 0x31, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45,
        0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x0a, 0x3c, 0x3c, 0x45, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a,
        0x29, 0x28, 0x02, 0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29,
        0x28, 0x02, 0x0a, 0xd4, 0x44, 0x45, 0x65, 0x44, 0x44, 0x04, 0xff, 0x14, 0x0a, 0x03, 0x06, 0x01, 0x6d, 0x20,
        0x48, 0x3f, 0x31, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x45, 0x0a, 0x0a, 0x29, 0x3c,
        0x3c, 0x28, 0x24, 0x29, 0x28, 0x0a, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x0a, 0xd4, 0x44, 0x45, 0x65, 0x44,
        0x44, 0x04, 0xff, 0x14, 0x0a, 0x03, 0x06, 0x01, 0x6d, 0x20, 0x48, 0x3f, 0x31, 0x0a, 0x24, 0x28, 0x0a, 0x29,
        0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x0a, 0x3c, 0x3c, 0x45, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a,
        0x0a, 0x29, 0x28, 0x02, 0x0a, 0xd4, 0x44, 0x45, 0x65, 0x44, 0xff, 0x14, 0x0a, 0x03, 0x06, 0x01, 0x6d, 0x20,
        0x48, 0x3f, 0x31, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x0a, 0x3c, 0x3c,
        0x45, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x45, 0x0a, 0x0a, 0x29, 0x3c, 0x3c,
        0x28, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a, 0x29, 0x28, 0x02, 0x0a, 0xd4, 0x44, 0x45, 0x65, 0x44, 0x44,
        0x04, 0xff, 0x14, 0x0a, 0x03, 0x06, 0x01, 0x6d, 0x20, 0x48, 0x3f, 0x31, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45,
        0x0a, 0x0a, 0x29, 0x3c, 0x3c, 0x28, 0x0a, 0x3c, 0x3c, 0x45, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45, 0x0a, 0x0a,
        0x29, 0x28, 0x02, 0x29, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0xff, 0x14, 0x0a, 0x03, 0xfd, 0xfe,
        0x92, 0xdf, 0xc3, 0xc3, 0xba, 0x09, 0xdc, 0x28, 0x0a, 0x3c, 0x3c, 0x45, 0x0a, 0x24, 0x28, 0x0a, 0x29, 0x45,
        0x0a, 0x0a, 0x29, 0x28, 0x02, 0x0a, 0x0a,
    };
    std::vector<std::string> pieces = split_input(input, sizeof input);
    DynStr command = nullptr;
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i % 2 == 0) {
            std::string own = pieces[i];
            for (char &c : own)
                if (c == LIT_OPEN || c == LIT_CLOSE || c == LIT_ESCAPE)
                    c = '?';
            command = dynstr_append_bytes(command, own.data(), (int)own.size());
        } else {
            command = literal_append(command, pieces[i].data(), (int)pieces[i].size());
        }
    }
    core_error = 0;
    EXPECT_FALSE(shell_script_build(dynstr_text(command), &script));
    EXPECT_EQ(core_error, ERR_SYNTAX);
    std::string shown = CoreHarness::take_output();
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    dynstr_free(command);
}

}  // namespace
