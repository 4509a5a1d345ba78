// The definitions file: the written form, loading old and odd files, and
// saving that never loses the previous file.
#include <filesystem>
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/core.h"
#include "core/file/defs.h"
#include "core/run/dispatch.h"
#include "core/kinds/edit.h"
#include "core/kinds/keys.h"
#include "core/text/literal.h"
#include "core/kinds/logs.h"
#include "core/kinds/marks.h"
#include "core/patterns/patterns.h"
#include "core/base/state.h"
#include "core/kinds/subst.h"
#include "core/text/text.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"
#include "core_harness.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Names of the temporary files a save left in the folder.
std::vector<std::string> temporaries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (!strncmp(e->d_name, "tmpsav", 6))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

struct Defs : ::testing::Test {
    std::string dir;
    std::string file;
    void SetUp() override
    {
        char tmpl[] = "/tmp/brackle-defs-XXXXXX";
        dir = mkdtemp(tmpl);
        file = dir + "/test.wdl";
        CoreHarness::reset();
        core_run_command("#reset all");
        dynstr_limit = 0;
        set_definitions_file(file.c_str());
        CoreHarness::take_output();
    }
    void TearDown() override
    {
        core_run_command("#reset all");
        definitions_file[0] = 0;
        core_set_protected_file(nullptr);
        dynstr_limit = 0;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        CoreHarness::take_output();
    }
    std::string save()
    {
        EXPECT_EQ(definitions_save(), 1) << CoreHarness::take_output();
        return read_file(file);
    }
};

TEST_F(Defs, DefaultFileHasTheHeaderAndTwoOptionLines)
{
    bind_clear();
    std::string text = save();
    EXPECT_EQ(text,
              "#savefile-version 7\n"
              "#delim normal\n"
              "#groupdelim @\n"
              "#option +autoclear -autoprint -compact -debug +echo -exit -history\n"
              "#option +info +keyecho -reprint -sendsize -speedwalk -words -wrap\n")
        << text;
}

TEST_F(Defs, EveryKindSurvivesASaveAndLoadByteForByte)
{
    const char *lines[] = {
        "#host mud.example.org 4000",
        "#init =look",
        "#setvar mem=200000",
        "#alias k={kill $1;get all from corpse}",
        "#alias zz@fight=say hi\\; there",
        "#action >+hp Hp: &1/&2=#print ($1)",
        "#action %-re ^You (.*) die=say ouch",
        "#sub orc = ORC",
        "#prompt >+p &1>=#isprompt",
        "#mark ^HP=bold red",
        "#mark dragon=underline",
        "#(@-3 = 7, @-50 = 5)",
        "#($-2 = \"text; with (specials)\")",
        "#(@hp = 45, @mana = 3)",
        "#($name = \"Bob \\\"the\\\" orc\")",
        "#option +wrap -info +history",
        "#bind F1 ^[OP=#print hello",
        "#bind C-z ^Z=&insert-string xy",
        "#put north",
        "#put say hello there",
    };
    for (const char *l : lines)
        core_run_command(l);
    std::string out = CoreHarness::take_output();
    std::string first = save();
    core_run_command("#reset all");
    edit_reset();  // as in a new window
    EXPECT_EQ(definitions_load(), 1) << CoreHarness::take_output();
    std::string second = save();
    EXPECT_EQ(first, second);
    for (const char *needle : {"#host mud.example.org 4000\n", "#init =look\n", "#setvar mem=200000\n",
                               "#alias k={kill $1;get all from corpse}\n", "#(@-50 = 5, @-3 = 7)\n",
                               "#(@hp = 45, @mana = 3)\n", "#option +autoclear", "+wrap\n",
                               "#put north\n#put say hello there\n",
                               "#bind F1 ^[OP=#print hello\n", "#bind C-z ^Z=&insert-string xy\n"})
        EXPECT_NE(first.find(needle), std::string::npos) << needle << "\n" << first;
}

TEST_F(Defs, ContinuationLinesCrLfAndAMissingLastNewline)
{
    write_file(file,
               "#savefile-version 7\r\n"
               "#alias a=say one\\\n"
               "two\n"
               "#alias b=say three\\\r\n"
               "four\r\n"
               "#alias c=never");
    EXPECT_EQ(definitions_load(), 1);
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#error: missing newline at end of file \"" + file + "\"\n"), std::string::npos) << out;
    EXPECT_EQ(alias_find("c"), nullptr) << "a line without an end never runs";
    std::string text = save();
    EXPECT_NE(text.find("#alias a=say one  two\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#alias b=say three   four\n"), std::string::npos) << text;
    // it stays last and without an end, so it never runs later either
    EXPECT_EQ(text.substr(text.size() - 15), "\n#alias c=never") << text;
}

TEST_F(Defs, NewerVersionWarns)
{
    write_file(file, "#savefile-version 8\n#alias a=b\n");
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_NE(CoreHarness::take_output().find("#warning: this wendle version is too old!\n"), std::string::npos);
}

TEST_F(Defs, FileWithoutVersionGetsCompatibilityAliases)
{
    write_file(file, "#alias a=b\n");
    EXPECT_EQ(definitions_load(), 1);
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("\n#warning: config file is from an older version\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#compatibility aliases loaded:\n\t#lines, #settimer\n"), std::string::npos) << out;
    EXPECT_EQ(dynstr_limit, 1048576);
    options[OPT_COMPACT] = 0;
    core_run_command("#compact on");
    EXPECT_EQ(options[OPT_COMPACT], 1);
    options[OPT_COMPACT] = 0;
}

TEST_F(Defs, OldVersionIsBackedUpOnceBeforeTheFirstSave)
{
    std::string original = "#savefile-version 6\n#alias a=b\n";
    write_file(file, original);
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    save();
    EXPECT_EQ(read_file(file + ".wendle-backup"), original);
    EXPECT_NE(CoreHarness::take_output().find("#the old definitions are kept in"), std::string::npos);
    write_file(file + ".wendle-backup", "kept");
    save();
    EXPECT_EQ(read_file(file + ".wendle-backup"), "kept");
}

TEST_F(Defs, RefusedSavesLeaveTheFileAlone)
{
    write_file(file, "old\n");
    core_error = ERR_SYNTAX;
    EXPECT_EQ(definitions_save(), -1);
    core_error = 0;
    EXPECT_EQ(CoreHarness::take_output(), "#will not save after an error!\n");
    core_set_protected_file(file.c_str());
    EXPECT_EQ(definitions_save(), -1);
    EXPECT_EQ(CoreHarness::take_output(), "#not saved: \"test.wdl\" is open in another window.\n");
    core_set_protected_file(nullptr);
    EXPECT_EQ(read_file(file), "old\n");

    // slot 10: another window holds the file
    static std::string asked;
    CoreCallbacks refusing = *callbacks;
    refusing.may_save = [](const char *name) {
        asked = name;
        return 0;
    };
    const CoreCallbacks *saved_callbacks = callbacks;
    callbacks = &refusing;
    core_run_command("#save");
    callbacks = saved_callbacks;
    EXPECT_EQ(asked, file);
    EXPECT_EQ(CoreHarness::take_output(), "#not saved: \"test.wdl\" is open in another window.\n");
    EXPECT_EQ(read_file(file), "old\n");
    EXPECT_TRUE(temporaries(dir).empty());

    definitions_file[0] = 0;
    EXPECT_EQ(definitions_save(), -1);
    EXPECT_EQ(CoreHarness::take_output(), "#warning: no save-file defined!\n");
}

