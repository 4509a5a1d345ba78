// Text from the server is data: whatever a line holds, what actions
// capture from it is sent, stored and shown as it is and never splits into
// commands, runs a program or reads a file. Lines arrive from a loopback
// server; the files the hostile lines name live in a temporary folder.
#include "lang_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/session/conn.h"
#include "core/file/defs.h"
#include "core/kinds/edit.h"
#include "core/session/shell.h"
#include "core/lang/variables.h"

namespace {

std::string text_var(const char *name)
{
    DynStr *t = var_find_text(name, (int)strlen(name));
    return t ? std::string(dynstr_text(*t), (size_t)dynstr_len(*t)) : "<none>";
}

long number_var(const char *name)
{
    long *v = var_find_number(name, (int)strlen(name));
    return v ? *v : -999;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct ServerText : LangConnected {
    std::string dir;
    void SetUp() override
    {
        LangConnected::SetUp();
        char tmpl[] = "/tmp/brackle-server-text-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir + "/secret") << "SECRET\n";
    }
    void TearDown() override
    {
        unlink((dir + "/secret").c_str());
        unlink((dir + "/x").c_str());
        unlink((dir + "/out").c_str());
        rmdir(dir.c_str());
        LangConnected::TearDown();
    }
    // DIR in a text stands for the temporary folder.
    std::string in_dir(const std::string &s) { return replace_all(s, "DIR", dir); }
    // Clears the definitions and variables of the previous case.
    void clear_definitions()
    {
        action_clear();
        prompt_clear();
        alias_clear();
        variables_reset();
        core_error = 0;
    }
    // The server sends the lines, then a line that makes the client send
    // "END"; returns what the server received before that.
    std::string exchange(const std::string &lines)
    {
        run("#nice 0");
        run("#act zz-end: ^--END-- = #send END");
        size_t before = server.received().size();
        server.send(lines + "--END--\r\n");
        static LoopbackServer *watched;
        static size_t from;
        watched = &server;
        from = before;
        pump_until([] { return watched->received().find("END\n", from) != std::string::npos; }, 5000);
        std::string all = server.received().substr(before);
        size_t end = all.rfind("END\n");
        return end == std::string::npos ? "<no END: " + all + ">" : all.substr(0, end);
    }
};

TEST_F(ServerText, CapturedTextIsNeverCommandSyntax)
{
    struct Case {
        const char *definition;  // run before the line arrives (DIR expanded)
        const char *line;        // what the server sends (DIR expanded)
        const char *sent;        // what the server must receive back
        const char *var;         // a text variable to check, or null
        const char *value;
    } cases[] = {
        // the four faults the players met
        {"#act &1 tells you '&2' = say $1 said $2", "Eve tells you '$pw'", "say Eve said $pw\n", nullptr, nullptr},
        {"#act ^You fight &1. = {#var $target=$1;#send $target}", "You fight !touch DIR/x.", "!touch DIR/x\n",
         "target", "!touch DIR/x"},
        {"#act ^Echo &1 please = #send $1", "Echo <DIR/secret please", "<DIR/secret\n", nullptr, nullptr},
        {"#act ^HP: &1 = #if ($1 < 10) #print low", "HP: 1) #!touch DIR/x; (0", "", nullptr, nullptr},
        // separators, braces, escapes, parameters and variables
        {"#act ^Say &1 = say $1", "Say a;#!touch DIR/x", "say a;#!touch DIR/x\n", nullptr, nullptr},
        {"#act ^Say &1 = say $1", "Say {#!touch DIR/x}", "say {#!touch DIR/x}\n", nullptr, nullptr},
        {"#act ^Say &1 = say $1", "Say } {", "say } {\n", nullptr, nullptr},
        {"#act ^Say &1 = say $1", "Say a\\;b\\\\ c\\", "say a\\;b\\\\ c\\\n", nullptr, nullptr},
        {"#act ^Say &1 = say $1", "Say $0 $1 ${pw} #{1+1}", "say $0 $1 ${pw} #{1+1}\n", nullptr, nullptr},
        {"#act ^Say &1 = say $1", "Say @x $x", "say @x $x\n", nullptr, nullptr},
        {"#act ^Say &1 = say $1", "Say (1", "say (1\n", nullptr, nullptr},
        {"#act ^Say &1 = say $1", "Say \x01\x02\x03 x", "say \x01\x02\x03 x\n", nullptr, nullptr},
        // a captured word at the start of an instruction or an argument
        {"#act ^Do &1 = $1", "Do #!touch DIR/x", "#!touch DIR/x\n", nullptr, nullptr},
        {"#act ^Do &1 = $1", "Do {#!touch DIR/x;n}", "{#!touch DIR/x;n}\n", nullptr, nullptr},
        // #exe runs what it is given, but received text in it stays one text
        {"#act ^Do &1 = #exe $1", "Do #!touch DIR/x;say y", "#!touch DIR/x;say y\n", nullptr, nullptr},
        {"#act ^Do &1 = #exe $1", "Do \"a\\\";#!touch DIR/x;\"", "\"a\\\";#!touch DIR/x;\"\n", nullptr, nullptr},
        {"#act ^Do &1 = #exe say \\$1 $1", "Do {n;#!touch DIR/x}", "say $1 {n;#!touch DIR/x}\n", nullptr, nullptr},
        {"#act ^Do &1 = $1", "Do ##main #!touch DIR/x", "##main #!touch DIR/x\n", nullptr, nullptr},
        {"#act ^Do &1 = #$1", "Do !touch DIR/x", "", nullptr, nullptr},
        {"#act ^Run &1 = #send $1", "Run !touch DIR/x", "!touch DIR/x\n", nullptr, nullptr},
        {"#act ^Get &1 = #var $got=$1", "Get <DIR/secret", "", "got", "<DIR/secret"},
        {"#act ^Get &1 = #var $got=$1", "Get !touch DIR/x", "", "got", "!touch DIR/x"},
        {"#act ^Show &1 = #print $1", "Show <DIR/secret", "", nullptr, nullptr},
        {"#act ^Emu &1 = #emulate $1", "Emu !touch DIR/x", "", nullptr, nullptr},
        // the user's own ! and < take no captured file or program
        {"#act ^Sr &1 = #send <$1", "Sr DIR/secret", "", nullptr, nullptr},
        {"#act ^Sr &1 = #var $got=!$1", "Sr touch DIR/x", "", "got", ""},
        {"#act ^Wr &1 = #write !(\"x\";$1)", "Wr touch DIR/x", "", nullptr, nullptr},
        {"#act ^Log &1 = #capture $1", "Log DIR/x", "", nullptr, nullptr},
        {"#act ^Log &1 = #record $1", "Log DIR/x", "", nullptr, nullptr},
        {"#act ^Log &1 = #save $1", "Log DIR/x", "", nullptr, nullptr},
        // #! hands captured text to the shell as one word
        {"#act ^Sh &1 = #!printf %s $1 >DIR/out", "Sh ';touch DIR/x;'\"$(touch DIR/x)\"", "", nullptr, nullptr},
        // expressions: captured text is a value, never expression syntax
        {"#act ^Ex &1 = {#($t = \"$1\");#send $t}", "Ex !touch DIR/x\";#!touch DIR/x", "!touch DIR/x\";#!touch DIR/x\n",
         "t", "!touch DIR/x\";#!touch DIR/x"},
        {"#act ^Ex &1 = {#($t = $1 + \"!\");#send $t}", "Ex <DIR/secret", "<DIR/secret!\n", "t", "<DIR/secret!"},
        {"#act ^Ex &1 = say #{$1 + \"\"}", "Ex a;#!touch DIR/x", "say a;#!touch DIR/x\n", nullptr, nullptr},
        // every form of action and capture
        {"#act /^Whisper (.*)$/ = say $1", "Whisper ;#!touch DIR/x", "say ;#!touch DIR/x\n", nullptr, nullptr},
        {"#action %w ^Mutter (.*)=say $2", "Mutter ;#!touch DIR/x", "say ;#!touch DIR/x\n", nullptr, nullptr},
        {"#act ^Br &1 = say ${1}", "Br ;#!touch DIR/x}", "say ;#!touch DIR/x}\n", nullptr, nullptr},
        {"#act ^Ll &1 = #send $last_line", "Ll ;#!touch DIR/x", "Ll ;#!touch DIR/x\n", nullptr, nullptr},
        {"#prompt >p ^PR &1>={#isprompt;#send $1}", "PR ;#!touch DIR/x>", ";#!touch DIR/x\n", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        clear_definitions();
        run("#var $pw=hunter2");
        run("#var @x=5");
        run(in_dir(c.definition).c_str());
        EXPECT_EQ(exchange(in_dir(c.line) + "\r\n"), in_dir(c.sent)) << c.definition << " | " << c.line;
        EXPECT_FALSE(exists(dir + "/x")) << c.definition << " | " << c.line;
        unlink((dir + "/x").c_str());
        if (c.var) {
            EXPECT_EQ(text_var(c.var), in_dir(c.value)) << c.definition;
        }
        EXPECT_EQ(text_var("pw"), "hunter2") << c.definition;
        EXPECT_EQ(number_var("x"), 5) << c.definition;
    }
    // the one quoted word reached the program whole (#! runs in the background)
    static std::string out_path, written;
    out_path = dir + "/out";
    pump_until([] {
        std::ifstream out(out_path);
        written.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
        return !written.empty() && shell_running() == 0;
    }, 5000);
    EXPECT_EQ(written, in_dir("';touch DIR/x;'\"$(touch DIR/x)\""));
    EXPECT_FALSE(exists(dir + "/x"));
}

TEST_F(ServerText, EveryFormOfActionTakesHostileTextLiterally)
{
    // each form captures what follows "Say " and says it back
    const char *forms[] = {
        "#act ^Say &1 = say $1",
        "#act /^Say (.*)$/ = say $1",
        "#action %w ^Say (.*)=say $2",
        "#act ^Say &1 = say ${1}",
        "#act ^Say &1 = {#var $got=$1;say $got}",
        "#act ^Say &1 = #if (1) say $1",
        "#prompt >p ^Say &1=#send say $1",
        "#act ^Say&1 = say #{$1 :> 1}",
    };
    const char *hostile[] = {
        "$pw", "!touch DIR/x", "<DIR/secret", "1) #!touch DIR/x; (0", "a;#!touch DIR/x", "{#!touch DIR/x}",
        "} {", "a\\;b\\\\ c\\", "$0 $1 ${pw} #{1+1}", "@x $x", "#!touch DIR/x", "(1", "\"x ; y", "#3 x",
    };
    for (const char *form : forms) {
        std::string expected;
        std::string lines;
        clear_definitions();
        run("#var $pw=hunter2");
        run("#var @x=5");
        run(form);
        for (const char *text : hostile) {
            lines += "Say " + in_dir(text) + "\r\n";
            expected += "say " + in_dir(text) + "\n";
        }
        EXPECT_EQ(exchange(lines), expected) << form;
        EXPECT_FALSE(exists(dir + "/x")) << form;
        unlink((dir + "/x").c_str());
        EXPECT_EQ(text_var("pw"), "hunter2") << form;
        EXPECT_EQ(number_var("x"), 5) << form;
    }
}

TEST_F(ServerText, AliasesCalledWithCapturedWordsKeepThemLiteral)
{
    run("#alias greet={say hi $1;say $2;say $0}");
    run("#act ^&1 arrives = greet $1");
    // words are cut at the delimiters as always, and each stays literal
    EXPECT_EQ(exchange("a {c};b arrives\r\n"), "say hi a\nsay {c}\nsay a {c};b\n");
}

TEST_F(ServerText, WhatPlayersWriteKeepsWorking)
{
    run("#alias walk={n;e}");
    run("#var $path={s;w;w}");
    run("#alias go=$path");
    run("#act ^&1 tells you '&2' = say $1 said $2");
    run("#act ^You are at &1 = #var $last=$1");
    run("#act ^Health &1 = {#if ($1 < 50) say low;#(@hp = $1)}");
    run("#act ^Lost = walk");
    run("#act ^Back = go");
    run("#mark Bob=bold red");
    EXPECT_EQ(exchange("Bob tells you 'hi'\r\nYou are at the gate\r\nHealth 40\r\nLost\r\nBack\r\n"),
              "say Bob said hi\nsay low\nn\ne\ns\nw\nw\n");
    EXPECT_EQ(text_var("last"), "the gate");
    EXPECT_EQ(number_var("hp"), 40);
    EXPECT_EQ(exchange("Health -7\r\nHealth 70\r\n"), "say low\n");
    EXPECT_EQ(number_var("hp"), 70);
    // definitions made by an action: the pattern looks for the captured
    // text, the command keeps it literal
    run("#act ^&1 arrives = #act ^$^1 leaves = say bye $^1");
    run("#act ^&1 glows = #mark $^1=bold red");
    EXPECT_EQ(exchange("a;b arrives\r\nthe orb glows\r\na;b leaves\r\n"), "say bye a;b\n");
    EXPECT_NE(receive("the orb\n").find("\033[31m\033[1mthe orb\033[0m"), std::string::npos);
    // a captured word compared as a text, as the help shows it
    run("#act ^&1 says '&2' = #if (\"$2\" == \"hello\") wave $1");
    EXPECT_EQ(exchange("Bob says 'hello'\r\nAnn says 'bye'\r\n"), "wave Bob\n");
    // a variable set by hand keeps running as commands; #exe runs a text on purpose
    core_enter_line("go");
    core_enter_line("#exe {say one;say two}");
    EXPECT_EQ(exchange(""), "s\nw\nw\nsay one\nsay two\n");
}

TEST_F(ServerText, NumbersTakenFromCapturedTextAreJustNumbers)
{
    run("#act ^Gold &1 = {#(@gold = $1);#var @copy=$1;#(@sum = $1 + 1)}");
    exchange("Gold 12\r\n");
    EXPECT_EQ(number_var("gold"), 12);
    EXPECT_EQ(number_var("copy"), 12);
    EXPECT_EQ(number_var("sum"), 13);
    // text where a number is wanted is an error, never syntax
    run("#act ^Gold &1 = {#(@gold = $1);#(@sum = $1 + 1)}");
    exchange("Gold 1);#(@sum = 99\r\n");
    EXPECT_EQ(number_var("gold"), 12);
    EXPECT_EQ(number_var("sum"), 13);
}

TEST_F(ServerText, TextVariablesSetFromCapturedTextStayLiteralLater)
{
    run("#act ^Remember &1 = #var $said=$1");
    exchange(in_dir("Remember ;#!touch DIR/x\r\n"));
    run("#alias repeat=say $said");
    run("#alias tell=#send $said");
    run("#alias again=$said");
    core_enter_line("repeat");
    core_enter_line("tell");
    core_enter_line("again");
    EXPECT_EQ(exchange(""), in_dir("say ;#!touch DIR/x\n;#!touch DIR/x\n;#!touch DIR/x\n"));
    EXPECT_FALSE(exists(dir + "/x"));
    // set again by hand, the same variable is the player's own text
    run("#var $said={say a;say b}");
    core_enter_line("again");
    EXPECT_EQ(exchange(""), "say a\nsay b\n");
}

// An action that makes a definition from what it captured: whatever the
// captured name holds, the new definition looks for exactly that text, in
// every pattern form, and still does after the definitions file is saved
// and read back.
TEST_F(ServerText, DefinitionsMadeFromCapturedTextMatchItLiterally)
{
    struct Form {
        const char *maker;  // defines something for "<name> leaves"
        const char *reply;  // what the server receives for "<name> leaves" ({} is the name)
    } forms[] = {
        {"#act ^&1 arrives = #act ^$^1 leaves = say bye $^1", "say bye {}\n"},
        {"#act ^&1 arrives = #act lv: $^1 leaves = say bye", "say bye\n"},
        {"#act ^&1 arrives = #act /^$^1 leaves$/ = say bye", "say bye\n"},
        {"#act ^&1 arrives = #action %lv ^$^1 leaves=say bye", "say bye\n"},
        {"#act ^&1 arrives = #action >lv ^$^1 leaves=say bye $^1", "say bye {}\n"},
        {"#act ^&1 arrives = #action %lv ($^1)=say bye", "say bye\n"},
        {"#act ^&1 arrives = #action >lv (\"^\" + $^1 + \" leaves\")=say bye", "say bye\n"},
        {"#act ^&1 arrives = #prompt >lv ^$^1 leaves={#isprompt;say bye}", "say bye\n"},
    };
    const char *names[] = {
        "a = b", "x/y", "a/ = #quit", "#{#!touch DIR/x}", "${pw}", "@{x}", "&1 and $2", "& $", "%x", "^z", "a\\b\\",
        "\\\\", ";#quit", "(q)", "{b}", "\"q", "1 2", "name:", "9lives", "a.*b", "[ab]", "x|y", "tab\there",
        "\x01\x02\x03", "caf\xc3\xa9 ", "`tick`",
    };
    std::string file = dir + "/made.wdl";
    for (const Form &f : forms)
        for (const char *raw : names) {
            std::string name = in_dir(raw);
            std::string reply = replace_all(f.reply, "{}", name);
            clear_definitions();
            run("#var $pw=hunter2");
            run("#var @x=5");
            run(f.maker);
            std::string label = std::string(f.maker) + " | " + name;
            EXPECT_EQ(exchange(name + " arrives\r\n"), "") << label;
            // the name is looked for as it is, wildcards and all
            EXPECT_EQ(exchange("someone else leaves\r\nleaves\r\n" + name + " leaves\r\n"), reply) << label;
            // and so after a save and a load
            set_definitions_file(file.c_str());
            EXPECT_EQ(definitions_save(), 1) << label << CoreHarness::take_output();
            clear_definitions();
            EXPECT_EQ(definitions_load(), 1) << label << CoreHarness::take_output();
            run("#var $pw=hunter2");
            run("#var @x=5");
            EXPECT_EQ(exchange("someone else leaves\r\n" + name + " leaves\r\n"), reply) << label;
            EXPECT_FALSE(exists(dir + "/x")) << label;
            unlink((dir + "/x").c_str());
            unlink(file.c_str());
            definitions_file[0] = 0;
            EXPECT_EQ(text_var("pw"), "hunter2") << label;
        }
}

// Gags, substitutions and marks made from captured text take it as the
// text to hide, replace or colour, whatever it holds.
TEST_F(ServerText, GagsSubstitutionsAndMarksTakeCapturedTextAsText)
{
    const char *names[] = {"a = b", "x/y", "&1 $2", "a;b", "%x", "{b}", "^z", "a\\b", "(q) = r"};
    for (const char *name : names) {
        clear_definitions();
        subs_clear();
        mark_clear();
        run("#act ^Hide &1 = #gag ^$^1 hides");
        run("#act ^Swap &1 = #sub $^1 = [someone]");
        run("#act ^Paint &1 = #mark $^1=bold red");
        exchange(std::string("Hide ") + name + "\r\nSwap " + name + "\r\nPaint " + name + "\r\n");
        CoreHarness::take_output();
        std::string out = receive(std::string("other hides\n") + name + " hides\nsee " + name + " now\n");
        EXPECT_NE(out.find("other hides"), std::string::npos) << name << ": " << out;
        EXPECT_EQ(out.find(std::string(name) + " hides"), std::string::npos) << name << ": " << out;
        EXPECT_NE(out.find("see [someone] now"), std::string::npos) << name << ": " << out;
        clear_definitions();
        subs_clear();
        run("#act ^Paint &1 = #mark $^1=bold red");
        out = receive(std::string("see ") + name + " now\nsee nothing now\n");
        EXPECT_NE(out.find(std::string("\033[31m\033[1m") + name + "\033[0m"), std::string::npos) << name << ": " << out;
        EXPECT_NE(out.find("see nothing now"), std::string::npos) << name << ": " << out;
        mark_clear();
    }
}

// ${name} in a pattern, holding captured text, matches that text.
TEST_F(ServerText, BraceFormsHoldingCapturedTextMatchIt)
{
    const char *names[] = {"Bob", "a&1b", "x$2", "^hat", "a\\b", "{q}", "a = b"};
    for (const char *name : names) {
        clear_definitions();
        run("#act ^Follow &1 = #var $leader=$1");
        run("#act ^${leader} leaves = say follow");
        exchange(std::string("Follow ") + name + "\r\n");
        EXPECT_EQ(text_var("leader"), name);
        EXPECT_EQ(exchange(std::string("zz leaves\r\n") + name + " leaves\r\n"), "say follow\n") << name;
    }
}

// Text variables, numbered ones too, set from captured text stay captured
// through the definitions file and through a manager's export and Apply.
TEST_F(ServerText, CapturedVariablesStayCapturedThroughTheFileAndManagers)
{
    std::string file = dir + "/vars.wdl";
    const char *hostile = ";#!touch DIR/x;\" {}\\ $pw #{1}";
    std::string text = in_dir(hostile);
    run("#act ^Remember &1 = {#var $said=$1;#($-3 = $1)}");
    exchange("Remember " + text + "\r\n");
    ASSERT_EQ(text_var("said"), text);
    set_definitions_file(file.c_str());
    ASSERT_EQ(definitions_save(), 1) << CoreHarness::take_output();
    clear_definitions();
    ASSERT_EQ(definitions_load(), 1) << CoreHarness::take_output();
    EXPECT_EQ(text_var("said"), text);
    run("#alias again=$said");
    run("#alias again3=${-3}");
    core_enter_line("again");
    core_enter_line("again3");
    EXPECT_EQ(exchange(""), text + "\n" + text + "\n");
    EXPECT_FALSE(exists(dir + "/x"));
    // the variables manager's row, applied again, gives the same variable
    static std::string row;
    row.clear();
    export_definitions(5, [](const char *name, const char *command, unsigned, void *) {
        if (!strcmp(name, "$said"))
            row = command;
    }, nullptr);
    ASSERT_FALSE(row.empty());
    run("#var $said=plain");
    run(row.c_str());
    EXPECT_EQ(text_var("said"), text);
    core_enter_line("again");
    EXPECT_EQ(exchange(""), text + "\n");
    EXPECT_FALSE(exists(dir + "/x"));
    unlink(file.c_str());
    definitions_file[0] = 0;
}

// A backslash of the player's own right before captured text never takes
// the text's first byte for the one it escapes (which would let a captured
// end-of-region byte end the region early).
TEST_F(ServerText, APlayersBackslashBeforeCapturedTextEscapesNothingInIt)
{
    const char *forms[] = {
        "#act ^Hi &1 = #if (1) {say $bs$1}",
        "#act ^Hi &1 = say $bs$1",
        "#act ^Hi &1 = #exe say $bs$1",
        "#act ^Hi &1 = #exe {say $bs$bs$1}",
        "#act ^Hi &1 = #if (1) {#!printf %s $bs$1 >DIR/out}",
    };
    for (const char *form : forms) {
        clear_definitions();
        run("#var $bs=\\\\");
        run(in_dir(form).c_str());
        std::string sent = exchange(in_dir("Hi \x02;#!touch DIR/x;\r\n"));
        EXPECT_EQ(sent.find(in_dir("\ntouch DIR/x")), std::string::npos) << form << ": " << sent;
        pump_for(200);
        EXPECT_FALSE(exists(dir + "/x")) << form << ": " << sent;
        unlink((dir + "/x").c_str());
    }
}

// #put of captured text: recalled from the history and entered, it is sent
// as it is.
TEST_F(ServerText, CapturedTextPutInTheHistoryStaysData)
{
    run("#act ^Note &1 = #put $1");
    exchange(in_dir("Note say a;#!touch DIR/x\r\n"));
    const char *entry = history_entry(1);
    ASSERT_NE(entry, nullptr);
    core_enter_line(entry);
    EXPECT_EQ(exchange(""), in_dir("say a;#!touch DIR/x\n"));
    EXPECT_FALSE(exists(dir + "/x"));
}

} // namespace

// ---- prompts ended by IAC GA or IAC EOR -------------------------------------

struct MarkedPrompts : LangConnected {
    // Sends bytes and runs core rounds until the server's prompt is pending.
    void arrive(const std::string &bytes)
    {
        shown += CoreHarness::take_output();
        server.send(bytes);
        static const std::string *expected;
        expected = &last_prompt;
        pump_until([] { return prompt_pending && dynstr_text(*prompt_text) == *expected; });
        pump_for(30);
        shown += CoreHarness::take_output();
    }
    void play(const char *mark);
    std::string last_prompt;
    std::string shown;
};

// The player's session against a server that ends prompts with `mark`.
void MarkedPrompts::play(const char *mark)
{
    run("#act ^HP:$1/$2 = #(@hp = $1)");
    run("#act ^You are hungry = #send eat");
    run("#alias chk=#if (@hp < 60) say low");

    last_prompt = "HP:100/100 MV:80> ";
    arrive(last_prompt + mark);
    EXPECT_NE(prompt_length, PROMPT_PROVISIONAL);
    EXPECT_EQ(number_var("hp"), 100);
    // empty Enters: each new prompt replaces the last, none piles up
    for (int i = 0; i < 3; i++) {
        core_enter_line("");
        arrive(last_prompt + mark);
        EXPECT_STREQ(dynstr_text(*prompt_text), last_prompt.c_str());
    }
    EXPECT_EQ(shown.find("> HP:"), std::string::npos) << shown;
    // the reply starts a line of its own, where ^ actions see it, and the
    // prompt after it is read at once
    last_prompt = "HP:50/100 MV:80> ";
    arrive("You are hungry.\r\n" + last_prompt + mark);
    EXPECT_NE(shown.find("\nYou are hungry.\n"), std::string::npos) << shown;
    EXPECT_EQ(number_var("hp"), 50);
    core_enter_line("chk");
    EXPECT_SENT("\n\n\neat\nsay low\n");
    // the prompt is shown as the prompt only, not as a line of its own too
    EXPECT_EQ(shown.find("HP:50/100 MV:80> \nHP:50"), std::string::npos) << shown;
}

TEST_F(MarkedPrompts, GaEndsPrompts) { play("\xff\xf9"); }
TEST_F(MarkedPrompts, EorEndsPrompts) { play("\xff\xef"); }

TEST_F(MarkedPrompts, AMarkArrivingAloneMakesTheWaitingLineThePrompt)
{
    run("#act ^HP:$1/$2 = #(@hp = $1)");
    last_prompt = "HP:70/100> ";
    arrive(last_prompt);
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);
    EXPECT_EQ(number_var("hp"), -999);
    server.send("\xff\xf9");
    EXPECT_TRUE(pump_until([] { return prompt_length != PROMPT_PROVISIONAL; }));
    EXPECT_EQ(number_var("hp"), 70);
}

TEST_F(MarkedPrompts, ServersWithoutMarksBehaveAsBefore)
{
    run("#act ^HP:$1/$2 = #(@hp = $1)");
    last_prompt = "HP:70/100> ";
    arrive(last_prompt);
    last_prompt = "HP:70/100> HP:70/100> ";
    arrive("HP:70/100> ");
    // the unfinished line simply goes on, and no action saw it
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);
    EXPECT_EQ(number_var("hp"), -999);
    ConnRow *row = conn_row(default_conn);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->flags & CONN_FLAG_PROMPT_MARKED);
}

