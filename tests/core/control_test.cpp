// The control commands: #if, #while, #for, #do and the commands that move
// a text, an expression, a file or a program's output around.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../app/temp_folder.h"
#include "core/core.h"
#include "core/base/dynstr.h"
#include "core/kinds/edit.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core/lang/variables.h"
#include "core_harness.h"

namespace {

// Runs one command line through the core and returns everything the harness collected as printed
// output since the last take, so each call sees only its own output.
std::string run(const std::string &line)
{
    core_run_command(line.c_str());
    return CoreHarness::take_output();
}

long number_of(const char *name)
{
    // The name's length is passed along with the pointer; a missing variable gives -999999, a
    // value no test expects, so "unset" cannot pass for a real count.
    long *v = var_find_number(name, (int)strlen(name));
    return v ? *v : -999999;
}

void write_file(const std::string &path, const std::string &content)
{
    // Binary mode writes the bytes exactly as given, so the line feeds and backslash continuations
    // that the file tests depend on reach the core unchanged.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Each test starts from a reset harness with options[OPT_INFO] cleared, so no variables, output or
// option from another test leak in.
struct Control : ::testing::Test {
    void SetUp() override
    {
        CoreHarness::reset();
        options[OPT_INFO] = 0;
    }
};

// A connected core; sent() collects everything the server received.
struct ControlConnected : Control {
    LoopbackServer server;
    std::string expected;
    void SetUp() override
    {
        Control::SetUp();
        ASSERT_TRUE(connect_core_to(server));
        // Output produced while connecting is dropped, so a test's first take_output holds only
        // what its own commands printed.
        CoreHarness::take_output();
    }
    // Runs a line and returns what the server got from it.
    std::string sent_by(const std::string &line, const std::string &expect)
    {
        // The byte count before the command lets the result hold only what this one line caused.
        size_t before = server.received().size();
        core_run_command(line.c_str());
        core_tick();
        // Waits until the expected number of new bytes has arrived; when nothing should be sent it
        // still waits briefly, so a stray send shows up as a failed comparison.
        std::string all = server.wait_for(before + expect.size(), expect.empty() ? 100 : 3000);
        // Anything beyond the expected bytes is kept in the result, so extra sends make the
        // equality fail too.
        return all.substr(before);
    }
};

TEST_F(ControlConnected, IfRunsItsCommandsOrTheElsePart)
{
    struct {
        const char *typed;
        const char *sent;
    } cases[] = {
        {"#if (1) say a; #else say b", "say a\n"},
        {"#if (0) say a; #else say b", "say b\n"},
        {"#if (0) say a", ""},
        {"#if (2>1) {say c;say d}", "say c\nsay d\n"},
        {"#if (0) {say c;say d}; #else {say e;say f}", "say e\nsay f\n"},
        {"#if (1) #if (0) say g; #else say h", "say h\n"},
        {"#if (0) #if (1) say g; #else say h", ""},
        {"#if (0) say i;#else say j", "say j\n"},
        {"#if (0) say k;say l", "say l\n"},
    };
    // Each case's sent text is both the expected result and the byte count sent_by waits for; "#if
    // (0) say k;say l" sends "say l" because #if governs only the command after its condition.
    for (auto &c : cases)
        EXPECT_EQ(sent_by(c.typed, c.sent), c.sent) << c.typed;
}

TEST_F(Control, ConditionErrors)
{
    struct {
        const char *typed;
        const char *printed;
    } cases[] = {
        {"#if x", "#if: #error: missing left parenthesis.\n"},
        {"#if (\"a\") x", "#if: #error: numeric value expected.\n"},
        {"#if (1 x", "#if: #error: operator expected.\n"},
        {"#if (1", "#if: #error: missing right parenthesis.\n"},
        {"#while", "#while: #error: missing left parenthesis.\n"},
        {"#while (\"a\") x", "#while: #error: numeric value expected.\n"},
        {"#while (1", "#while: #error: missing right parenthesis.\n"},
        {"#for x", "#for: #error: missing left parenthesis.\n"},
        {"#for (1)", "#for: #error: missing separator \";\".\n"},
        {"#for (;1)", "#for: #error: missing separator \";\".\n"},
        {"#for (;\"a\";) x", "#for: #error: numeric value expected.\n"},
        {"#for (;1; x", "#for: #error: missing right parenthesis.\n"},
        {"#for (1+;0;)", "#for: #error: value expected.\n"},
        {"#do x", "#do: #error: missing left parenthesis.\n"},
        {"#do (\"3\") x", "#do: #error: numeric value expected.\n"},
        {"#do (3 x", "#do: #error: operator expected.\n"},
        {"#do (-1) x", "#do: bogus repeat count \"-1\"\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.typed), c.printed) << c.typed;
    // A failed condition must not leave a parameter frame pushed, so the depth is back to zero
    // after every error.
    EXPECT_EQ(param_depth, 0);
}

TEST_F(Control, WhileStopsAfterTenThousandRuns)
{
    // The body runs 10000 times before the loop gives up, so @w ends at exactly 10000; #for below
    // has the same cap.
    EXPECT_EQ(run("#while (1) #(@w++)"), "#while: #error: infinite loop.\n");
    EXPECT_EQ(number_of("w"), 10000);
    EXPECT_EQ(param_depth, 0);
    EXPECT_EQ(run("#for (@f=0;1;@f++) #(@g++)"), "#for: #error: infinite loop.\n");
    EXPECT_EQ(number_of("g"), 10000);
    EXPECT_EQ(param_depth, 0);
}

TEST_F(Control, LoopsCount)
{
    // Traced: @i goes 1 through 5 and the test fails at 5; the #for then adds 0+1+2+3 = 6 and
    // leaves @j at 4.
    run("#while (@i<5) #(@i+=1)");
    EXPECT_EQ(number_of("i"), 5);
    run("#for (@j=0; @j<4; @j++) #(@sum+=@j)");
    EXPECT_EQ(number_of("sum"), 6);
    EXPECT_EQ(number_of("j"), 4);
    run("#for (;@j>0;) #(@j--)");
    EXPECT_EQ(number_of("j"), 0);
    run("#do (3) #(@d++)");
    EXPECT_EQ(number_of("d"), 3);
    // A repeat count of zero runs the body no times, so @d stays 3.
    run("#do (0) #(@d++)");
    EXPECT_EQ(number_of("d"), 3);
}

TEST_F(Control, LoopsKeepTheCallersParameters)
{
    // The caller's frame is set up by hand: @1 = 11 and $2 = "two".
    ASSERT_EQ(push_parameters(), 0);
    param_frame()->number[1] = 11;
    param_frame()->text[2] = dynstr_copy_text(param_frame()->text[2], "two");
    run("#for (@3=0;@3<2;@3++) #(@inner+=@1)");
    // The loop gets a frame of its own, so @1 reads 0 there and the caller's 11 is not seen.
    EXPECT_EQ(number_of("inner"), 0);  // inside the loop @1 is 0
    EXPECT_EQ(param_depth, 1);
    EXPECT_EQ(param_frame()->number[1], 11);
    // The loop counted its own @3 to 2, yet the caller's @3 is still 0 and the depth is back to 1.
    EXPECT_EQ(param_frame()->number[3], 0);
    EXPECT_STREQ(dynstr_text(param_frame()->text[2]), "two");
    run("#while (@4<3) #(@4++)");
    EXPECT_EQ(param_frame()->number[4], 0);
    EXPECT_EQ(param_depth, 1);
    // Pops the frame pushed above, so the depth is even again for the next test.
    pop_parameters();
}

TEST_F(Control, AnErrorInTheBodyEndsTheLoop)
{
    // Division by zero stops the loop after one run of the body, so @e is 1; an unknown command,
    // shown next, does not stop #do, which prints its message five times.
    EXPECT_EQ(run("#while (1) {#(@e++);#(1/0)}"), "#(): #error: division by zero.\n");
    EXPECT_EQ(number_of("e"), 1);
    EXPECT_EQ(run("#do (5) {#(@h++);#zz}"), "#unknown wendle command \"zz\"\n#unknown wendle command \"zz\"\n"
                                            "#unknown wendle command \"zz\"\n#unknown wendle command \"zz\"\n"
                                            "#unknown wendle command \"zz\"\n");
    EXPECT_EQ(run("#do (5) {#(@k++);#(1/0)}"), "#(): #error: division by zero.\n");
    EXPECT_EQ(number_of("k"), 1);
}

TEST_F(ControlConnected, LoopBodiesSendWithLateSubstitution)
{
    // @i is substituted when each body line is sent, not when the loop is read; it is a variable
    // and stays 3 after this loop, so the #do below sends 6 twice and the #while counts 3 and 2
    // down.
    EXPECT_EQ(sent_by("#for (@i=0;@i<3;@i++) say @i", "say 0\nsay 1\nsay 2\n"), "say 0\nsay 1\nsay 2\n");
    EXPECT_EQ(sent_by("#do (2) say #{@i*2}", "say 6\nsay 6\n"), "say 6\nsay 6\n");
    EXPECT_EQ(sent_by("#while (@i>1) {say @i;#(@i--)}", "say 3\nsay 2\n"), "say 3\nsay 2\n");
}

TEST_F(ControlConnected, SendRawsendAndEcho)
{
    // With echo on, each sent line is also printed in brackets; "\;" sends a literal semicolon
    // instead of splitting the line.
    options[OPT_ECHO] = 1;
    EXPECT_EQ(sent_by("#send hello\\;there", "hello;there\n"), "hello;there\n");
    EXPECT_EQ(CoreHarness::take_output(), "[hello;there]\n");
    EXPECT_EQ(sent_by("#send (\"a\" + \"b\")", "ab\n"), "ab\n");
    CoreHarness::take_output();
    EXPECT_EQ(run("#send (1)"), "#send: #error: string expected.\n");
    // #rawsend adds no line feed, and "\\" in the typed text sends a single backslash.
    EXPECT_EQ(sent_by("#rawsend (\"x\" + *255)", "x\xff"), "x\xff");
    EXPECT_EQ(sent_by("#rawsend abc\\\\", "abc\\"), "abc\\");
    EXPECT_EQ(sent_by("#rawsend (42)", "42"), "42");
    // This error carries no "#rawsend:" prefix, unlike the other commands' errors.
    EXPECT_EQ(run("#rawsend (1+)"), "#error: value expected.\n");
    options[OPT_ECHO] = 0;
    EXPECT_EQ(sent_by("#send quiet", "quiet\n"), "quiet\n");
    // With echo off, sending prints nothing.
    EXPECT_EQ(CoreHarness::take_output(), "");
}

TEST_F(Control, PrintForms)
{
    struct {
        const char *typed;
        const char *printed;
    } cases[] = {
        {"#print hello\\;world", "hello;world\n"},
        {"#print (1+2)", "3\n"},
        {"#print (\"a\" + \"b\")", "ab\n"},
        {"#print (1+", "#print: #error: value expected.\n"},
        {"#rawprint (\"\\033[1mX\")", "\033[1mX"},
        {"#rawprint plain\\ text", "plain text"},
    };
    // #rawprint prints its text without a line feed, as the expected strings show.
    for (auto &c : cases)
        EXPECT_EQ(run(c.typed), c.printed) << c.typed;
    // alone: the running action's line, $0
    param_frame()->text[0] = dynstr_copy_text(param_frame()->text[0], "the matched line");
    // With no argument, #print prints $0 of the current frame.
    EXPECT_EQ(run("#print"), "the matched line\n");
}

TEST_F(Control, PutAndAddFeedTheHistoryAndWords)
{
    run("#put north;#put (\"so\" + \"uth\")");
    // The history is numbered from the newest entry: entry 1 is the last #put.
    EXPECT_STREQ(history_entry(1), "south");
    EXPECT_STREQ(history_entry(2), "north");
    int before = words_static_count();
    run("#addstatic alpha be gamma");
    // Of the three words typed only two are added; "be" is not.
    ASSERT_EQ(words_static_count(), before + 2);
    EXPECT_STREQ(words_static(before), "alpha");
    EXPECT_STREQ(words_static(before + 1), "gamma");
    run("#addstatic (12345)");
    EXPECT_STREQ(words_static(before + 2), "12345");
    EXPECT_EQ(run("#add (1+)"), "#add: #error: value expected.\n");
    // #addstatic reports its errors under the name "#add".
    EXPECT_EQ(run("#addstatic (1+)"), "#add: #error: value expected.\n");
    EXPECT_EQ(run("#put (1+)"), "#put: #error: value expected.\n");
    EXPECT_EQ(run("#add some words here"), "");
}

TEST_F(Control, ExeRunsTextAsTyped)
{
    run("#exe #(@x=4)");
    EXPECT_EQ(number_of("x"), 4);
    run("#exe (\"#(@x+=1)\")");
    EXPECT_EQ(number_of("x"), 5);
    EXPECT_EQ(run("#exe (5)"), "#exe: #error: string expected.\n");
    // The commands run in order: @x is set to 1 first, then the shortened "#qui" is refused with a
    // message.
    EXPECT_EQ(run("#exe {#(@x=1);#qui}"), "#you have to write '#quit' - no less, to quit!\n");
    EXPECT_EQ(number_of("x"), 1);
}

struct ControlFiles : ControlConnected {
    // Each test gets a folder of its own for the files it writes and reads.
    TempFolder folder;
};

TEST_F(ControlFiles, ExeReadsLinesWithContinuations)
{
    std::string file = folder / "script";
    // The backslash before the line feed joins the second and third lines, so @b is set from
    // "#(@b=2)"; the file ends without a line feed.
    write_file(file, "#(@a=1)\n#(@b=\\\n2)\n#(@c=3)");
    run("#exe <" + file);
    EXPECT_EQ(number_of("a"), 1);
    EXPECT_EQ(number_of("b"), 2);
    EXPECT_EQ(number_of("c"), 3);  // the last line has no line feed
    write_file(file, "say one\nsay two\nsay three\n");
    // The ("file";first;last) form selects lines by number; 2;2 picks only "say two".
    EXPECT_EQ(sent_by("#exe <(\"" + file + "\";2;2)", "say two\n"), "say two\n");
    EXPECT_EQ(sent_by("#exe !printf 'say p\\\\n'", "say p\n"), "say p\n");
    std::string missing = folder / "missing";
    // Earlier output is cleared so the error text can be compared exactly.
    CoreHarness::take_output();
    EXPECT_EQ(run("#exe <" + missing), "#exe: #error opening \"" + missing + "\"\n");
}

TEST_F(ControlFiles, SendAndPrintReadFilesAndPrograms)
{
    std::string file = folder / "lines";
    write_file(file, "first\nsecond\nthird");
    EXPECT_EQ(sent_by("#send <" + file, "first\nsecond\nthird\n"), "first\nsecond\nthird\n");
    // Every line read from the file is echoed in brackets as it is sent.
    EXPECT_EQ(CoreHarness::take_output(), "[first]\n[second]\n[third]\n");
    EXPECT_EQ(sent_by("#send <(\"" + file + "\";2;3)", "second\nthird\n"), "second\nthird\n");
    EXPECT_EQ(sent_by("#send !echo from-echo", "from-echo\n"), "from-echo\n");
    CoreHarness::take_output();
    EXPECT_EQ(run("#print <" + file), "first\nsecond\nthird\n");
    EXPECT_EQ(run("#print <(\"" + file + "\";;2)"), "first\nsecond\n");
    EXPECT_EQ(run("#print !printf 'x\\\\ny\\\\n'"), "x\ny\n");
    std::string missing = folder / "missing";
    EXPECT_EQ(run("#send <" + missing), "#send: #error opening \"" + missing + "\"\n");
    EXPECT_EQ(run("#print <" + missing), "#print: #error opening \"" + missing + "\"\n");
    EXPECT_EQ(run("#emulate <" + missing), "#emulate: #error opening \"" + missing + "\"\n");
}

TEST_F(ControlFiles, EmulatePassesTextToTheReceivePath)
{
    std::string out = run("#emulate You see a troll.");
    // Only a search is done because the receive path may print more around the text.
    EXPECT_NE(out.find("You see a troll.\n"), std::string::npos) << out;
    std::string file = folder / "mud";
    write_file(file, "line one\nline two\n");
    out = run("#emulate <" + file);
    EXPECT_NE(out.find("line one\n"), std::string::npos) << out;
    EXPECT_NE(out.find("line two\n"), std::string::npos) << out;
    EXPECT_EQ(run("#emulate (3)"), "#emulate: #error: string expected.\n");
}

TEST_F(ControlFiles, WriteAppendsTruncatesAndPipes)
{
    std::string file = folder / "out.txt";
    std::string quoted = "\"" + file + "\"";
    run("#write (\"one\";" + quoted + ")");
    run("#write (1+1;" + quoted + ")");
    // Without a prefix, #write appends its value and a line feed, so two writes give "one\n2\n".
    EXPECT_EQ(read_file(file), "one\n2\n");
    // The ">" prefix empties the file before writing.
    run("#write >(\"only\";" + quoted + ")");
    EXPECT_EQ(read_file(file), "only\n");
    std::string piped = folder / "piped.txt";
    run("#write !(\"via pipe\";\"cat > " + piped + "\")");
    EXPECT_EQ(read_file(piped), "via pipe\n");
    // The "!" form pipes the value into a command; "true" reads nothing and nothing is printed.
    EXPECT_EQ(run("#write !(\"ignored\";\"true\")"), "");

    struct {
        std::string typed;
        std::string printed;
    } errors[] = {
        {"#write x", "#write: #error: missing left parenthesis.\n"},
        {"#write (\"a\")", "#write: #error: expression syntax.\n"},
        {"#write (\"a\";" + quoted, "#write: #error: missing right parenthesis.\n"},
        {"#write (\"a\";\"\")", "#write: #error: string expected.\n"},
        {"#write (\"a\";5)", "#write: #error: string expected.\n"},
        {"#write (1+;" + quoted + ")", "#write: #error: value expected.\n"},
        {"#write (\"a\";\"" + folder.path() + "no/such/file\")",
         "#write: #error opening \"" + folder.path() + "no/such/file\"\n"},
    };
    for (auto &e : errors)
        EXPECT_EQ(run(e.typed), e.printed) << e.typed;
    // None of the failing #write forms above touched the file.
    EXPECT_EQ(read_file(file), "only\n");
}

}  // namespace