TEST_F(Defs, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary)
{
    write_file(file, "old\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files may grow to 100 bytes only: the save's write fails.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 50; i++) {
            char line[64];
            snprintf(line, sizeof line, "#alias a%d=say %d", i, i);
            core_run_command(line);
        }
        CoreHarness::take_output();
        int result = definitions_save();
        std::string out = CoreHarness::take_output();
        _exit(result == -1 && out.find("#error: cannot write to temporary file") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(file), "old\n");
    std::string leftovers = "ls " + dir + " | grep -c tmpsav";
    FILE *p = popen(leftovers.c_str(), "r");
    char count[16] = "";
    ASSERT_NE(fgets(count, sizeof count, p), nullptr);
    pclose(p);
    EXPECT_STREQ(count, "0\n");
}

TEST_F(Defs, CommandsAndTheirMessages)
{
    definitions_file[0] = 0;
    struct {
        std::string command, printed;
    } cases[] = {
        {"#file", "#save-file not defined.\n"},
        {"#save", "#save-file not defined.\n"},
        {"#file =" + file, "#save-file set to \"" + file + "\"\n"},
        {"#save", "#settings saved to file.\n"},
        {"#load", "#settings loaded from file.\n"},
        {"#reset", "#reset: must specify one of:\n alias, action, bind, in (or at), mark, prompt, var, all.\n"},
        {"#reset nothing", ""},
        {"#file =", "#save-file is now undefined.\n"},
    };
    for (auto &c : cases) {
        core_run_command(c.command.c_str());
        EXPECT_EQ(CoreHarness::take_output(), c.printed) << c.command;
    }
}

TEST_F(Defs, AFileThatCannotBeReadLoadsEmergencyDefaults)
{
    // a folder opens like a file, and reading it fails
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    core_run_command("#load");
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#emergency loaded default settings.\n"), std::string::npos) << out;
    EXPECT_EQ(dynstr_limit, 1048576);
}