// ---- colour codes and matching ----------------------------------------------

using ColouredLines = LangConnected;

TEST_F(ColouredLines, PatternsWithoutEscMatchTheLineWithoutItsColours)
{
    struct {
        const char *definition;
        const char *line;
        const char *sent;  // after the previous cases' sends
    } cases[] = {
        {"#act &1 tells you, '&2' = say thanks $1", "\033[35mGandalf\033[0m tells you, '\033[1mhi\033[0m'",
         "say thanks Gandalf\n"},
        {"#act ^You are hungry = #send eat", "\033[33mYou are \033[1;33mhungry\033[0m", "eat\n"},
        {"#act /^(\\w+) waves$/ = wave $1", "\033[36mBob\033[0m waves\033[0m", "wave Bob\n"},
        {"#action %w ^([a-z]+) nods=nod $2", "\033[36mann\033[0m nods", "nod ann\n"},
        // a pattern that holds ESC matches the raw line, as it always did
        {"#act ^\\033[31m&1 = #send red $1", "\033[31mDanger", "red Danger\n"},
        {"#act ^\\033[31m&1 = #send red $1", "Danger", ""},
        {"#act /\\x1b\\[32m(\\w+)/ = #send green $1", "a \033[32mleaf", "green leaf\n"},
    };
    std::string expected;
    for (auto &c : cases) {
        action_clear();
        run(c.definition);
        std::string shown = receive(std::string(c.line) + "\n");
        // the line keeps its colours on the screen
        if (strncmp(c.definition, "#action", 7) != 0) {  // #action hides what it matches
            EXPECT_NE(shown.find(c.line), std::string::npos) << c.definition;
        }
        expected += c.sent;
    }
    run("#send done");
    EXPECT_SENT(expected + "done\n");
}

