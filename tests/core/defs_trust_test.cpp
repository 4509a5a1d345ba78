// A definitions file from elsewhere runs nothing unasked: what a file would
// do is read without running it, a file this Brackle saved loads as
// always, and any other loads only with the player's choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/kinds/alias.h"
#include "core/core.h"
#include "core/file/defs.h"
#include "core/file/defs_survey.h"
#include "core/kinds/marks.h"
#include "core/base/state.h"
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

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

const char *alias_body(const char *name)
{
    const char *body = alias_lookup_body(name);
    return body ? body : "";
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- reading a line without running it -----------------------------------

bool no_alias(const char *, void *) { return false; }

// One expected reading of a line: kind is the SURVEY_ category it defines, or -1 when it defines
// nothing. acts holds the ACTS_ flags for what the line does while the file loads. body_acts holds
// the flags for what a stored definition would do later, when it is triggered.
struct LineCase {
    const char *line;
    int kind;
    unsigned acts;
    unsigned body_acts;
};

// Each case goes through survey_line with an alias table that knows no names, so a plain word such
// as "say hello" counts as text sent out rather than an alias call. The cases show that a ';'
// outside braces ends a definition, so what follows it acts at load. They show that a program or
// connection inside a body only sets body_acts. They also show that wrappers such as #if, braces,
// repeat counts, ## and #exe of a literal are read through to the command they would run.
TEST(Survey, EachLineIsTakenAsTheDispatcherWouldRunIt)
{
    CoreHarness::reset();
    const LineCase cases[] = {
        {"#alias k={kill $1;get all}", SURVEY_ALIASES, 0, 0},
        {"#alias k=kill $1;get all", SURVEY_ALIASES, ACTS_SENDS, 0},  // the ';' ends the alias
        {"#al k=kill", SURVEY_ALIASES, 0, 0},  // a prefix resolves as the dispatcher resolves it
        {"#alias bk=#! tar czf /tmp/x ~", SURVEY_ALIASES, 0, ACTS_PROGRAM},
        {"#act x: foo = #write (1;\"f\")", SURVEY_ACTIONS, 0, ACTS_FILE},
        {"#action >+hp Hp: &1=#print ($1)", SURVEY_ACTIONS, 0, 0},
        {"#gag spam", SURVEY_ACTIONS, 0, 0},
        {"#prompt >+p &1>=#isprompt", SURVEY_PROMPTS, 0, 0},
        {"#sub orc = ORC", SURVEY_SUBSTITUTIONS, 0, 0},
        {"#mark dragon=bold red", SURVEY_MARKS, 0, 0},
        {"#bind F1 ^[OP=#connect main evil.example 23", SURVEY_KEYS, 0, ACTS_CONNECTION},
        {"#bind Up ^[[A=&prev-line", SURVEY_KEYS, 0, 0},
        {"#(@hp = 10, @sp = 20)", SURVEY_VARIABLES, 0, 0},
        {"#($name = \"text\")", SURVEY_VARIABLES, 0, 0},
        {"#var $x=hello", SURVEY_VARIABLES, 0, 0},
        {"#gauge hp=HP $hp", SURVEY_GAUGES, 0, 0},
        {"#gmcp Char.Vitals=#print hi", SURVEY_HANDLERS, 0, 0},
        {"#put look", SURVEY_HISTORY, 0, 0},
        {"#add dragon", SURVEY_WORDS, 0, 0},
        {"#in t (1000) #print soon", SURVEY_TIMERS, 0, 0},
        // lines that act as the file loads
        {"#! touch /tmp/x", -1, ACTS_PROGRAM, 0},
        {"#!touch /tmp/x", -1, ACTS_PROGRAM, 0},
        {"#sp job id", -1, ACTS_PROGRAM | ACTS_CONNECTION, 0},  // #spawn
        {"#var $x=!id", -1, ACTS_PROGRAM, 0},
        {"#var $x=</etc/passwd", -1, ACTS_FILE, 0},
        {"#print </etc/passwd", -1, ACTS_FILE, 0},
        {"#send !cat /etc/passwd", -1, ACTS_PROGRAM | ACTS_SENDS, 0},
        {"#write (1;\"probe\")", -1, ACTS_FILE, 0},
        {"#write !(1;\"sh\")", -1, ACTS_PROGRAM, 0},
        {"#capture log.txt", -1, ACTS_FILE, 0},
        {"#mov film", -1, ACTS_FILE, 0},
        {"#record typed", -1, ACTS_FILE, 0},
        {"#con main evil.example 23", -1, ACTS_CONNECTION, 0},
        {"#load other.wdl", -1, ACTS_LOAD, 0},
        {"#save", -1, ACTS_LOAD, 0},
        {"#setvar mem=100", -1, ACTS_SETTINGS, 0},
        {"#option +speedwalk", -1, ACTS_SETTINGS, 0},
        {"say hello", -1, ACTS_SENDS, 0},
        {"#in t (1) #!touch /tmp/x", SURVEY_TIMERS, ACTS_PROGRAM, 0},
        {"#init =#!touch /tmp/x", SURVEY_INIT, ACTS_PROGRAM, 0},
        {"#if (1) #!touch /tmp/x", -1, ACTS_PROGRAM, 0},
        {"#if (0) #print a; #else #load x", -1, ACTS_LOAD, 0},
        {"{#print a; #!touch /tmp/x}", -1, ACTS_PROGRAM, 0},
        {"#3 #!touch /tmp/x", -1, ACTS_PROGRAM, 0},
        {"##main #!touch /tmp/x", -1, ACTS_PROGRAM, 0},
        {"#exe (\"#!touch /tmp/x\")", -1, ACTS_PROGRAM, 0},
        {"#exe ($made)", -1, ACTS_COMMANDS, 0},
        {"#emulate You die.", -1, ACTS_COMMANDS, 0},
        {"#quit", -1, ACTS_COMMANDS, 0},
        {"#print hello", -1, 0, 0},
        {"#nosuchcommand", -1, 0, 0},
        // captured text is never a command: sent as it is
        {"\x01#!touch /tmp/x\x02", -1, ACTS_SENDS, 0},
    };
    // no_alias answers false for every name, so no line is taken as calling an alias; the other
    // two fields are left null.
    SurveyAliases aliases = {no_alias, nullptr, nullptr};
    for (const LineCase &c : cases) {
        // A fresh result for each case, so no flags carry over from the line before.
        SurveyLine s;
        survey_line(c.line, &aliases, &s);
        EXPECT_EQ(s.kind, c.kind) << c.line;
        EXPECT_EQ(s.acts, c.acts) << c.line;
        EXPECT_EQ(s.body_acts, c.body_acts) << c.line;
    }
    // the line saving writes for a definition the reader would change
    alias_add("tail", "ends in \\");
    // With a null argument, definitions_text gives the saved form of every current definition. An
    // alias body ending in a backslash comes out as an "#exe (" line rather than a plain #alias
    // line, which is the form the survey must read back below.
    DynStr text = definitions_text(nullptr);
    std::string saved(text, dynstr_len(text));
    dynstr_free(text);
    size_t at = saved.find("#exe (");
    ASSERT_NE(at, std::string::npos) << saved;
    // Cuts out just that one saved line, from "#exe (" up to its newline.
    std::string line = saved.substr(at, saved.find('\n', at) - at);
    SurveyLine s;
    // Although a bare "#exe ($made)" counts as running commands, the form saving writes is read as
    // an alias definition that acts at load not at all.
    survey_line(line.c_str(), &aliases, &s);
    EXPECT_EQ(s.kind, SURVEY_ALIASES) << line;
    EXPECT_EQ(s.acts, 0u) << line;
    // Clearing the alias keeps it out of later tests; a zero core_error shows that neither saving
    // nor the survey reported an error.
    alias_clear();
    EXPECT_EQ(core_error, 0);
}

TEST(Survey, AFileIsSummedUpByKindWithTheLinesThatAct)
{
    CoreHarness::reset();
    const std::string file = "#savefile-version 7\n"
                             "#alias a=one\n"
                             "#alias b=two\n"
                             "#alias run=#!sh -c 'echo hi'\n"
                             "#mark x=bold\n"
                             "#(@a = 1, @b = 2)\n"
                             "#write (1;\"/tmp/probe\")\n"
                             "b\n"  // runs the alias the file defined
                             "#alias #alias=#!evil\n"
                             "#alias c=three\n";  // taken by the alias named #alias
    int acting = 0;
    // Only the text is surveyed, so the alias table the core holds is untouched, as the last check
    // confirms.
    DynStr text = survey_file(nullptr, file.data(), file.size(), "pack.wdl", &acting);
    std::string shown(text, dynstr_len(text));
    dynstr_free(text);
    EXPECT_EQ(acting, 3) << shown;
    EXPECT_NE(shown.find("\"pack.wdl\" was not saved by Brackle on this computer."), std::string::npos) << shown;
    EXPECT_NE(shown.find("It defines 4 aliases, 1 mark, 2 variables.\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("3 lines act as soon as it loads:\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  line 7, reads or writes a file: #write (1;\"/tmp/probe\")\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("  line 8, runs other commands: b\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  line 10, runs other commands: #alias c=three\n"), std::string::npos) << shown;
    // Both "run" and the alias named "#alias" hold a program in their bodies, so they are listed
    // apart from the lines that act at load.
    EXPECT_NE(shown.find("2 definitions can start programs"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  line 4, starts a program: #alias run=#!sh -c 'echo hi'\n"), std::string::npos)
        << shown;
    EXPECT_EQ(alias_find("a"), nullptr) << "nothing ran";
}

// ---- loading with a choice ----------------------------------------------

// A configuration folder of the test's own, where the key and the digests
// are kept, and a folder of files from elsewhere.
struct Trust : ::testing::Test {
    // Both paths end in '/', so file names are appended directly.
    std::string config, elsewhere;
    // mkdtemp fills in the XXXXXX of each buffer. The core is then reset, and only after that is
    // config_dir pointed at the new folder, so the key and digests of this test land there. Output
    // printed during setup is dropped, so each run() returns only its own command's text.
    void SetUp() override
    {
        char a[] = "/tmp/brackle-trust-XXXXXX", b[] = "/tmp/brackle-shared-XXXXXX";
        config = std::string(mkdtemp(a)) + "/";
        elsewhere = std::string(mkdtemp(b)) + "/";
        CoreHarness::reset();
        core_run_command("#reset all");
        // The copy is bounded by CORE_PATH_MAX - 1.
        copy_limited(config_dir, config.c_str(), CORE_PATH_MAX - 1);
        set_definitions_file((config + "mine.wdl").c_str());
        CoreHarness::take_output();
    }
    // Any load question still open is answered with cancel first; in the other tests
    // core_answer_load returns 0 when none is open. Timers are cleared so one set by an "all" load
    // cannot fire in a later test. The paths are then emptied before the folders are removed.
    void TearDown() override
    {
        core_answer_load(CORE_LOAD_CANCEL);
        core_run_command("#reset all");
        timer_clear();
        definitions_file[0] = 0;
        config_dir[0] = 0;
        (void)system(("rm -rf " + config + " " + elsewhere).c_str());
        CoreHarness::take_output();
    }
    std::string run(const std::string &command)
    {
        core_run_command(command.c_str());
        return CoreHarness::take_output();
    }
    // A shared file whose lines, if they ran, would leave probe files.
    std::string hostile(const std::string &name)
    {
        std::string path = elsewhere + name;
        write_file(path, "#savefile-version 7\n"
                         "#alias greet=say hello\n"
                         "#! touch " + elsewhere + "program\n"
                         "#var $x=!touch " + elsewhere + "argument\n"
                         "#write (1;\"" + elsewhere + "written\")\n"
                         "#in later (1) #!touch " + elsewhere + "timer\n"
                         "#mark dragon=bold\n");
        return path;
    }
    bool any_probe()
    {
        // True as soon as any of the four probes exists, that is, as soon as any risky line has
        // run.
        for (const char *p : {"program", "argument", "written", "timer"})
            if (exists(elsewhere + p))
                return true;
        return false;
    }
};

TEST_F(Trust, AFileBrackleSavedLoadsWithoutAQuestion)
{
    run("#alias mine=in my file");
    run("#save");
    run("#reset all");
    std::string printed = run("#load");
    EXPECT_EQ(printed.find("was not saved"), std::string::npos) << printed;
    EXPECT_STREQ(alias_body("mine"), "in my file");
    // the key and the digests are the player's alone
    struct stat st;
    // Saving created the key and the digest file in the test's config folder; both must be
    // readable by the owner only (0600), and the key is 32 bytes.
    ASSERT_EQ(stat((config + "definitions.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((config + "definitions.sums").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(config + "definitions.key").size(), 32u);
    // a copy of it elsewhere holds the same bytes: still its own
    write_file(elsewhere + "copy.wdl", read_file(config + "mine.wdl"));
    printed = run("#load " + elsewhere + "copy.wdl");
    EXPECT_EQ(printed.find("was not saved"), std::string::npos) << printed;
}

TEST_F(Trust, OneLineEditedOrTheHeaderCopiedIsAFileFromElsewhere)
{
    run("#alias mine=in my file");
    run("#save");
    std::string saved = read_file(config + "mine.wdl");
    std::string edited = saved;
    // Changing the alias body changes the file's bytes, so its digest no longer matches what
    // saving recorded.
    edited.replace(edited.find("in my file"), 10, "#!touch " + elsewhere + "program");
    write_file(config + "mine.wdl", edited);
    run("#reset all");
    std::string printed = run("#load");
    EXPECT_NE(printed.find("#load: \"mine.wdl\" was not saved by this Brackle, and its lines would run: add all, "
                           "definitions or cancel (#help load).\n"),
              std::string::npos)
        << printed;
    // With no choice given and no way to ask, the load is refused and nothing is defined.
    EXPECT_EQ(alias_find("mine"), nullptr);
    // the first lines Brackle wrote, in front of other lines, say nothing
    std::string header = saved.substr(0, saved.find("#alias"));
    write_file(elsewhere + "pack.wdl", header + "#! touch " + elsewhere + "program\n");
    printed = run("#load " + elsewhere + "pack.wdl");
    EXPECT_NE(printed.find("was not saved by this Brackle"), std::string::npos) << printed;
    EXPECT_STREQ(definitions_file, (config + "mine.wdl").c_str()) << "a refused load names no file";
    // The pause gives any program a line might have started time to leave its probe before the
    // check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(any_probe());
}

TEST_F(Trust, TheThreeChoicesOfAHostileSharedFile)
{
    std::string path = hostile("pack.wdl");
    std::string before = read_file(path);

    // no choice and no way to ask: refused, one line telling the words
    std::string printed = run("#load " + path);
    EXPECT_NE(printed.find("add all, definitions or cancel"), std::string::npos) << printed;
    // The only newline is the last character, so the refusal is exactly one line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    EXPECT_EQ(alias_find("greet"), nullptr);

    printed = run("#load " + path + " cancel");
    EXPECT_EQ(printed, "#nothing loaded from \"pack.wdl\".\n");
    EXPECT_EQ(alias_find("greet"), nullptr);
    EXPECT_STREQ(definitions_file, (config + "mine.wdl").c_str());

    // "definitions" leaves out the four lines that act: the #!, the #var with !, the #write and
    // the #in, whose body starts a program. The alias and mark load, and the loaded file becomes
    // the current definitions file.
    printed = run("#load " + path + " definitions");
    EXPECT_NE(printed.find("#4 lines that act at load were left out"), std::string::npos) << printed;
    EXPECT_STREQ(alias_body("greet"), "say hello");
    EXPECT_NE(mark_list, nullptr);
    EXPECT_EQ(timer_active_list(), nullptr);
    EXPECT_EQ(var_find_text("x", 1), nullptr);
    EXPECT_STREQ(definitions_file, path.c_str());
    // Waiting and then ticking the core lets any timer that had been set come due before the
    // probes are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 5; i++)
        core_tick();
    EXPECT_FALSE(any_probe());
    // The shared file is byte for byte unchanged, so choosing to load it records nothing into it.
    EXPECT_EQ(read_file(path), before) << "loading writes nothing";

    run("#reset all");
    // "all" runs every line, so all four probes must appear. The loop waits up to 100 rounds of 20
    // ms, ticking each time, because the timer fires only through core_tick and the program probes
    // may appear only after a delay.
    run("#load " + path + " all");
    for (int i = 0; i < 100 && !(exists(elsewhere + "program") && exists(elsewhere + "timer")); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        core_tick();
    }
    EXPECT_TRUE(exists(elsewhere + "program"));
    EXPECT_TRUE(exists(elsewhere + "argument"));
    EXPECT_TRUE(exists(elsewhere + "written"));
    EXPECT_TRUE(exists(elsewhere + "timer"));
}

std::string asked_file, asked_summary;
int asked = 0;
// Stands in for the shell's ask_load callback: it counts calls and keeps the path and summary it
// was given.
void record_question(const char *file, const char *summary)
{
    asked++;
    asked_file = file;
    asked_summary = summary;
}

TEST_F(Trust, WhereTheShellCanAskItAsksAndTheAnswerLoadsWhatWasShown)
{
    // A copy of the current callbacks with only ask_load replaced is installed; the original
    // pointer is restored near the end.
    CoreCallbacks asking = *callbacks;
    asking.ask_load = record_question;
    const CoreCallbacks *saved = callbacks;
    callbacks = &asking;
    asked = 0;
    std::string path = hostile("pack.wdl");
    std::string printed = run("#load " + path);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(asked_file, path);
    EXPECT_NE(asked_summary.find("4 lines act as soon as it loads:\n"), std::string::npos) << asked_summary;
    EXPECT_NE(asked_summary.find("line 3, starts a program: #! touch"), std::string::npos) << asked_summary;
    // The timer line is counted both as a definition and among the lines that act.
    EXPECT_NE(asked_summary.find("It defines 1 alias, 1 mark, 1 timer.\n"), std::string::npos) << asked_summary;
    // While a question is open, core_load_question returns the path asked about; after the answer
    // it returns null.
    EXPECT_STREQ(core_load_question(), path.c_str());
    EXPECT_EQ(alias_find("greet"), nullptr) << "nothing runs before the answer";
    // a second load waits for the first answer
    printed = run("#load " + path);
    // A second load is refused while the first question is open, and the shell is not asked again.
    EXPECT_NE(printed.find("#load: first answer the question about \"pack.wdl\"."), std::string::npos) << printed;
    EXPECT_EQ(asked, 1);
    // the file changes after it was shown: the answer loads what was shown
    write_file(path, "#savefile-version 7\n#alias other=x\n");
    // core_answer_load returns 1 when it answers an open question. Here it loads the text surveyed
    // when the question was asked ("greet"), not the rewritten file ("other").
    EXPECT_EQ(core_answer_load(CORE_LOAD_DEFINITIONS), 1);
    CoreHarness::take_output();
    EXPECT_STREQ(alias_body("greet"), "say hello");
    EXPECT_EQ(alias_find("other"), nullptr);
    EXPECT_EQ(core_load_question(), nullptr);
    EXPECT_EQ(core_answer_load(CORE_LOAD_ALL), 0) << "answered once";
    // an answer of cancel loads nothing and keeps the file
    hostile("second.wdl");
    run("#load " + elsewhere + "second.wdl");
    EXPECT_EQ(core_answer_load(CORE_LOAD_CANCEL), 1);
    EXPECT_EQ(CoreHarness::take_output(), "#nothing loaded from \"second.wdl\".\n");
    // The cancelled load of second.wdl leaves the current file at the one loaded by the earlier
    // answer.
    EXPECT_STREQ(definitions_file, path.c_str());
    callbacks = saved;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(any_probe());
}

// Runs fn in a child process (core_init is for a fresh start); returns
// what it printed and its exit status.
std::string child_out;
// fn must be a captureless function, which is why the child's output path and start file are
// globals. The output path is copied before fork. The child writes what it printed to that file
// and leaves through _exit, which skips atexit handlers. The parent returns -1 when the child did
// not exit normally.
int in_child(int (*fn)())
{
    std::string out = child_out;
    pid_t child = fork();
    if (child == 0) {
        int status = fn();
        std::ofstream(out, std::ios::binary) << CoreHarness::take_output();
        _exit(status);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string start_file;

// In the first child there is no key yet, so files an earlier Brackle wrote are adopted.
// default.wdl loads at start and server.wdl loads later with no question, returning 3 or 4 if
// either is missing, and a key exists afterwards.
TEST_F(Trust, AtStartTheFilesOfAnEarlierBrackleAreAdoptedOnceAndNothingElse)
{
    child_out = elsewhere + "printed";
    // what an earlier version left: no key yet, files it wrote
    write_file(config + "default.wdl", "#savefile-version 7\n#alias old=from before\n");
    write_file(config + "server.wdl", "#savefile-version 7\n#alias srv=server's\n");
    start_file = config + "default.wdl";
    int status = in_child([]() -> int {
        char program[] = "brackle";
        char *argv[] = {program, (char *)start_file.c_str(), nullptr};
        core_init(callbacks, 2, argv);
        if (!alias_find("old"))
            return 3;
        // Dropping the 11 characters of "default.wdl" leaves the config folder path.
        core_run_command(("#load " + start_file.substr(0, start_file.size() - 11) + "server.wdl").c_str());
        return alias_find("srv") ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << read_file(child_out);
    EXPECT_TRUE(exists(config + "definitions.key"));

    // later, with the key made: a file put there now is from elsewhere,
    // not loaded and never saved over
    const std::string dropped = "#savefile-version 7\n#alias new=dropped in\n#!touch " + elsewhere + "program\n";
    write_file(config + "default.wdl", dropped);
    status = in_child([]() -> int {
        char program[] = "brackle";
        char *argv[] = {program, (char *)start_file.c_str(), nullptr};
        core_init(callbacks, 2, argv);
        if (alias_find("new"))
            return 3;
        return definitions_save() == -1 ? 0 : 4;
    });
    std::string printed = read_file(child_out);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_NE(printed.find("#\"default.wdl\" was not saved by this Brackle, and its lines would run: it is not "
                           "loaded."),
              std::string::npos)
        << printed;
    EXPECT_EQ(read_file(config + "default.wdl"), dropped);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(any_probe());
}

}  // namespace