TEST_F(Defs, KilledSaveNeverLeavesAHalfWrittenFile)
{
    const std::string old_text = "#savefile-version 7\n#alias old=still here\n";
    std::string padding(400, 'p');
    for (int i = 0; i < 2500; i++) {
        char line[64];
        snprintf(line, sizeof line, "#alias a%d=say %d ", i, i);
        core_run_command((line + padding).c_str());
    }
    CoreHarness::take_output();
    DynStr text = definitions_text(NULL);
    const std::string new_text(text, dynstr_len(text));
    dynstr_free(text);
    ASSERT_GT(new_text.size(), 1000000u);

    // The kernel kills the child in the middle of writing: its files may
    // only grow to half the new text, and reaching that size ends it.
    write_file(file, old_text);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit half = {new_text.size() / 2, new_text.size() / 2};
        setrlimit(RLIMIT_FSIZE, &half);
        definitions_save();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_EQ(read_file(file), old_text);
    std::vector<std::string> left = temporaries(dir);
    ASSERT_EQ(left.size(), 1u) << "the half-written temporary file stays";
    EXPECT_EQ(read_file(dir + "/" + left[0]), new_text.substr(0, new_text.size() / 2));
    unlink((dir + "/" + left[0]).c_str());

    // A child saving over and over, killed at some moment: the file holds
    // either the old text or the whole new one, never a part.
    for (int round = 0; round < 4; round++) {
        write_file(file, old_text);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                definitions_save();
        }
        usleep(5000 + 15000 * round);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        std::string now = read_file(file);
        EXPECT_TRUE(now == old_text || now == new_text) << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace

namespace {

TEST_F(Defs, OldFilesHaveTheirEscapesConverted)
{
    // Before version 7 a nested definition escaped its own references once
    // per level; now the nesting protects them.
    write_file(file,
               "#savefile-version 6\n"
               "#alias outer=#alias inner=say \\$1 and $1\n"
               "#alias plain=say \\$1 literally\n");
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    std::string text = save();
    EXPECT_NE(text.find("#alias outer=#alias inner=say $1 and $^1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#alias plain=say \\$1 literally\n"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(Defs, CompletionWordsAreSavedOldestFirstInShortLines)
{
    edit_reset();
    core_run_command("#option +words");
    std::string words;
    for (int i = 0; i < 30; i++)
        words += " word" + std::to_string(i);
    core_run_command(("#add" + words).c_str());
    std::string first = save();
    size_t at = first.find("#add word0 word1 ");
    ASSERT_NE(at, std::string::npos) << first;
    size_t lines = 0;
    for (size_t p = at; p != std::string::npos && first.compare(p, 4, "#add") == 0; p = first.find('\n', p) + 1) {
        size_t end = first.find('\n', p);
        EXPECT_LT(end - p, 80u);
        lines++;
    }
    EXPECT_GE(lines, 3u);
    edit_reset();
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_EQ(save(), first);
    core_run_command("#option -words");
    edit_reset();
}

}  // namespace

namespace {

// Every kind of definition, in the forms players type: saving, loading and
// saving again must give the same bytes, and each definition must be in the
// file.
TEST_F(Defs, RoundTripTablePerKind)
{
    struct {
        const char *kind;
        std::vector<const char *> commands;
        std::vector<const char *> written;
    } cases[] = {
        {"aliases",
         {"#alias k={kill $1;get all from corpse}", "#alias zz@fight=say hi\\; there", "#alias q@g2=$0 @x",
          "#alias w=#print {$(1) and \\$2}"},
         {"#alias k={kill $1;get all from corpse}\n", "#alias q@g2=$0 @x\n", "#alias zz@fight="}},
        {"actions",
         {"#action >+hp Hp: &1/&2=#print ($1)", "#action >-off You sleep=say zzz",
          "#action %+re ^You (.*) die=say ouch", "#action %-rd ^x(y)z=say $1",
          "#action >+grp@war &1 attacks=kill $1", "#act /^(\\w+) arrives/i = wave $1", "#gag spam line",
          "#act nohup: ^Noise = #gag"},
         {"hp: ", "off: ", "re: ", "rd: ", "grp@war: ", "spam line"}},
        {"prompts", {"#prompt >+p &1>=#isprompt", "#prompt %-rp ^(HP.*)>=#isprompt",
          "#prompt %+ep (\"(HP|SP).*>\")=#isprompt", "#prompt >eq (\"a=b\")=#isprompt", "#prompt >lead (\" x \")= y",
          "#prompt >nl (\"a\\012b\")="},
         {"#prompt >+p &1>=#isprompt\n", "#prompt %+ep (\"(HP|SP).*>\")=#isprompt\n",
          "#prompt >+eq (\"a=b\")=#isprompt\n", "#prompt >+lead (\" x \")= y\n", "#prompt >+nl (\"a\\012b\")=\n"}},
        {"marks",
         {"#mark dragon=underline", "#mark ^HP=bold red", "#mark %[0-9]+ gold=YELLOW on blue",
          "#mark & tells you=inverse green", "#mark ^%[0-9]+ hp=red", "#mark a\\=b=blue"},
         {"#mark dragon=underline \n", "#mark ^HP=bold red\n", "#mark %[0-9]+ gold=", "#mark ^%[0-9]+ hp=red\n",
          "#mark a\\=b=blue\n"}},
        {"substitutions",
         {"#sub orc = ORC", "#sub /(\\w+) hits you/ = $1 HITS YOU", "#sub /gold/i = GOLD"},
         {"#sub orc", "hits you", "gold"}},
        {"numbered variables",
         {"#(@-3 = 7, @-50 = 5, @-1 = -2)", "#($-2 = \"text; with (specials) and \\\\ \\\"quotes\\\"\")",
          "#($-49 = \"x\")"},
         {"#(@-50 = 5, @-3 = 7, @-1 = -2)\n", "#($-49 = \"x\")\n"}},
        {"named variables",
         {"#(@hp = 45, @mana = 3, @zero = 0)", "#($name = \"Bob \\\"the\\\" orc\")", "#($path = \"a\\\\b$c\")"},
         {"#(@hp = 45, @mana = 3)\n", "#($name = "}},
        {"bindings",
         {"#bind F1 ^[OP=#print hello", "#bind C-z ^Z=&insert-string xy", "#bind C-y ^Y=&prev-line",
          "#bind F2 ^[OQ={score;inventory}"},
         {"#bind F1 ^[OP=#print hello\n", "#bind C-z ^Z=&insert-string xy\n", "#bind C-y ^Y=&prev-line\n"}},
        {"options", {"#option +wrap -info +compact -autoclear"}, {"-autoclear", "+compact", "+wrap\n"}},
        {"header",
         {"#host mud.example.org 4000", "#init =look\\;score", "#setvar mem=200000", "#setvar buffer=2000",
          "#groupdelim :"},
         {"#host mud.example.org 4000\n", "#init =look", "#setvar mem=200000\n", "#setvar buffer=2000\n",
          "#groupdelim :\n"}},
        {"custom delimiters", {"#delim custom ,.\\;"}, {"#delim custom ,.\\;\n"}},
        {"custom delimiters with an inner space", {"#delim custom ,. x"}, {"#delim custom ,. x\n"}},
        // the file's lines are read with the normal words, not cut at its letters
        {"custom delimiters that are letters of commands",
         {"#alias k=look", "#bind F1 ^[OP=score", "#delim custom bi#o"},
         {"#delim custom bi#o\n", "#alias k=look\n", "#bind F1 ^[OP=score\n", "#option +autoclear"}},
    };
    for (auto &c : cases) {
        core_run_command("#reset all");
        subs_clear();
        bind_clear();
        for (const char *command : c.commands)
            core_run_command(command);
        std::string out = CoreHarness::take_output();
        std::string first = save();
        for (const char *text : c.written)
            EXPECT_NE(first.find(text), std::string::npos) << c.kind << ": " << text << "\n" << first << out;
        core_run_command("#reset all");
        bind_clear();
        core_run_command("#groupdelim @");
        core_run_command("#delim normal");
        core_run_command("#setvar buffer=0");
        options_reset();
        default_host[0] = 0;
        init_text[0] = 0;
        subs_clear();
        CoreHarness::take_output();
        EXPECT_EQ(definitions_load(), 1) << c.kind;
        std::string loaded = CoreHarness::take_output();
        EXPECT_EQ(loaded, "") << c.kind << ": loading is quiet";
        EXPECT_EQ(save(), first) << c.kind << "\n" << loaded;
        core_run_command("#groupdelim @");
        core_run_command("#delim normal");
        core_run_command("#setvar buffer=0");
        options_reset();
        default_host[0] = 0;
        init_text[0] = 0;
        dynstr_limit = 0;
        CoreHarness::take_output();
    }
}

}  // namespace

namespace {

// What an action does, for comparing it before a save with what loading
// the file gave back: its own line holds its label, group, on/off state,
// pattern and command, with the kind and show flag mapped the way #act
// takes them (a gag's command as {#gag;...}, a regular expression in the
// slash form), which behaves the same.
std::string action_fields(const Action *a)
{
    DynStr text = action_text(NULL, a);
    std::string fields = text ? text : "";
    dynstr_free(text);
    return fields;
}

std::vector<std::string> all_actions()
{
    std::vector<std::string> all;
    for (Action *a = action_list; a; a = a->next)
        all.push_back(action_fields(a));
    return all;
}

// Actions in every form a player can make them come back from the file
// doing what they did: those their own #act line carries keep that line
// (a gagging command as {#gag;...}, a regular expression in the slash
// form), the others are written in the #action form (after an #act line
// that sets the show flag), with the pattern quoted when it would not
// read back as it is.
TEST_F(Defs, EveryActionComesBackExactly)
{
    struct {
        const char *what;
        std::vector<const char *> commands;
        std::vector<const char *> written;  // each must be in the file
        size_t actions;
    } cases[] = {
        {"an #act action", {"#act hp: Hp: &1/&2 = #print $1"}, {"#act hp: Hp: &1/&2 = #print $1\n"}, 1},
        {"a gag", {"#gag spam line"}, {"#gag 0: spam line\n"}, 1},
        {"an #act slash expression", {"#act -sl@war: /^(\\w+) arrives/i = wave $1"},
         {"#act -sl@war: /^(\\w+) arrives/i = wave $1\n"}, 1},
        {"an #act action as older files hold it", {"#act old: x = {#gag;say hi}"}, {"#act old: x = {#gag;say hi}\n"}, 1},
        {"a label #act does not take", {"#action >3#alias b=say hi"}, {"#action >+3#alias b=say hi\n"}, 1},
        {"labels with signs and braces", {"#action >+-x p=q", "#action >--y p=q", "#action >{a b}@g2 p=q"},
         {"#action >+-x p=q\n", "#action >--y p=q\n", "#action >+{a b}@g2 p=q\n"}, 3},
        {"blanks around the pattern and the command",
         {"#action >3 {&1 tells you}-50 = 5", "#action >lead (\"  x\")=y", "#action foo =bar"},
         {"#action >+3 {&1 tells you}-50 = 5\n", "#action >+lead (\"  x\")=y\n", "#action >+0 foo =bar\n"}, 3},
        {"patterns only an expression gives",
         {"#action >eq (\"a=b\")=y", "#action >paren (\"(x)\")=y", "#action >semi (\"a;b\")=y",
          "#action >nl (\"a\\012b\")=y", "#action >slash (\"/x/\")=y"},
         {"#action >+eq (\"a=b\")=y\n", "#act paren: (x) = {#gag;y}\n", "#action >+semi (\"a;b\")=y\n",
          "#action >+nl (\"a\\012b\")=y\n", "#action >+slash /x/=y\n"},
         5},
        {"gagging commands the #act line maps",
         {"#action >pr x=#print", "#action >-off You sleep=say zzz", "#action >w $ x=y"},
         {"#act pr: x =\n", "#act -off: You sleep = {#gag;say zzz}\n", "#action >+w $ x=y\n"}, 3},
        {"an #action the #act line carries", {"#action >pg x=#gag me"}, {"#act pg: x = #gag me\n"}, 1},
        {"regular expressions", {"#action %+re ^You (.*) die=say ouch", "#action %-rd ^x(y)z=say $1"},
         {"#act re: /^You (.*) die/ = {#gag;say ouch}\n", "#act -rd: /(^x(y)z)/ = {#gag;say $1}\n"}, 2},
        {"groups", {"#action >+grp@war &1 attacks=kill $1", "#action >g2@a@b x=y", "#act gg@war: x = y"},
         {"#act grp@war: &1 attacks = {#gag;kill $1}\n", "#action >+g2@a@b x=y\n", "#act gg@war: x = y\n"}, 3},
        {"an #act action changed by #action keeps its show flag",
         {"#act both: a = b", "#action >both a =b", "#act re1@g: a = b", "#action %-re1 ^a(.*)=say $1",
          "#act sl: a = b", "#action >sl /[/=c"},
         {"#act both: a  = b\n#action >+both a =b\n", "#act -re1@g: /(^a(.*))/ = say $1\n",
          "#act sl: x =\n#action >+sl /[/=c\n"},
         3},
    };
    for (auto &c : cases) {
        core_run_command("#reset all");
        bind_clear();
        for (const char *command : c.commands)
            core_run_command(command);
        std::string out = CoreHarness::take_output();
        std::vector<std::string> before = all_actions();
        EXPECT_EQ(before.size(), c.actions) << c.what << "\n" << out;
        std::string first = save();
        for (const char *text : c.written)
            EXPECT_NE(first.find(text), std::string::npos) << c.what << ": " << text << "\n" << first;
        core_run_command("#reset all");
        CoreHarness::take_output();
        ASSERT_EQ(definitions_load(), 1) << c.what;
        EXPECT_EQ(CoreHarness::take_output(), "") << c.what << ": loading is quiet";
        std::vector<std::string> after = all_actions();
        EXPECT_EQ(after, before) << c.what << "\n" << first;
        EXPECT_EQ(save(), first) << c.what;
    }
}

const char *alias_body(const char *name)
{
    Alias *a = alias_find(name);
    return a ? a->body : "(none)";
}

// Malformed and old files: what loading returns and prints, and what it
// leaves defined.
TEST_F(Defs, LoadingTable)
{
    const std::string long_line = "#alias long=" + std::string(300, 'x') + "\n";
    struct {
        const char *what;
        std::string content;
        int limit;
        int result;
        std::vector<std::string> printed;  // each must appear, in this order
        std::vector<std::string> absent;
        const char *alias_a;                // the body of alias a afterwards
    } cases[] = {
        {"plain", "#savefile-version 7\n#alias a=b\n", 0, 1, {}, {"#warning", "#error"}, "b"},
        {"blank lines and indentation", "\n#savefile-version 7\n   \n\t  #alias a=c\n\n", 0, 1, {}, {"#"}, "c"},
        {"an error on the last line is kept", "#savefile-version 7\n#alias a=b\n{unclosed\n", 0, 1,
         {"#line 3 of \"test.wdl\" could not be read: it stays in the file as it is.\n"}, {}, "b"},
        {"an error on an earlier line does not", "#savefile-version 7\n{unclosed\n#alias a=b\n", 0, 1, {}, {},
         "b"},
        {"a line over the length limit is kept, and loading goes on",
         "#savefile-version 7\n#alias a=b\n" + long_line + "#alias a=d\n", 200, 1,
         {"#error: cannot load save-file: got a line longer than limit\n",
          "#line 3 of \"test.wdl\" is longer than the limit: it stays in the file as it is.\n"},
         {}, "d"},
        {"a last line without newline", "#savefile-version 7\n#alias a=b\n#alias a=c", 0, 1,
         {"#error: missing newline at end of file \""}, {}, "b"},
        {"a newer version", "#savefile-version 8\n#alias a=b\n", 0, 1,
         {"#warning: this wendle version is too old!\n"}, {"older version"}, "b"},
        {"version 6 needs no compatibility aliases", "#savefile-version 6\n#alias a=b\n", 0, 1, {},
         {"#warning", "#compatibility"}, "b"},
        {"version 5: no option aliases",
         "#savefile-version 5\n#alias a=b\n", 0, 1,
         {"\n#warning: config file is from an older version\n",
          "#compatibility aliases loaded:\n\t#lines, #settimer\n",
          "#max text/strings length set to 1048576 bytes\n\tuse \"#setvar mem\" to change it\n\n#wait...ok\n"},
         {"#compact, #debug", "#default"}, "b"},
        {"version 1: the editing keys", "#savefile-version 1\n#alias a=b\n", 0, 1,
         {"\n#warning: config file is from an older version\n", "#default editing keys settings loaded\n",
          "#compatibility aliases loaded:\n\t#compact, #debug, #echo, #info, #keyecho, #speedwalk, #wrap\n",
          "#compatibility aliases loaded:\n\t#lines, #settimer\n"},
         {"keypad"}, "b"},
        {"no version line: keypad and editing keys", "#alias a=b\n", 0, 1,
         {"\n#warning: config file is from an older version\n", "#default keypad settings loaded\n",
          "#default editing keys settings loaded\n", "#compatibility aliases loaded:\n\t#compact,",
          "#compatibility aliases loaded:\n\t#lines, #settimer\n"},
         {}, "b"},
    };
    for (auto &c : cases) {
        write_file(file, c.content);
        dynstr_limit = c.limit;
        bind_clear();
        CoreHarness::take_output();
        EXPECT_EQ(definitions_load(), c.result) << c.what;
        std::string out = CoreHarness::take_output();
        size_t at = 0;
        for (const std::string &text : c.printed) {
            size_t found = out.find(text, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << text << "\n" << out;
            at = found == std::string::npos ? at : found + text.size();
        }
        for (const std::string &text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << c.what << ": " << text << "\n" << out;
        EXPECT_STREQ(alias_body("a"), c.alias_a) << c.what;
        EXPECT_EQ(alias_find("long"), nullptr) << c.what;
        EXPECT_EQ(alias_find("c"), nullptr) << c.what;
        core_error = 0;
    }
    // the compatibility aliases of the last case
    EXPECT_STREQ(alias_body("#lines"), "#setvar lines=$0");
    EXPECT_STREQ(alias_body("#settimer"), "#setvar timer=$0");
    EXPECT_STREQ(alias_body("#wrap"),
                 "{#if ($(1)==\"on\") #option +wrap; #else #if ($(1)==\"off\") #option -wrap; #else #option wrap}");
    EXPECT_NE(bind_list, nullptr);
}

TEST_F(Defs, LoadingKeepsInfoOffOnlyWhenTheFileSetsOptions)
{
    write_file(file, "#savefile-version 7\n#alias a=b\n");
    options[OPT_INFO] = 1;
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_EQ(options[OPT_INFO], 1);
    write_file(file, "#savefile-version 7\n#option -info -wrap\n");
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_EQ(options[OPT_INFO], 0);
    options[OPT_INFO] = 1;
    EXPECT_EQ(CoreHarness::take_output(), "") << "loading prints no info messages";
}

TEST_F(Defs, LoadingAMissingFile)
{
    std::string missing = dir + "/missing.wdl";
    set_definitions_file(missing.c_str());
    EXPECT_EQ(definitions_load(), 0);
    EXPECT_EQ(CoreHarness::take_output(),
              "#error: cannot open file \"" + missing + "\": No such file or directory\n");
    core_run_command("#load");
    EXPECT_EQ(CoreHarness::take_output(),
              "#error: cannot open file \"" + missing + "\": No such file or directory\n");
    definitions_file[0] = 0;
    EXPECT_EQ(definitions_load(), 0);
    EXPECT_EQ(CoreHarness::take_output(), "#warning: no save-file defined!\n");
}

// The length limit bounds single texts; the file holding all of them may be
// larger and must still be written whole.
TEST_F(Defs, DefinitionsLargerThanTheLengthLimitAreSaved)
{
    core_run_command("#setvar mem=1000");
    for (int i = 0; i < 100; i++) {
        char line[128];
        snprintf(line, sizeof line, "#alias a%03d=say %d and some more words", i, i);
        core_run_command(line);
    }
    core_run_command(("#($long = \"" + std::string(400, 'x') + "\")").c_str());
    CoreHarness::take_output();
    std::string text = save();
    EXPECT_GT(text.size(), 4000u);
    EXPECT_NE(text.find("#setvar mem=1000\n"), std::string::npos);
    EXPECT_NE(text.find("#alias a099=say 99 and some more words\n"), std::string::npos);
    EXPECT_NE(text.find("#($long = \"" + std::string(400, 'x') + "\")\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "-wrap\n");
    EXPECT_EQ(dynstr_limit, 1000);
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_EQ(save(), text);
}

}  // namespace

namespace {

// Switching files as the File menu does: the current file is saved, the
// session's settings go back to their defaults and the new file is read, or
// created when it does not exist.
TEST_F(Defs, OpeningAnotherFile)
{
    core_run_command("#alias mine=in the first file");
    core_run_command("#host mud.example.org 4000");
    core_run_command("#init =look");
    core_run_command("#in later (60000) say late");
    core_run_command("#option +wrap");
    core_run_command("#delim program");
    CoreHarness::take_output();
    std::string second = dir + "/second.wdl";
    EXPECT_EQ(core_open_definitions(second.c_str()), 0);
    EXPECT_EQ(CoreHarness::take_output(), "#new definition file \"" + second + "\"\n");
    EXPECT_NE(read_file(file).find("#alias mine=in the first file\n"), std::string::npos) << "the old file is saved";
    EXPECT_STREQ(core_definitions_file(), second.c_str());
    EXPECT_EQ(alias_find("mine"), nullptr);
    EXPECT_EQ(timer_active_list(), nullptr);
    EXPECT_EQ(default_host[0], 0);
    EXPECT_EQ(init_text[0], 0);
    EXPECT_EQ(options[OPT_WRAP], 0);
    EXPECT_EQ(delim_mode, DELIM_NORMAL);
    EXPECT_GT(keys_count(), 0) << "a new file starts with the default keys";
    std::string created = read_file(second);
    EXPECT_EQ(created.rfind("#savefile-version 7\n#delim normal\n", 0), 0u) << created;
    EXPECT_NE(created.find("#bind "), std::string::npos);

    // back to the first file: it is loaded
    EXPECT_EQ(core_open_definitions(file.c_str()), 0);
    EXPECT_STREQ(alias_body("mine"), "in the first file");
    EXPECT_STREQ(default_host, "mud.example.org");

    // a file that cannot be read keeps the current name
    std::string broken = dir + "/broken.wdl";
    ASSERT_EQ(mkdir(broken.c_str(), 0700), 0);
    EXPECT_EQ(core_open_definitions(broken.c_str()), -1);
    EXPECT_STREQ(core_definitions_file(), file.c_str());
    default_host[0] = 0;
    init_text[0] = 0;
}

// Runs fn in a child process with the core as the tests left it; returns
// what the core printed there and the child's exit status.
struct ChildResult {
    std::string printed;
    int status;
};

ChildResult in_child(const std::string &dir, void (*fn)())
{
    std::string out_file = dir + "/child-output";
    pid_t child = fork();
    if (child == 0) {
        fn();
        std::ofstream(out_file, std::ios::binary) << CoreHarness::take_output();
        _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return {read_file(out_file), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string child_dir;

TEST_F(Defs, StartingWithAFileThatDoesNotExistCreatesIt)
{
    child_dir = dir;
    ChildResult r = in_child(dir, [] {
        bind_clear();
        dynstr_limit = 0;
        std::string name = child_dir + "/new.wdl";
        char program[] = "brackle", host[] = "mud.example.org", port[] = "4000";
        char *argv[] = {program, (char *)name.c_str(), host, port, nullptr};
        core_init(callbacks, 4, argv);
        if (dynstr_limit != 1048576 || keys_count() == 0)
            _exit(3);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.printed.find("#creating " + dir + "/new.wdl\n"), std::string::npos) << r.printed;
    std::string text = read_file(dir + "/new.wdl");
    EXPECT_EQ(text.rfind("#savefile-version 7\n#host mud.example.org 4000\n", 0), 0u) << text;
    EXPECT_NE(text.find("#setvar mem=1048576\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#bind "), std::string::npos) << text;
}

TEST_F(Defs, StartingWithAFileLoadsItAndRunsItsInit)
{
    child_dir = dir;
    // files this Brackle saved
    core_run_command("#host file.example.org 23");
    core_run_command("#alias a=b");
    core_run_command(("#save " + dir + "/old.wdl").c_str());
    core_run_command("#reset all");
    default_host[0] = 0;
    core_run_command("#init =#print started");
    core_run_command(("#save " + dir + "/init.wdl").c_str());
    init_text[0] = 0;
    ChildResult r = in_child(dir, [] {
        std::string name = child_dir + "/old.wdl";
        char program[] = "brackle", host[] = "given.example.org", port[] = "4000";
        char *argv[] = {program, (char *)name.c_str(), host, port, nullptr};
        core_init(callbacks, 4, argv);
        if (strcmp(default_host, "given.example.org") || default_port != 4000 || !alias_find("a"))
            _exit(3);
        name = child_dir + "/init.wdl";
        char *argv2[] = {program, (char *)name.c_str(), nullptr};
        default_host[0] = 0;
        core_init(callbacks, 2, argv2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.printed.find("started\n"), std::string::npos) << r.printed;
    EXPECT_EQ(r.printed.find("#creating"), std::string::npos) << r.printed;
}

TEST_F(Defs, QuitClosesTheLogsSavesAndEnds)
{
    child_dir = dir;
    ChildResult r = in_child(dir, [] {
        core_run_command("#alias kept=until the end");
        core_run_command(("#capture " + child_dir + "/capture").c_str());
        log_text("received\n", 9, 0);
        // the exit slot keeps what was printed up to the end and, as the
        // window's does, ends the process
        static CoreCallbacks ending = *callbacks;
        ending.exit = [](int status) {
            std::ofstream(child_dir + "/exit-output", std::ios::binary)
                << "slot 9: " << status << "\n" << CoreHarness::take_output();
            _exit(status);
        };
        callbacks = &ending;
        core_run_command("#quit");
        _exit(4);  // not reached
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(file).find("#alias kept=until the end\n"), std::string::npos);
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_EQ(read_file(dir + "/capture"), "received\n");
    std::string printed = read_file(dir + "/exit-output");
    EXPECT_EQ(printed.rfind("slot 9: 0\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("#received from host: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("#CPU time used: "), std::string::npos) << printed;
}

// The file keeps one definition per line: a definition holding a line
// break would come back as two. Such definitions are refused, however the
// break got into the command.
TEST_F(Defs, NoDefinitionHoldsALineBreak)
{
    std::string before = save();
    const char *commands[] = {
        "#alias zz=look\n#alias yy=score",
        "#alias zz=look\r",
        "#act x=say a\nb",
        "#gag a\nb",
        "#sub a\nb = c",
        "#action >+l a=b\nc",
        "#prompt >+p a\n=b",
        "#mark a\nb=red",
        "#bind F1 ^[OP=say a\r\nb",
        "#init =look\nsay",
        "#host a\nb 23",
        "#groupdelim \n",
    };
    for (const char *c : commands) {
        CoreHarness::take_output();
        core_run_command(c);
        EXPECT_NE(CoreHarness::take_output().find(": a definition cannot hold a line break\n"), std::string::npos)
            << c;
        EXPECT_EQ(save(), before) << c;
    }

    // Written as an escape, the break is only made when the alias runs:
    // the definition stays one line and loads back as one alias.
    core_run_command("#alias mk=say a\\012b");
    std::string text = save();
    EXPECT_NE(text.find("#alias mk=say a\\012b\n"), std::string::npos) << text;
    core_run_command("#reset all");
    ASSERT_EQ(definitions_load(), 1);
    EXPECT_EQ(save(), text);
}

}  // namespace

namespace {

// Command text with each captured region as the save writes it: an
// opening byte without its closing one holds the rest of the text, and
// comes back from the file closed; a line feed in a region comes back
// between two regions.
std::string closed_regions(const char *text)
{
    std::string out;
    int length = text ? (int)strlen(text) : 0;
    for (int at = 0; at < length;) {
        if (text[at] != LIT_OPEN) {
            out += text[at++];
            continue;
        }
        int end = literal_skip_in(text, at, length);
        DynStr bytes = dynstr_copy_bytes(nullptr, text + at, end - at);
        DynStr region = literal_append(nullptr, bytes, literal_strip(bytes, dynstr_len(bytes)));
        for (int i = 0; i < dynstr_len(region); i++)
            out += region[i] == '\n' ? std::string("\002\n\001") : std::string(1, region[i]);
        dynstr_free(bytes);
        dynstr_free(region);
        at = end;
    }
    return out;
}

// Every stored text of the definitions, kind by kind, for comparing a set
// of definitions before a save with what loading the file gave back.
std::vector<std::string> stored_texts()
{
    std::vector<std::string> all;
    auto add = [&](const std::string &kind, const char *text) { all.push_back(kind + "|" + (text ? text : "(null)")); };
    for (Alias *a = alias_list; a; a = a->next) {
        add("alias name", a->name);
        add("alias body", closed_regions(a->body).c_str());
        add("alias group", a->group);
    }
    for (Action *a = action_list; a; a = a->next)
        {
        // the fields with the command as the save writes it
        std::string command = closed_regions(a->command);
        char *stored = a->command;
        a->command = &command[0];
        add("action", action_fields(a).c_str());
        a->command = stored;
    }
    for (Action *p = prompt_list; p; p = p->next) {
        add("prompt label", p->label);
        add("prompt kind and on", (std::to_string(p->kind) + std::to_string(p->enabled)).c_str());
        add("prompt pattern", p->pattern);
        add("prompt command", closed_regions(p->command).c_str());
    }
    for (Subst *s = subst_list; s; s = s->next) {
        add("sub text", s->text);
        add("sub replacement", s->replacement);
    }
    for (Mark *m = mark_list; m; m = m->next)
        add(m->anchored ? "anchored mark" : "mark", m->pattern);
    for (KeyBinding *b = bind_list; b; b = b->next) {
        add("binding", b->name);
        add("binding sequence", std::string(b->sequence, (size_t)b->length).c_str());
        add("binding text", closed_regions(b->text).c_str());
    }
    for (int n = -50; n <= -1; n++)
        add("numbered text " + std::to_string(n), *numvar_text(n) ? *numvar_text(n) : "");
    for (NamedVar *v = var_list(VAR_TEXT); v; v = v->next)
        if (dynstr_len(v->text))  // an empty variable is not kept
            add("text variable " + std::string(v->name), v->text);
    for (int back = 1; back <= 40; back++)
        add("history", closed_regions(history_entry(back)).c_str());
    words_recent_each([](const char *word, void *all) { ((std::vector<std::string> *)all)->push_back(std::string("word|") + word); },
                      &all);
    add("init", closed_regions(init_text).c_str());
    return all;
}

// Save, load and save again with texts drawn from every byte the file
// format, the escaping and the command readers treat specially. Texts the
// core stores escaped (variables, history, words, marks) are set directly
// to any bytes; definitions stored as command text are made by their
// defining command, as a player would, from random text after the '='.
TEST_F(Defs, RandomTextsOfEveryKindSurviveSaveLoadSave)
{
    const char bytes[] = "\\`{}();\"=^%&$@#!<>*/ a7\t\x01\x1b\x7f\x80\xff\r\n";
    const std::string special(bytes, sizeof bytes - 1);
    std::mt19937 rng(2024);
    auto random_text = [&](int max, bool line_breaks) {
        std::string t;
        int n = 1 + (int)(rng() % (unsigned)max);
        while ((int)t.size() < n) {
            char c = rng() % 4 ? special[rng() % special.size()] : (char)(1 + rng() % 255);
            if (line_breaks || (c != '\n' && c != '\r'))
                t += c;
        }
        return t;
    };
    int bold = attr_parse("bold red");
    for (int round = 0; round < 300; round++) {
        core_run_command("#reset all");
        subs_clear();
        bind_clear();
        edit_reset();
        options[OPT_HISTORY] = 1;
        options[OPT_WORDS] = 1;
        for (int i = 0; i < 4; i++) {
            DynStr *numbered = numvar_text(-1 - (int)(rng() % 50));
            *numbered = dynstr_copy_text(*numbered, random_text(12, true).c_str());
            std::string name = "v" + std::to_string(i);
            NamedVar *v = var_create(name.c_str(), (int)name.size(), VAR_TEXT);
            ASSERT_NE(v, nullptr);
            v->text = dynstr_copy_text(v->text, random_text(12, true).c_str());
            history_add(random_text(12, true).c_str());
            std::string pattern = random_text(10, true);
            if (!mark_pattern_has_adjacent_wildcards(pattern.c_str()) && !mark_find(pattern.c_str(), i & 1))
                mark_add(pattern.c_str(), bold, i & 1,
                         mark_pattern_has_wildcard(pattern.c_str()) ? MARK_WILDCARD : MARK_PLAIN);
        }
        const std::string definitions[] = {
            "#alias r" + std::to_string(round) + "=", "#init =", "#act {x" + std::to_string(round) + "} = ",
            "#prompt >+p" + std::to_string(round) + " &1>=", "#bind F" + std::to_string(1 + round % 12) + " ^[x=",
            "#sub s" + std::to_string(round) + " = ",
            // random names, labels and patterns too
            "#alias ", "#act ", "#sub ", "#prompt >+q" + std::to_string(round) + " ", "#bind ",
            // actions of the long form: any label, blanks around the
            // pattern, a pattern from a variable holding any bytes, and
            // an #act action (show flag set) changed by #action
            "#action >", "#action >-L" + std::to_string(round) + " ", "#action ",
            "#action >E" + std::to_string(round) + "@g ($v0)=", "#act S" + std::to_string(round) + ": a = b",
            "#action >S" + std::to_string(round) + " ", "#act T" + std::to_string(round) + ": a = b",
            "#action %T" + std::to_string(round) + " ",
            "#prompt >+V" + std::to_string(round) + " ($v1)=",
        };
        for (const std::string &d : definitions) {
            // only the first instruction: the random text may hold a ';'
            bool named = d == "#alias " || d == "#act " || d == "#sub " || d == "#bind " || d.rfind("#prompt >+q", 0) == 0 ||
                         (d.rfind("#action ", 0) == 0 && d.find('(') == std::string::npos);
            // A raw opening byte typed into a definition starts captured
            // text that runs to the end: its readers keep that meaning,
            // not its bytes (the regions of history entries are kept below).
            std::string typed = random_text(14, false);
            typed.erase(std::remove(typed.begin(), typed.end(), '\x01'), typed.end());
            std::string line = d + typed + (named ? "=n" : "");
            std::vector<char> buffer(line.begin(), line.end());
            buffer.push_back(0);
            dispatch_instruction(buffer.data(), 1, 0, 0);
            core_error = 0;
        }
        CoreHarness::take_output();
        std::vector<std::string> before = stored_texts();
        std::string first = save();
        core_run_command("#reset all");
        subs_clear();
        bind_clear();
        edit_reset();
        init_text[0] = 0;
        ASSERT_EQ(definitions_load(), 1) << CoreHarness::take_output() << "\n" << first;
        std::string loaded = CoreHarness::take_output();
        std::vector<std::string> after = stored_texts();
        std::string differences;
        for (size_t i = 0; i < std::max(before.size(), after.size()); i++)
            if (i >= before.size() || i >= after.size() || before[i] != after[i])
                differences += "saved  " + (i < before.size() ? before[i] : "-") + "\nloaded " +
                               (i < after.size() ? after[i] : "-") + "\n";
        EXPECT_EQ(differences, "") << "round " << round << "\n" << first << loaded;
        EXPECT_EQ(save(), first) << "round " << round;
        if (HasFailure())
            break;
    }
    options[OPT_HISTORY] = 0;
    options[OPT_WORDS] = 0;
    edit_reset();
}

}  // namespace

namespace {

// Marks whose text begins like the anchor, the expression sign or a blank
// come back as the same kind of mark, anchored only when they were.
TEST_F(Defs, MarksKeepALiteralLeadingCaretPercentOrBlank)
{
    struct {
        const char *command;
        const char *pattern;
        int anchored;
        int kind;
        const char *written;
    } cases[] = {
        {"#mark \\^foo=red", "^foo", 0, MARK_PLAIN, "#mark \\^foo=red\n"},
        {"#mark ^\\^bar=red", "^bar", 1, MARK_PLAIN, "#mark ^\\^bar=red\n"},
        {"#mark \\%baz=red", "%baz", 0, MARK_PLAIN, "#mark \\%baz=red\n"},
        {"#mark ^\\%qux=red", "%qux", 1, MARK_PLAIN, "#mark ^\\%qux=red\n"},
        {"#mark \\ lead=red", " lead", 0, MARK_PLAIN, "#mark \\ lead=red\n"},
        {"#mark %^re+=red", "%^re+", 0, MARK_REGEX, "#mark %^re+=red\n"},
        {"#mark a\\\"b=red", "a\"b", 0, MARK_PLAIN, "#mark a\\\"b=red\n"},
        {"#mark a\\\\\"b=red", "a\\\"b", 0, MARK_PLAIN, "#mark a\\\\\"b=red\n"},
    };
    for (auto &c : cases)
        core_run_command(c.command);
    CoreHarness::take_output();
    std::string first = save();
    core_run_command("#reset all");
    ASSERT_EQ(definitions_load(), 1) << CoreHarness::take_output();
    EXPECT_EQ(save(), first);
    for (auto &c : cases) {
        EXPECT_NE(first.find(c.written), std::string::npos) << c.command << "\n" << first;
        Mark *m = mark_find(c.pattern, c.anchored);
        ASSERT_NE(m, nullptr) << c.command;
        EXPECT_EQ(m->kind, c.kind) << c.command;
        EXPECT_EQ(mark_find(c.pattern, !c.anchored), nullptr) << c.command;
        // the showing form is the same text
        core_run_command(std::string(c.written).substr(0, std::string(c.written).find("=red")).c_str());
        EXPECT_EQ(std::string(next_input) + "\n", c.written) << c.command;
    }
}

// The texts of the issue: a backslash before one of {}();"= must not gain
// another backslash at every save.
TEST_F(Defs, BackslashBeforeASpecialCharacterSurvivesRepeatedSaves)
{
    options[OPT_HISTORY] = 1;
    edit_reset();
    core_run_command("#($x = \"x\\\\=y\")");
    core_run_command("#put say a\\\\;b");
    core_run_command("#mark a\\\\\"b=red");
    ASSERT_STREQ(*var_find_text("x", 1), "x\\=y");
    ASSERT_STREQ(history_entry(1), "say a\\;b");
    ASSERT_NE(mark_find("a\\\"b", 0), nullptr);
    std::string first = save();
    for (int i = 0; i < 3; i++) {
        core_run_command("#reset all");
        edit_reset();
        ASSERT_EQ(definitions_load(), 1) << CoreHarness::take_output();
        EXPECT_STREQ(*var_find_text("x", 1), "x\\=y");
        EXPECT_STREQ(history_entry(1), "say a\\;b");
        EXPECT_NE(mark_find("a\\\"b", 0), nullptr);
        EXPECT_EQ(save(), first);
    }
    options[OPT_HISTORY] = 0;
    edit_reset();
}

// A file from before versions had the compatibility aliases added; one the
// file defines itself stays the player's, and is never doubled.
TEST_F(Defs, CompatibilityAliasesNeverDoubleTheFilesOwn)
{
    write_file(file, "#alias #lines=say mine\n#alias #compact=say compact\n#alias other=x\n");
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    int lines = 0, compact = 0, settimer = 0;
    for (Alias *a = alias_list; a; a = a->next) {
        lines += !strcmp(a->name, "#lines");
        compact += !strcmp(a->name, "#compact");
        settimer += !strcmp(a->name, "#settimer");
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(compact, 1);
    EXPECT_EQ(settimer, 1);
    EXPECT_STREQ(alias_find("#lines")->body, "say mine");
    EXPECT_STREQ(alias_find("#compact")->body, "say compact");
    std::string text = save();
    EXPECT_EQ(text.find("#alias #lines="), text.rfind("#alias #lines=")) << text;
    EXPECT_NE(text.find("#alias #lines=say mine\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#alias #compact=say compact\n"), std::string::npos) << text;
}

// An alias named like a command takes that command's lines as the file is
// read: such aliases come last, #alias last of all, so the key bindings,
// actions and other aliases written before them come back (found by the
// definitions fuzz target).
TEST_F(Defs, AliasesNamedLikeCommandsDoNotTakeTheFilesOtherLines)
{
    const char *lines[] = {
        "#alias k=kill $1",
        "#act ^You see &1 = look $1",
        "#bind F1 ^[OP=look",
        "#alias #bind={kil{(brl $1",
        "#alias #act=say act",
        "#alias #alias=say mine",
    };
    for (const char *l : lines)
        core_run_command(l);
    core_error = 0;
    CoreHarness::take_output();
    std::string first = save();
    core_run_command("#reset all");
    bind_clear();
    EXPECT_EQ(definitions_load(), 1) << CoreHarness::take_output();
    EXPECT_EQ(save(), first);
    ASSERT_NE(alias_find("k"), nullptr);
    EXPECT_STREQ(alias_find("#alias")->body, "say mine");
    EXPECT_NE(first.find("#bind F1 ^[OP=look\n"), std::string::npos) << first;
    EXPECT_LT(first.find("#bind F1"), first.find("#alias #bind=")) << first;
    EXPECT_LT(first.find("#alias #bind="), first.find("#alias #alias=")) << first;
}

// A definitions file is a script, so a shared one can hold #load or #save.
// Run from inside a load, #load used to start the file over from every such
// line (a file loading itself twice never ended) and #save wrote the
// half-read definitions over the file being read.
TEST_F(Defs, LoadAndSaveInsideTheFileBeingLoadedAreRefused)
{
    const std::string loads_itself = "#version 7\n#alias a=one\n#load\n#alias b=two\n#load\n#alias c=three\n";
    const std::string saves_itself = "#version 7\n#alias a=one\n#save\n#save other.wdl\n#alias b=two\n";
    const std::string other = dir + "/other.wdl";
    for (const std::string &content : {loads_itself, saves_itself}) {
        write_file(file, content);
        EXPECT_EQ(definitions_load(), 1);
        std::string printed = CoreHarness::take_output();
        EXPECT_NE(printed.find("#cannot load or save while the definitions file is loading."), std::string::npos)
            << printed;
        EXPECT_EQ(read_file(file), content);  // never rewritten half-read
        EXPECT_STREQ(definitions_file, file.c_str());
        EXPECT_NE(alias_find("a"), nullptr);
        EXPECT_NE(alias_find("b"), nullptr);
    }
    EXPECT_NE(alias_find("b"), nullptr);
    struct stat st;
    EXPECT_NE(stat(other.c_str(), &st), 0) << "the refused #save named another file";
    // Outside a load both work again.
    core_run_command("#save");
    core_run_command("#load");
    EXPECT_EQ(CoreHarness::take_output().find("#cannot load or save"), std::string::npos);
    EXPECT_NE(alias_find("b"), nullptr);
}

// Bytes 1 and 2 around a ';' in a shared file act as the bounds of captured
// text, which a #sub took in as a plain ';': written out again, that ';'
// ended the line on the next load and cut the substitution short. Such a
// text is refused, so what is saved reads back the same.
TEST_F(Defs, ASubstitutionNeverTakesASemicolonTheFileWouldCut)
{
    write_file(file, "#version 7\n#sub riexit = \x01kill $1;-tl\x02\n#sub plain = a\\;b\n");
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_NE(CoreHarness::take_output().find("#sub: the text holds a ';' the definitions file could not give back"),
              std::string::npos);
    EXPECT_EQ(subst_list->next, nullptr) << "only the plain one";
    std::string first = save();
    // refused, it is kept as it was written, and refused again
    EXPECT_NE(first.find("\n#savefile-kept #sub riexit = \x01kill $1;-tl\x02\n"), std::string::npos) << first;
    EXPECT_NE(first.find("#sub plain = a\\;b\n"), std::string::npos) << first;
    core_run_command("#reset all");
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    EXPECT_EQ(save(), first);
}

// A file whose #connect named a "host" holding a carriage return: the host
// became the default one, and its #host line, which cannot hold a line
// break, did not read back. Such a host is never kept as the default.
TEST_F(Defs, AHostWithALineBreakIsNotKeptAsTheDefault)
{
    static const char found[] =
        "#`\x10\x00p Char&Vinnn"
        "nnnnnnnnnnnnnnn#"
        "ve}\x0a#co at%ni#\x0f\x1a"
        "b\x10nnnnnnnnnnnnnh"
        "istas zz@fig\xff\xffU\x0d"
        "\x10\x62\x19\xe0ht=say hi\\;_"
        "Vitals_hp\x3f\x0d\\; \xffj"
        "\x0a#g $0\x0a#gauge hp"
        "=HPtals_hp \\ill "
        "$1;getV\x00\x00>p ^HP:"
        " a&0>i=##`bin&on"
        "f";
    dynstr_limit = 1048576;
    write_file(file, std::string(found, sizeof found - 1));
    definitions_load();
    std::string first = save();
    EXPECT_EQ(first.find("#host"), std::string::npos) << first;
    definitions_reset_all();
    dynstr_limit = 1048576;
    definitions_load();
    EXPECT_EQ(save(), first);
    CoreHarness::take_output();
}

// A key typed with an unclosed brace, parenthesis or quote hid a ';' of the
// binding's command from the reader; the file writes the key escaped, so
// that ';' ended the line on the next load and cut the command short. Such
// a binding is refused and its line kept as written. One whose own name or
// command holds the bracket is written as it was typed and stays.
TEST_F(Defs, ABindingWhoseKeyHidASemicolonIsRefused)
{
    struct {
        const char *line;
        const char *name;
        const char *command;  // null: refused
    } cases[] = {
        {"#bind F1#versioillion >3 {&1 te there = wave $;get all e $1", "F1#versioillion", nullptr},  // a fuzz find
        {"#bind F2 (=a;b", "F2", nullptr},
        {"#bind F3 \"=a;b", "F3", nullptr},
        {"#bind {F4 ^A=a;b", "{F4", "a;b"},
        {"#bind F5 ^B=&insert-string {;b", "F5", "{;b"},
    };
    std::string text = "#savefile-version 7\n";
    for (auto &c : cases)
        text += std::string(c.line) + "\n";
    write_file(file, text);
    EXPECT_EQ(definitions_load(), 1);
    std::string printed = CoreHarness::take_output();
    std::string first = save();
    for (auto &c : cases) {
        KeyBinding *b = bind_find(c.name);
        if (!c.command) {
            EXPECT_EQ(b, nullptr) << c.line;
            EXPECT_NE(first.find(std::string("\n#savefile-kept ") + c.line + "\n"), std::string::npos) << first;
            continue;
        }
        ASSERT_NE(b, nullptr) << c.line;
        EXPECT_STREQ(b->text, c.command) << c.line;
        EXPECT_NE(first.find(std::string("\n") + c.line + "\n"), std::string::npos) << first;
    }
    EXPECT_NE(printed.find("#bind command holds a ';' outside braces, write it as {a;b}\n"), std::string::npos)
        << printed;
    core_run_command("#reset all");
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    EXPECT_EQ(save(), first);
    // typed, the same binding is refused at once
    core_run_command("#bind F2 (=a;b");
    EXPECT_EQ(bind_find("F2"), nullptr);
    EXPECT_NE(CoreHarness::take_output().find("outside braces"), std::string::npos);
}

// A substitution's replacement is only shown, and captured text may begin
// it with blanks or hold the bytes that bound captured text: written as
// they are, the blanks after the '=' were skipped on the next load (a
// fuzz find) and the bytes taken for bounds. They are written as captured
// text, and the replacement reads back the same. A ';' after such a byte,
// which that form no longer hides, is refused (another fuzz find).
TEST_F(Defs, AReplacementKeepsItsLeadingBlanksAndMarkerBytes)
{
    const std::string refused = "#sub ogre = \x01tion\x03\x01;\\there\x02";
    write_file(file, "#savefile-version 7\n#sub orc  @-3=\x01  \x06\n#sub elf = \x01\x03\x01x\x03\x02\x02 $1\n"
                     "#sub /(d)warf/ = \x01 \x02$1!\n" + refused + "\n");
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_NE(CoreHarness::take_output().find("#sub: the text holds a ';' the definitions file could not give back"),
              std::string::npos);
    auto replacements = []() {
        std::vector<std::string> r;
        for (Subst *s = subst_list; s; s = s->next)
            r.push_back(s->replacement);
        return r;
    };
    std::vector<std::string> wanted = {"  \x06", "\x01x\x02 $1", " $1!"};
    EXPECT_EQ(replacements(), wanted);
    std::string first = save();
    EXPECT_NE(first.find("\n#savefile-kept " + refused + "\n"), std::string::npos) << first;
    core_run_command("#reset all");
    subs_clear();
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    EXPECT_EQ(replacements(), wanted);
    EXPECT_EQ(save(), first);
}

// A pattern made only of captured text that held nothing (here written by
// hand, or cut short by a NUL as in the fuzz find) matched no line, and its
// action, prompt or mark was written with an empty pattern, which does not
// read back. Such a pattern defines nothing.
TEST_F(Defs, APatternOfEmptyCapturedTextDefinesNothing)
{
    static const char found[] = "#g \x01\x00\xe5\x17\x93@x}\n#smdp \\HT2=bx# Room 1$\n";
    write_file(file, std::string(found, sizeof found - 1) +
                         "#gag \x01\x02\n#act \x01\x02 = x\n#action >l \x01\x02=x\n#prompt >p \x01\x02=x\n"
                         "#mark \x01\x02=bold\n#mark ^\x01\x02=bold\n");
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    EXPECT_EQ(action_list, nullptr);
    EXPECT_EQ(prompt_list, nullptr);
    EXPECT_EQ(mark_list, nullptr);
    std::string first = save();
    core_run_command("#reset all");
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    EXPECT_EQ(save(), first);
}

// A line that cannot be read (here a variable whose text holds a region's
// opening byte without its closing one) stays in the file: the next save,
// as after a manager's change, writes it back as it was, and says so once
// at load with the line's number.
TEST_F(Defs, ALineThatCannotBeReadIsKeptBySaves)
{
    const std::string odd = "#($x = \"ab\x01" "cd\")";
    write_file(file, "#savefile-version 7\n#alias before=one\n" + odd + "\n#alias after=two\n");
    EXPECT_EQ(definitions_load(), 1);
    std::string printed = CoreHarness::take_output();
    EXPECT_STREQ(alias_body("after"), "two") << "the lines after it load";
    core_run_command("#alias added=three");  // what a manager's Apply runs, then #save
    std::string saved = save();
    if (var_find_text("x", 1)) {
        // read as data: the variable is saved in the file's own form
        EXPECT_NE(saved.find("#($x = "), std::string::npos) << saved;
    } else {
        EXPECT_NE(printed.find("#line 3 of \"test.wdl\" could not be read: it stays in the file as it is.\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(saved.find("\n#savefile-kept " + odd + "\n"), std::string::npos) << saved;
    }
    EXPECT_NE(saved.find("#alias added=three\n"), std::string::npos) << saved;
    core_run_command("#reset all");
    EXPECT_EQ(definitions_load(), 1);
    printed = CoreHarness::take_output();
    if (!var_find_text("x", 1)) {
        EXPECT_NE(printed.find("#line "), std::string::npos) << "said again at every load";
    }
    EXPECT_EQ(save(), saved) << "and again the next time";
}

// A kept line never runs again (here it would now call the alias it failed
// in), so the saved file reads back the same.
TEST_F(Defs, AKeptLineReadsBackAfterTheDefinitionsItUses)
{
    write_file(file, "#savefile-version 7\n#alias k={unclosed\nk\n");
    EXPECT_EQ(definitions_load(), 1);
    EXPECT_NE(CoreHarness::take_output().find("#line 3 of \"test.wdl\" could not be read"), std::string::npos);
    std::string first = save();
    EXPECT_EQ(first.substr(first.size() - 18), "\n#savefile-kept k\n") << first;
    core_run_command("#reset all");
    EXPECT_EQ(definitions_load(), 1);
    CoreHarness::take_output();
    EXPECT_EQ(save(), first);
}

}  // namespace