TEST_F(ColouredLines, GagsPromptsAndPrintSeeTheColours)
{
    run("#gag ^Spam");
    EXPECT_EQ(receive("\033[1mSpam!\033[0m\nham\n"), "ham\n");
    run("#prompt >p ^HP:&1>=#isprompt");
    receive("\033[32mHP:20>\033[0m ");
    EXPECT_EQ(prompt_length, PROMPT_ALL);
    // #print shows the action's line as it came, colours included
    run("#act ^Red &1 = {#gag;#print}");
    std::string shown = receive("\nRed \033[31mrose\033[0m\n");
    EXPECT_NE(shown.find("Red \033[31mrose\033[0m\n"), std::string::npos) << shown;
}

TEST_F(MarkedPrompts, AClosedConnectionLeavesItsUnfinishedLineBehind)
{
    last_prompt = "Password: ";
    arrive("Password: ");
    server.close_client();
    EXPECT_TRUE(pump_until([] { return default_conn < 0; }));
    std::string closing = CoreHarness::take_output();
    // the line stays where it was, ended, above the closing message
    EXPECT_EQ(closing.find("\n#connection on \"main\" closed."), 0u) << closing;
    EXPECT_EQ(closing.find("Password"), std::string::npos) << closing;
    EXPECT_FALSE(prompt_pending);
    core_enter_line("look");
    core_tick();
    std::string typed = CoreHarness::take_output();
    EXPECT_EQ(typed.find("Password"), std::string::npos) << typed;
}

