// The definitions file: the written form, loading old and odd files, and
// saving that never loses the previous file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/core.h"
#include "core/defs.h"
#include "core/edit.h"
#include "core/keys.h"
#include "core/state.h"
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
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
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
    std::string text = save();
    EXPECT_NE(text.find("#alias a=say one  two\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#alias b=say three   four\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("#alias c"), std::string::npos) << text;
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
    fgets(count, sizeof count, p);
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

TEST_F(Defs, ABrokenFileLoadsEmergencyDefaults)
{
    write_file(file, "#savefile-version 7\n{unclosed\n");
    core_run_command("#load");
    std::string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#emergency loaded default settings.\n"), std::string::npos) << out;
    EXPECT_EQ(dynstr_limit, 1048576);
}

TEST_F(Defs, KilledSaveNeverLeavesAHalfWrittenFile)
{
    // A child fills many definitions and saves over and over; it is killed
    // at some moment of a save. The file must then be either complete.
    for (int round = 0; round < 5; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 3000; i++) {
                char line[128];
                snprintf(line, sizeof line, "#alias a%d=say %d %s", i, i, "padding padding padding padding");
                core_run_command(line);
            }
            for (;;)
                definitions_save();
        }
        usleep(30000 + round * 17000);
        kill(child, SIGKILL);
        int status;
        waitpid(child, &status, 0);
        std::string text = read_file(file);
        if (text.empty())
            continue;  // killed before the first rename
        EXPECT_EQ(text.rfind("#savefile-version 7\n", 0), 0u);
        EXPECT_GE(text.size(), 60u);
        EXPECT_EQ(text.substr(text.size() - 6), "-wrap\n");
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
