// #help: topics found by prefix in the help file, the file's format, the
// command list's layout, and that the shipped help file covers every command.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/temp_folder.h"
#include "core/run/commands.h"
#include "core/core.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core_harness.h"

namespace {

// The help file in the source tree; BRACKLE_SOURCE_DIR is a string macro joined to the path.
const char shipped_help[] = BRACKLE_SOURCE_DIR "/share/wendle.help";

// Points help_path at the shipped file for each test and restores the previous path in TearDown,
// so tests that switch to their own files cannot affect later ones.
struct Help : ::testing::Test {
    std::string saved_path;
    void SetUp() override
    {
        CoreHarness::reset();
        saved_path = help_path;
        copy_limited(help_path, shipped_help, CORE_PATH_MAX - 1);
    }
    void TearDown() override { copy_limited(help_path, saved_path.c_str(), CORE_PATH_MAX - 1); }
    std::string run(const std::string &command)
    {
        core_run_command(command.c_str());
        return CoreHarness::take_output();
    }
    // Returns the text up to and including its first newline. With no newline, npos+1 wraps to 0
    // and the result is empty.
    static std::string first_line(const std::string &text) { return text.substr(0, text.find('\n') + 1); }
};

TEST_F(Help, EveryCommandHasItsOwnTopic)
{
    for (CommandEntry *e = command_list; e; e = e->next) {
        // An entry with an empty name is the expression form, so its topic is looked up as "(".
        std::string name = e->name[0] ? e->name : "(";
        std::string out = run("#help " + name);
        EXPECT_EQ(first_line(out), "Help on '" + name + "'\n") << out;
        // Besides the header line, every topic must print more than 10 bytes and end with a
        // newline.
        EXPECT_GT(out.size(), first_line(out).size() + 10) << name;
        EXPECT_EQ(out.back(), '\n') << name;
    }
}

TEST_F(Help, TopicsOfTheHelpMenuAndTheOverview)
{
    std::string overview = run("#help");
    // "Brackle help" plus two newlines is 14 characters; the overview carries no "Help on" header.
    EXPECT_EQ(overview.substr(0, 14), "Brackle help\n\n");
    EXPECT_EQ(overview.find("Help on"), std::string::npos);
    for (const char *topic : {"examples", "keys", "variables", "expressions", "options", "syntax"})
        EXPECT_EQ(first_line(run(std::string("#help ") + topic)), std::string("Help on '") + topic + "'\n");
}

TEST_F(Help, LookupsByPrefix)
{
    struct {
        const char *command;
        const char *title;
    } cases[] = {
        {"#help com", "Help on 'commands'\n"},
        {"#help #alias", "Help on 'alias'\n"},
        {"#help act", "Help on 'act'\n"},
        {"#help acti", "Help on 'action'\n"},
        {"#help spe", "Help on 'speedwalk'\n"},
        {"#help Server text", "Help on 'Server text'\n"},
        {"#help server", "Help on 'server text'\n"},
        {"#help keyb", "Help on 'keyboard'\n"},
        {"#help rebindA", "Help on 'rebindALL'\n"},
        {"#help  alias  ", "Help on 'alias'\n"},
        {"#help comm", "All commands (#help <command> for details):\n"},
        {"#help commands", "All commands (#help <command> for details):\n"},
        {"#help nosuch", "#no entry for \"nosuch\" in the help file.\n"},
        {"#help commandsx", "#no entry for \"commandsx\" in the help file.\n"},
    };
    // A leading "#" and surrounding spaces are ignored. An exact name such as "act" wins over a
    // longer one. "com" opens the 'commands' topic, while "comm" and "commands" print the command
    // list. Topic names keep their case, so "Server text" and "server text" are different topics.
    for (auto &c : cases)
        EXPECT_EQ(first_line(run(c.command)), c.title) << c.command;
    EXPECT_EQ(run("#help #alias"), run("#help alias"));
}

TEST_F(Help, FileFormat)
{
    TempFolder dir;
    std::string file = dir / "test.help";
    // The file has an "@*" overview, then two header lines sharing one body, which ends in a CRLF.
    // Two more headers share the last body, which has no final newline.
    ASSERT_TRUE(write_file(file, "@*\nOverview\n@x1\n@x2\nshared text\r\nsecond line\n@y\n@z\nlast, no newline"));
    copy_limited(help_path, file.c_str(), CORE_PATH_MAX - 1);
    struct {
        const char *command;
        const char *printed;
    } cases[] = {
        {"#help", "Brackle help\n\nOverview\n"},
        {"#help x", "Help on 'x1'\nshared text\nsecond line\n"},
        {"#help x2", "Help on 'x2'\nshared text\nsecond line\n"},
        {"#help #y", "Help on 'y'\nlast, no newline\n"},
        {"#help z", "Help on 'z'\nlast, no newline\n"},
        {"#help w", "#no entry for \"w\" in the help file.\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.command), c.printed) << c.command;
}

TEST_F(Help, LongLineIsNotMistakenForAHeader)
{
    TempFolder dir;
    std::string file = dir / "long.help";
    // The "@" placed 4095 bytes into the line, and the "@fake" at its end, are not at the start of
    // a line. The whole line prints under 'real', and "f" finds no topic.
    std::string long_line = std::string(5000, 'a') + "@fake\n";
    long_line[4095] = '@';
    ASSERT_TRUE(write_file(file, "@real\n" + long_line + "@next\nnext text\n"));
    copy_limited(help_path, file.c_str(), CORE_PATH_MAX - 1);
    EXPECT_EQ(run("#help real"), "Help on 'real'\n" + long_line);
    EXPECT_EQ(run("#help f"), "#no entry for \"f\" in the help file.\n");
}

TEST_F(Help, MissingHelpFile)
{
    copy_limited(help_path, "/nonexistent/wendle.help", CORE_PATH_MAX - 1);
    // The message quotes the path and adds the system's text for the failed open.
    EXPECT_EQ(run("#help alias"), "#cannot open help file \"/nonexistent/wendle.help\": No such file or directory\n");
}

TEST_F(Help, CommandListLayout)
{
    std::string list = run("#help commands");
    // "All commands (...):" is 43 characters; with two newlines the prefix is 45.
    EXPECT_EQ(list.substr(0, 45), "All commands (#help <command> for details):\n\n");
    // name and synopsis padded to column 34, or the description on a line of its own
    const char *lines[] = {
        "  # (expr)                        evaluate an expression, e.g. #(@hp = 45)\n",
        "  #alias [name[=commands]]        list, define, edit or delete aliases\n",
        "  #act [[-]name[@group]:] pattern = commands\n"
        "                                  define an action (see #help act)\n",
        "  #beep                           beep\n",
        "  #17 commands                    repeat commands, e.g. #3 get coin\n",
    };
    for (const char *line : lines)
        EXPECT_NE(list.find(line), std::string::npos) << line;
    for (const char *hidden : {"  #edit ", "  #cancel ", "  #qui "})
        EXPECT_EQ(list.find(hidden), std::string::npos) << hidden;
    // in the order of the command list
    size_t at = 0;
    int shown = 0;
    // Walks the command list and requires each shown name after the previous one. The empty name
    // searches "\n  # ", which matches the "# (expr)" line. The three hidden commands are skipped,
    // and 76 must remain.
    for (CommandEntry *e = command_list; e; e = e->next) {
        std::string name = e->name;
        if (name == "edit" || name == "cancel" || name == "qui")
            continue;
        size_t found = list.find("\n  #" + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
        shown++;
    }
    EXPECT_EQ(shown, 76);
}

// The commands of the "examples" topic are meant to be copied: each must run
// without an error message.
TEST_F(Help, ExamplesTopicRunsWithoutErrors)
{
    std::ifstream in(shipped_help);
    std::vector<std::string> commands;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // A header line starts or ends the examples section; only lines starting "  #" inside it
        // count, and those naming example.org are skipped.
        if (line[0] == '@') {
            inside = line == "@examples";
            continue;
        }
        if (!inside || line.rfind("  #", 0) != 0 || line.find("example.org") != std::string::npos)
            continue;
        // The command is the text before the first run of three spaces. With no such run, npos-2
        // is huge and substr takes the rest of the line.
        std::string command = line.substr(2, line.find("   ", 2) - 2);
        commands.push_back(command);
    }
    ASSERT_GE(commands.size(), 15u);
    TempFolder dir;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // Commands run inside a temporary folder, so any files they write land there; the original
    // folder is restored afterwards.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string printed;
    for (const std::string &command : commands) {
        std::string out = run(command);
        for (const char *bad : {"#error", "#unknown", "#syntax", "expected", "#no such", "cannot", "Giving up",
                                "invalid", "illegal"})
            EXPECT_EQ(out.find(bad), std::string::npos) << command << " printed " << out;
    }
    // Ends a capture and resets state the examples may have set up, before leaving the folder.
    run("#capture");
    run("#reset all");
    run("#hilite");
    run("#map -");
    ASSERT_EQ(chdir(here), 0);
}

// The licence is read from beside the help file, else from the current folder.
TEST_F(Help, CopyrightShowsTheLicenceBesideTheHelpFile)
{
    TempFolder beside, cwd;
    ASSERT_TRUE(write_file(beside / "wendle.help", "@*\nOverview\n"));
    copy_limited(help_path, (beside / "wendle.help").c_str(), CORE_PATH_MAX - 1);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    std::string missing = run("#help copy");
    ASSERT_TRUE(write_file(cwd / "COPYING", "Current folder.\n"));
    std::string from_cwd = run("#help copyright");
    ASSERT_TRUE(write_file(beside / "COPYING", "Free to share.\nNo newline at the end"));
    std::string shipped = run("#help c");
    ASSERT_EQ(chdir(here), 0);
    EXPECT_NE(missing.find("#system call error: stat(copyright file) (2: No such file or directory)\n"),
              std::string::npos)
        << missing;
    EXPECT_EQ(from_cwd, "Current folder.\n");
    EXPECT_EQ(shipped, "Free to share.\nNo newline at the end\n");
}

TEST_F(Help, VersionCreditsBrackleAndNamesTheLicence)
{
    std::string ver = run("#ver");
    EXPECT_NE(ver.find("by the Brackle authors; licensed under the GNU GPL 3 or later"), std::string::npos) << ver;
    // The first line of the licence in the source tree must carry the GPL title that "#ver" names.
    std::ifstream licence(BRACKLE_SOURCE_DIR "/COPYING");
    std::string first;
    std::getline(licence, first);
    EXPECT_NE(first.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
}

}  // namespace