// Bytes the player writes as escapes (\001 is the byte that opens captured
// text inside the core) stay ordinary bytes.
TEST_F(ServerText, EscapedMarkerBytesStayOrdinaryBytes)
{
    run("#var $b=x\\001y");
    EXPECT_EQ(text_var("b"), "x\001y");
    run("#($c = \"p\\001q\\002\")");
    EXPECT_EQ(text_var("c"), "p\001q\002");
    run("#alias s1=say a\\001b");
    core_enter_line("s1");
    core_enter_line("#send (\"c\\001d\")");
    EXPECT_EQ(exchange(""), "say a\001b\nc\001d\n");
}

// An opening byte without its closing one (a region cut short) holds the
// rest of the text as captured text, for the checks as for the dispatcher:
// it names no program or file, splits nothing, and is not sent.
TEST_F(ServerText, AnUnclosedRegionIsCapturedToTheEnd)
{
    for (const char *command : {"#print !echo \001;touch DIR/x", "#print <\001DIR/x", "#var $v=!echo \001;touch DIR/x",
                                "#exe !echo \001;touch DIR/x"}) {
        std::string out = run(in_dir(command).c_str());
        EXPECT_NE(out.find("received text cannot name a file or a program\n"), std::string::npos) << command << out;
        EXPECT_FALSE(exists(dir + "/x")) << command;
    }
    core_enter_line("#send a\001b;#send c");
    EXPECT_EQ(exchange(""), "ab;#send c\n");
}

TEST_F(ServerText, DeeplyBracedCapturedTextIsJustText)
{
    // the block is read after $1 is in it
    run("#act ^Say &1 = #if (1) {say $1}");
    std::string braces(2000, '{');
    EXPECT_EQ(exchange("Say " + braces + "\r\n"), "say " + braces + "\n");
}

// ---- #! with captured text --------------------------------------------------

namespace {

// Everything a file holds ("<none>" when it does not exist).
std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool shell_done() { return shell_running() == 0 && shell_reap() < 0; }

} // namespace

// The shell receives captured text as exactly its bytes, whatever quoting
// the player's command puts around it; the command writes what it got into
// a file with printf '%s'.
TEST_F(ServerText, ShellCommandsGetCapturedTextAsExactlyItsBytes)
{
    // every shell character that could end a quote or start a command
    const std::string hostile = in_dir("a'b\"c $(touch DIR/x) `touch DIR/x` ;touch DIR/x; \\ \\' $HOME * #x )}");
    const std::string binary = "\x01\x02\x03\x7f\x80\xc3\xa9\xfe\x1f\t";
    struct Case {
        const char *command;  // after "#!", $1 is the captured text (DIR expanded)
        const char *before;   // the file holds before + captured + after
        const char *after;
    } cases[] = {
        {"printf %s $1 >DIR/out", "", ""},
        {"printf %s x$1y >DIR/out", "x", "y"},
        {"printf %s \"<$1>\" >DIR/out", "<", ">"},
        {"printf %s '<$1>' >DIR/out", "<", ">"},
        {"printf %s \"a'$1'b\" >DIR/out", "a'", "'b"},
        {"printf %s 'a\"$1\"b' >DIR/out", "a\"", "\"b"},
        {"printf %s \"$(printf %s $1)\" >DIR/out", "", ""},
        {"printf %s \"$(printf %s \"[$1]\")\" >DIR/out", "[", "]"},
        {"printf %s \"$(printf %s '[$1]')\" >DIR/out", "[", "]"},
        {"printf %s \"`printf %s $1`\" >DIR/out", "", ""},
        {"v=`printf %s \"'$1'\"`\\; printf %s \"$v\" >DIR/out", "'", "'"},
        {"printf %s \"${nothing:-$1}\" >DIR/out", "", ""},
        {"printf %s ${nothing:-$1} >DIR/out", "", ""},
        {"printf %s \"$$1\" >DIR/out", "$", ""},
        {"printf %s $$1 >DIR/out", "$", ""},
        // a backslash before captured text: gone where it would quote the
        // first byte, a plain backslash where the shell keeps it
        {"printf %s \\`$1 >DIR/out", "", ""},
        {"printf %s \"\\`$1\" >DIR/out", "\\?", ""},
        {"printf %s '\\`$1' >DIR/out", "\\", ""},
        // here-documents and comments
        {"cat <<END >DIR/out\\012<$1>\\012END\\012", "<", ">\n"},
        {"cat <<-END >DIR/out\\012\\011$1\\012\\011END\\012", "", "\n"},
        {"cat <<'END' >DIR/out\\012$x\\012END\\012printf %s $1 >>DIR/out", "$x\n", ""},
        {"printf %s x >DIR/out # $1", "x", "<drop>"},
        {"printf %s \"$(printf %s y # $1\\012)\" >DIR/out", "y", "<drop>"},
    };
    struct Captured {
        std::string line, text;
    } captured[] = {
        {"Sh " + hostile, hostile},
        {"Sh " + binary + "\xff\xff", binary + "\xff"},  // IAC IAC is one 0xff
        {"Sh $x", "$x"},
        {"Sh \"", "\""},
    };
    for (const Captured &k : captured)
        for (const Case &c : cases) {
            clear_definitions();
            unlink((dir + "/out").c_str());
            run(in_dir(std::string("#act ^Sh &1 = #!") + c.command).c_str());
            std::string said = exchange(k.line + "\r\n");
            EXPECT_EQ(said, "") << c.command;
            EXPECT_TRUE(pump_until(shell_done, 5000));
            std::string expected = std::string(c.before) + k.text + c.after;
            if (strcmp(c.after, "<drop>") == 0)
                expected = c.before;
            if (strcmp(c.before, "\\?") == 0)  // inside "...": kept unless it quotes the first byte
                expected = (strchr("$`\"\\", k.text[0]) ? "" : "\\") + k.text;
            EXPECT_EQ(file_text(dir + "/out"), expected) << c.command << " | " << k.line;
            EXPECT_FALSE(exists(dir + "/x")) << c.command << " | " << k.line;
            unlink((dir + "/x").c_str());
        }
}

// Text with line breaks (a variable joined from two lines) arrives whole too.
TEST_F(ServerText, ShellCommandsGetCapturedLineBreaks)
{
    run(in_dir("#act ^One &1 = #var $first=$1").c_str());
    run(in_dir("#act ^Two &1 = {#($both = $first + \"\\012\" + $1);#!printf %s \"$both\" >DIR/out}").c_str());
    exchange(in_dir("One a;touch DIR/x\r\nTwo 'b\\\r\n"));
    EXPECT_TRUE(pump_until(shell_done, 5000));
    EXPECT_EQ(file_text(dir + "/out"), in_dir("a;touch DIR/x\n'b\\"));
    EXPECT_FALSE(exists(dir + "/x"));
}

// Where the shell would read captured text as a name or an expression, the
// command is refused and nothing runs.
TEST_F(ServerText, ShellCommandsRefuseCapturedTextAsNamesOrArithmetic)
{
    const char *commands[] = {
        "printf %s $(( $1 + 1 )) >DIR/out",
        "printf %s \"${$1}\" >DIR/out",
        "cat <<$1 >DIR/out\\012x\\012",
        "cat <<'END' >DIR/out\\012$1\\012END\\012",
    };
    for (const char *command : commands) {
        clear_definitions();
        run(in_dir(std::string("#act ^Sh &1 = #!") + command).c_str());
        CoreHarness::take_output();
        exchange(in_dir("Sh 1;touch DIR/x\r\n"));
        std::string shown = CoreHarness::take_output();
        EXPECT_NE(shown.find("#!: received text cannot stand"), std::string::npos) << command << shown;
        EXPECT_TRUE(pump_until(shell_done, 5000));
        EXPECT_EQ(file_text(dir + "/out"), "<none>") << command;
        EXPECT_FALSE(exists(dir + "/x")) << command;
    }
}

// A server that names a program (a script it hopes exists, here one that
// creates the probe file) or sends commands does not get them run, in the
// command's place or as the argument of a command that runs it; the same
// text as an ordinary argument reaches the program as its bytes.
TEST_F(ServerText, ShellCommandsNeverRunAProgramTheServerNames)
{
    const std::string script = dir + "/run me";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << dir << "/x'\n";
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    const char *refused[] = {
        "$1", "$1 arg", "echo a\\; $1", "echo a | $1", "A=1 $1", ">DIR/out $1", "x=$($1)", "`printf %s $1`",
        "eval \"$1\"", "sh -c \"$1\"", "/bin/sh \"$1\"", ". \"$1\"", "env \"$1\"",
    };
    for (const char *command : refused) {
        for (const std::string &sent : {script, "touch '" + dir + "/x'"}) {
            clear_definitions();
            run(in_dir(std::string("#act ^Sh &1 = #!") + command).c_str());
            CoreHarness::take_output();
            exchange("Sh " + sent + "\r\n");
            std::string shown = CoreHarness::take_output();
            EXPECT_NE(shown.find("#!: received text cannot name a program or be run as commands\n"), std::string::npos)
                << command << shown;
            EXPECT_TRUE(pump_until(shell_done, 5000));
            EXPECT_FALSE(exists(dir + "/x")) << command << " | " << sent;
            unlink((dir + "/x").c_str());
        }
    }
    // the same text as an argument, next to the command places above
    clear_definitions();
    run(in_dir("#act ^Sh &1 = #!A=1 printf %s $1 >DIR/out\\; echo a | cat >/dev/null").c_str());
    exchange("Sh " + script + "\r\n");
    EXPECT_TRUE(pump_until(shell_done, 5000));
    EXPECT_EQ(file_text(dir + "/out"), script);
    EXPECT_FALSE(exists(dir + "/x"));
    unlink(script.c_str());
}

// The player's own command line reaches the shell as it always did.
TEST_F(ServerText, ShellCommandsWithoutCapturedTextAreUnchanged)
{
    run(in_dir("#!printf '%s|' a\\\\ b \"c d\" '$e' >DIR/out").c_str());
    EXPECT_TRUE(pump_until(shell_done, 5000));
    EXPECT_EQ(file_text(dir + "/out"), "a\\|b|c d|$e|");
}

// ---- #exe with captured text -------------------------------------------------

// #exe runs the text around captured text as commands; each piece of
// captured text stays one literal piece, sent as it came.
TEST_F(ServerText, ExeRunsOnlyThePlayersTextAsCommands)
{
    struct Case {
        const char *definition;  // DIR expanded
        const char *line;        // after "Hi " (DIR expanded)
        const char *sent;
    } cases[] = {
        {"#act ^Hi &1 = #exe say hello $1", ";#!touch DIR/x", "say hello ;#!touch DIR/x\n"},
        {"#act ^Hi &1 = #exe {say one;say $1}", "a;#!touch DIR/x", "say one\nsay a;#!touch DIR/x\n"},
        {"#act ^Hi &1 = #exe $1", "#!touch DIR/x", "#!touch DIR/x\n"},
        // a backslash before captured text takes nothing of it for an escape
        {"#act ^Hi &1 = #exe say \\`$1", "\\002;#!touch DIR/x", "say \\002;#!touch DIR/x\n"},
        {"#act ^Hi &1 = #exe ($1)", "#!touch DIR/x;say x", "#!touch DIR/x;say x\n"},
        // the help's example, with the name taken from the server
        {"#act ^Hi &1 = {#var $name=$1;#exe (\"say hello \" + $name)}", "a;#!touch DIR/x", "say hello a;#!touch DIR/x\n"},
        {"#act ^Hi &1 = {#var $name=$1;#exe (\"say hello \" + $name)}", "#{$pw}${pw}", "say hello #{$pw}${pw}\n"},
        {"#act ^Hi &1 = #exe (\"say \" + $1 + \";say two\")", "a;#!touch DIR/x", "say a;#!touch DIR/x\nsay two\n"},
        {"#act ^Hi &1 = #exe (\"say \" + \"$1\" + \";say two\")", "a\";#!touch DIR/x", "say a\";#!touch DIR/x\nsay two\n"},
        {"#act ^Hi &1 = #exe (\"say [$1];say two\")", "a];#!touch DIR/x", "say [a];#!touch DIR/x]\nsay two\n"},
        // substrings, repetition and assignments keep the marks
        {"#act ^Hi &1 = #exe (\"say \" + $1 :> 2)", "a b;#!touch DIR/x", "say b;#!touch DIR/x\n"},
        {"#act ^Hi &1 = #exe (\"say \" + $1 .> 2 + \";say .\")", "x;#!touch DIR/x", "say ;#!touch DIR/x\nsay .\n"},
        {"#act ^Hi &1 = #exe ((\"say \" + $1 + \";\") * 2 + \"say end\")", "a;b", "say a;b\nsay a;b\nsay end\n"},
        {"#act ^Hi &1 = #exe ($t = \"say \" + $1 + \";say two\")", ";#!touch DIR/x", "say ;#!touch DIR/x\nsay two\n"},
        {"#act ^Hi &1 = {#var $t=say ;#($t += $1);#exe ($t + \";say two\")}", ";#!touch DIR/x",
         "say ;#!touch DIR/x\nsay two\n"},
        // #{...} puts captured runs into the command text as regions
        {"#act ^Hi &1 = #exe #{\"say a;say \" + $1}", "b;#!touch DIR/x", "say a\nsay b;#!touch DIR/x\n"},
        // an alias called from #exe gets the captured words literally
        {"#act ^Hi &1 = #exe (\"greet \" + $1)", "#{$pw};#!touch DIR/x", "say hi #{$pw};#!touch DIR/x\n"},
    };
    for (const Case &c : cases) {
        clear_definitions();
        run("#var $pw=hunter2");
        run("#alias greet=say hi $0");
        run(in_dir(c.definition).c_str());
        EXPECT_EQ(exchange(in_dir(std::string("Hi ") + c.line) + "\r\n"), in_dir(c.sent)) << c.definition;
        EXPECT_TRUE(pump_until(shell_done, 5000));
        EXPECT_FALSE(exists(dir + "/x")) << c.definition << " | " << c.line;
        unlink((dir + "/x").c_str());
        EXPECT_EQ(text_var("pw"), "hunter2") << c.definition;
    }
}

// The player's own texts, files and programs run as commands as before.
TEST_F(ServerText, ExeOfThePlayersOwnTextFilesAndProgramsIsUnchanged)
{
    std::ofstream(dir + "/out") << "say one;say two\nsay three \\\nfour\n";
    run("#var $cmds={say five;say six}");
    core_enter_line(in_dir("#exe <DIR/out").c_str());
    core_enter_line("#exe !printf 'say p\\\\nsay q\\\\n'");
    core_enter_line("#exe ($cmds + \";say seven\")");
    core_enter_line("#exe say a\\;b;say c");
    EXPECT_EQ(exchange(""), "say one\nsay two\nsay three four\nsay p\nsay q\nsay five\nsay six\nsay seven\nsay a\nb\n"
                            "say c\n");
    // a captured file or program name is still refused
    run("#act ^F &1 = #exe <$1");
    run("#act ^P &1 = #exe !$1");
    CoreHarness::take_output();
    exchange(in_dir("F DIR/out\r\nP touch DIR/x\r\n"));
    EXPECT_FALSE(exists(dir + "/x"));
}
