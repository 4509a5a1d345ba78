// The receive path: lines, the provisional unfinished line, recognised
// prompts (by pattern and by telnet mark), compact, reprint, other
// connections, and the prompt kept on the last screen line.
#include "lang_fixture.h"

#include <vector>

#include "core/run/commands.h"
#include "core/session/conn.h"
#include "core/session/telnet.h"

namespace {

using Receive = LangTest;
using ReceiveConnected = LangConnected;

TEST_F(Receive, CompleteLinesArePrintedAndRemembered)
{
    EXPECT_EQ(receive("hello\nworld\n"), "hello\nworld\n");
    EXPECT_STREQ(dynstr_text(*last_line_text), "world");
    EXPECT_FALSE(prompt_pending);
    EXPECT_EQ(receive("\n"), "\n");
    EXPECT_STREQ(dynstr_text(*last_line_text), "");
}

TEST_F(Receive, ProvisionalTextIsReplacedByTheWholeLine)
{
    EXPECT_EQ(receive("You are hun"), "You are hun");
    EXPECT_TRUE(prompt_pending);
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);
    EXPECT_STREQ(dynstr_text(*prompt_text), "You are hun");
    EXPECT_EQ(receive("gry\nnext"), "\r\033[KYou are hungry\nnext");
    EXPECT_STREQ(dynstr_text(*last_line_text), "You are hungry");
    EXPECT_STREQ(dynstr_text(*prompt_text), "next");
    // a line feed alone completes it where it stands
    EXPECT_EQ(receive("\nmore\n"), "\nmore\n");
    EXPECT_FALSE(prompt_pending);
}

// Found by the hostile-server soak: an unfinished line arriving in many
// chunks was joined and shown again whole for every chunk, so a line of
// megabytes without a line feed took minutes. Past the limit it is taken
// as a complete line and the text after it starts a new one.
TEST_F(Receive, EndlessUnfinishedLineIsCutAtTheLimit)
{
    run("#act h: &1xxxx = #print seen");
    const std::string chunk(4096, 'x');
    int chunks = RECEIVE_PENDING_MAX / 4096 + 4;
    int seen = 0;
    for (int i = 0; i < chunks; i++) {
        if (receive(chunk).find("seen\n") != std::string::npos)
            seen++;
        ASSERT_LT(dynstr_len(*prompt_text), RECEIVE_PENDING_MAX) << "chunk " << i;
    }
    EXPECT_EQ(dynstr_len(*last_line_text), RECEIVE_PENDING_MAX);
    EXPECT_EQ(seen, 1);  // the actions saw the cut line once
    EXPECT_TRUE(prompt_pending);
    EXPECT_EQ(dynstr_len(*prompt_text), 4 * 4096);
    receive("\n");
    EXPECT_EQ(dynstr_len(*last_line_text), 4 * 4096);
}

TEST_F(Receive, CompletedProvisionalLineGoesThroughTheActions)
{
    run("#act h: You are hungry = #group x on");
    run("#gag g: junk");
    receive("You are hungry");
    EXPECT_EQ(receive("\n"), "\r\033[KYou are hungry\n");
    receive("junk");
    EXPECT_EQ(receive("\n"), "\r\033[K");
    EXPECT_STREQ(dynstr_text(*last_line_text), "junk");
}

TEST_F(Receive, PromptPatternRecognisesTheUnterminatedText)
{
    run("#prompt >p ^HP:&1>=#isprompt");
    EXPECT_EQ(receive("HP:20>"), "HP:20>");
    EXPECT_TRUE(prompt_pending);
    EXPECT_EQ(prompt_length, PROMPT_ALL);
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:20>");
    // the line feed ends the prompt's line
    EXPECT_EQ(receive("\nYou see a rat.\n"), "\nYou see a rat.\n");
    EXPECT_FALSE(prompt_pending);
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:20>");
    // new text without a line feed starts a line of its own
    receive("HP:19>");
    EXPECT_EQ(receive("A rat arrives.\n"), "\nA rat arrives.\n");
}

TEST_F(Receive, CompactRemovesThePromptAndItsLineFeed)
{
    options[OPT_COMPACT] = 1;
    run("#prompt >p ^HP:&1>=#isprompt");
    receive("HP:20>");
    EXPECT_EQ(receive("\nYou see a rat.\n"), "\r\033[KYou see a rat.\n");
    receive("HP:19>");
    EXPECT_EQ(receive("A rat arrives.\n"), "\r\033[KA rat arrives.\n");
}

TEST_F(Receive, IsPromptTakesTheFirstCharactersOfACompleteLine)
{
    struct {
        const char *command;
        const char *printed;
        const char *prompt;
    } cases[] = {
        {"#isprompt 7", "HP:20> \nYou see\n", "HP:20> "},
        {"#isprompt -1", "HP\n:20> You see\n", "HP"},
        {"#isprompt", "HP:20> You see\n", "HP:20> You see"},
        {"#isprompt -12", "HP:20> You see\n", ""},
        {"#group x on", "HP:20> You see\n", ""},
    };
    for (auto &c : cases) {
        CoreHarness::reset();
        std::string definition = std::string("#prompt >p ^HP:$1>=") + c.command;
        run(definition.c_str());
        *prompt_text = dynstr_copy_text(*prompt_text, "");
        EXPECT_EQ(receive("HP:20> You see\n"), c.printed) << c.command;
        if (*c.prompt) {
            EXPECT_STREQ(dynstr_text(*prompt_text), c.prompt) << c.command;
        }
    }
}

TEST_F(Receive, WideLinesAreNeverPrompts)
{
    run("#prompt >p ^HP&1=#isprompt 2");
    std::string wide = "HP" + std::string(100, 'x');
    EXPECT_EQ(receive(wide + "\n"), wide + "\n");
}

TEST_F(Receive, IsPromptOutsideAPromptDoesNothing)
{
    EXPECT_EQ(run("#isprompt 3"), "");
    run("#act a: x = #isprompt");
    receive("x\n");
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);
}

TEST_F(Receive, PendingTextIsStoredAsTheTerminalLeftIt)
{
    struct {
        const char *received;
        const char *stored;
    } cases[] = {
        {"abc\bd", "abd"},
        {"abc\rX", "Xbc\b\b"},
        {"abc\r", "abc\r"},
        {"abc\033[K", "abc"},
        {"ab\b\033[Kx", "ax"},
        {"\033[1mHP\033[0m>", "\033[1mHP\033[0m>"},
        {"abc\r\033[1m", "\033[1mabc\b\b\b"},
    };
    for (auto &c : cases) {
        receive_reset();
        receive(c.received);
        EXPECT_EQ(std::string(dynstr_text(*prompt_text)), c.stored) << c.received;
    }
}

TEST_F(Receive, ReprintShowsTheOldestSentLineAfterEachPrompt)
{
    options[OPT_REPRINT] = 1;
    run("#prompt >p ^HP:&1>=#isprompt");
    receive_reprint_add("look");
    receive_reprint_add("north");
    EXPECT_EQ(receive("HP:20>"), "HP:20>(look)\n");
    EXPECT_EQ(receive("\nHP:19>"), "HP:19>(north)\n");
    EXPECT_EQ(receive("\nHP:18>"), "HP:18>");
    std::string huge(5000, 'x');
    CoreHarness::take_output();
    receive_reprint_add(huge.c_str());
    EXPECT_EQ(CoreHarness::take_output(), "\r\033[K#line too long, discarded from prompt reprint buffer\n");
}

TEST_F(Receive, AnActionErrorDoesNotSilenceTheFollowingLines)
{
    run("#action >e foo={#alias =x}");
    run("#act b: bar = #group y on");
    EXPECT_EQ(receive("foo\nbar\n"), "#illegal alias name: is empty!\nfoo\nbar\n");
}

// What stays on the screen: an unfinished line shown for the time being
// goes when "\r\033[K" erases it.
std::string on_screen(const std::string &out)
{
    std::string screen;
    for (size_t at = 0; at < out.size(); at++) {
        if (out.compare(at, 4, "\r\033[K") == 0) {
            size_t lf = screen.rfind('\n');
            screen.resize(lf == std::string::npos ? 0 : lf + 1);
            at += 3;
        } else {
            screen += out[at];
        }
    }
    return screen;
}

// Found by an attack with a hostile server: a failed command on the last
// line of a read (a word where a number is expected) left its error behind,
// and the lines of the next chunks ran no actions, gags or prompts.
TEST_F(Receive, AnErrorEndsWithItsLineWhereverTheReadsAreCut)
{
    const std::string stream = "hp x\njunk\nping\nhp y\nping\nHP:20>";
    struct Cut {
        std::string name;
        std::vector<std::string> chunks;
    };
    std::vector<Cut> cuts = {{"whole", {stream}}};
    for (size_t at = 1; at < stream.size(); at++)
        cuts.push_back({"cut at " + std::to_string(at), {stream.substr(0, at), stream.substr(at)}});
    Cut bytes = {"byte by byte", {}};
    for (char c : stream)
        bytes.chunks.push_back(std::string(1, c));
    cuts.push_back(bytes);
    for (auto &cut : cuts) {
        CoreHarness::reset();
        run("#act ^hp $1 = #(@hp = $1)");
        run("#gag g: junk");
        run("#act /^ping$/ = #print pong");
        run("#prompt >p ^HP:&1>=#isprompt");
        std::string out;
        for (auto &chunk : cut.chunks)
            out += receive(chunk);
        std::string screen = on_screen(out);
        size_t errors = 0;
        for (size_t at = out.find("#error: "); at != std::string::npos; at = out.find("#error: ", at + 1))
            errors++;
        EXPECT_EQ(errors, 2u) << cut.name << ": " << out;
        EXPECT_EQ(screen.find("junk"), std::string::npos) << cut.name << ": " << out;
        EXPECT_NE(out.find("pong\n"), out.rfind("pong\n")) << cut.name << ": " << out;
        EXPECT_EQ(prompt_length, PROMPT_ALL) << cut.name << ": " << out;
        EXPECT_STREQ(dynstr_text(*prompt_text), "HP:20>") << cut.name;
    }
}

TEST_F(Receive, ErasedPromptIsRedrawnByTheTick)
{
    receive("Enter your name:");
    prompt_remove();
    EXPECT_EQ(CoreHarness::take_output(), "\r\033[K");
    core_tick();
    EXPECT_EQ(CoreHarness::take_output(), "Enter your name:");
    core_tick();
    EXPECT_EQ(CoreHarness::take_output(), "");
}

TEST_F(Receive, MessagesAppearAboveThePrompt)
{
    run("#prompt >p ^HP:&1>=#isprompt");
    core_tick();
    receive("HP:20> ");
    EXPECT_EQ(run("#alias k=x"), "\r\033[K#new alias in group '*': k=x\n");
    core_tick();
    EXPECT_EQ(CoreHarness::take_output(), "HP:20> ");
    // a message after other output on the prompt's line leaves that line alone
    receive("\nHP:19> ");
    out_text("look\n");
    EXPECT_EQ(run("#alias k=y"), "#changed alias in group '*': k=y\n");
}

TEST_F(ReceiveConnected, TypedLineAfterAnUnfinishedPromptRedrawsIt)
{
    receive("What is your name");
    core_enter_line("bob");
    core_tick();
    EXPECT_EQ(CoreHarness::take_output(), "\r\033[Kbob\033[0m\nWhat is your name");
    EXPECT_SENT("bob\n");
}

TEST_F(ReceiveConnected, TypedLineAfterAFinishedPromptStaysOnItsLine)
{
    run("#prompt >p ^HP:&1>=#isprompt");
    receive("HP:20> ");
    core_enter_line("look");
    core_tick();
    EXPECT_EQ(CoreHarness::take_output(), "look\033[0m\n");
    EXPECT_SENT("look\n");
}

TEST_F(ReceiveConnected, ActionsFireOnLinesFromTheServer)
{
    run("#act &1 tells you '&2' = say $1 said $2");
    server.send("Bob tells you 'hi'\r\n");
    EXPECT_SENT("say Bob said hi\n");
    EXPECT_STREQ(dynstr_text(*last_line_text), "Bob tells you 'hi'");
}

TEST_F(ReceiveConnected, TelnetPromptMarkRecognisesThePrompt)
{
    ConnRow *row = conn_row(default_conn);
    ASSERT_NE(row, nullptr);
    row->flags |= CONN_FLAG_PROMPT_REQUESTED;
    telnet_clear_prompt_marks();
    telnet_add_prompt_mark(6);
    CoreHarness::take_output();
    receive_text(row, "HP:20>", 6);
    EXPECT_EQ(prompt_length, 6);
    EXPECT_EQ(CoreHarness::take_output(), "HP:20>");
    telnet_add_prompt_mark(8);
    receive_text(row, "\nHP:19> You see\n", 16);
    EXPECT_EQ(CoreHarness::take_output(), "\nHP:19> \nYou see\n");
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:19> ");
    EXPECT_EQ(telnet_prompt_mark_count(), 0);

    // through the socket: IAC GA after the prompt
    server.send("HP:18> \xff\xf9");
    EXPECT_TRUE(pump_until([] { return prompt_pending && prompt_length == 7; }));
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:18> ");
}

TEST_F(ReceiveConnected, OtherConnectionsArePrefixedAndKeepThePromptBelow)
{
    LoopbackServer other;
    core_run_command(("#connect other 127.0.0.1 " + std::to_string(other.port())).c_str());
    ASSERT_TRUE(pump_until([] { return conn_find("other") >= 0 && conn_row(conn_find("other"))->watch_mask; }));
    ASSERT_TRUE(other.wait_for_client());
    core_run_command("##main");
    receive("HP:20>");
    CoreHarness::take_output();
    other.send("hello there\r\n");
    static std::string seen;
    seen.clear();
    ASSERT_TRUE(pump_until([] {
        seen += CoreHarness::take_output();
        return seen.find("HP:20>", 1) != std::string::npos;
    }));
    EXPECT_EQ(seen, "\r\033[K##other> hello there\nHP:20>");
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:20>");
}

TEST_F(ReceiveConnected, SnoopedAwayConnectionIsNotProcessed)
{
    run("#snoop main");
    run("#act a: secret = say seen");
    server.send("secret\r\n");
    pump_for(50);
    EXPECT_EQ(CoreHarness::take_output(), "");
    run("#snoop main");
    server.send("secret\r\n");
    EXPECT_SENT("say seen\n");
}

TEST_F(ReceiveConnected, EmulateRunsTheReceivePath)
{
    CommandEntry *e = command_lookup("emulate");
    if (!e || e->name != std::string("emulate"))
        GTEST_SKIP() << "#emulate is not there yet";
    run("#act &1 tells you '&2' = say $1 said $2");
    EXPECT_EQ(run("#emulate Bob tells you 'yo'"), "Bob tells you 'yo'\n[say Bob said yo]\n");
    EXPECT_SENT("say Bob said yo\n");
}

// The same through a socket: the server's text comes in reads of 4096
// bytes, and the first one ends right after the failing line.
TEST_F(ReceiveConnected, AnErrorAtTheEndOfAReadLeavesTheNextReadsAlone)
{
    run("#act ^hp $1 = #(@hp = $1)");
    run("#gag g: junk");
    run("#act /^ping$/ = #print pong");
    run("#prompt >p ^HP:&1>=#isprompt");
    std::string first;
    while (first.size() + 16 + 5 <= 4096)
        first += "filler line  ..\n";
    first += std::string(4096 - 5 - first.size() - 1, '.') + "\n";
    first += "hp x\n";
    ASSERT_EQ(first.size(), 4096u);
    static std::string seen;
    seen.clear();
    server.send(first + "junk\nping\nHP:20>");
    EXPECT_TRUE(pump_until([] {
        seen += CoreHarness::take_output();
        return prompt_pending && prompt_length == PROMPT_ALL;
    }));
    EXPECT_EQ(seen.find("junk"), std::string::npos);
    EXPECT_NE(seen.find("hp x\n"), std::string::npos);
    EXPECT_NE(seen.find("pong\n"), std::string::npos);
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:20>");
}

// Found by an attack with two servers: the unfinished line of one was
// joined with what another sent after it became the default, and an
// action fired on the mixed text and sent to the wrong server.
TEST_F(Receive, UnfinishedLineStaysWithItsConnectionWhenTheDefaultChanges)
{
    for (std::string way : {"#connect", "##other"}) {
        SCOPED_TRACE(way);
        CoreHarness::reset();
        LoopbackServer mud, other;
        if (way == "##other") {
            ASSERT_TRUE(connect_core_to(other, "other"));
            ASSERT_TRUE(connect_core_to(mud, "main"));
        } else {
            ASSERT_TRUE(connect_core_to(mud, "main"));
        }
        run("#act ^You are hungry = say eat");
        mud.send("You are hun");
        ASSERT_TRUE(pump_until([] { return prompt_pending && dynstr_text(*prompt_text) == std::string("You are hun"); }));
        if (way == "##other")
            run("##other");
        else
            ASSERT_TRUE(connect_core_to(other, "other"));
        ASSERT_EQ(conn_row(default_conn)->id, std::string("other"));
        CoreHarness::take_output();
        static std::string seen;
        seen.clear();
        other.send("gry\r\n");
        ASSERT_TRUE(pump_until([] {
            seen += CoreHarness::take_output();
            return seen.find("gry\n") != std::string::npos;
        }));
        EXPECT_EQ(seen, "gry\n");
        // main's line goes on where it stopped
        mud.send("gry\r\n");
        ASSERT_TRUE(pump_until([] {
            seen += CoreHarness::take_output();
            return seen.find("hungry") != std::string::npos;
        }));
        EXPECT_EQ(mud.wait_for(8), "say eat\n");
        EXPECT_EQ(seen, "gry\n##main> You are hungry\n[say eat]\n");
        pump_for(20);
        EXPECT_EQ(other.received(), "");
    }
}

TEST_F(ReceiveConnected, ClosingAConnectionDropsOnlyItsOwnUnfinishedLine)
{
    run("#act abcxyz = say whole");
    run("#act defover = say mixed");
    run("#act leftover = say mixed");
    server.send("abc");
    ASSERT_TRUE(pump_until([] { return dynstr_text(*prompt_text) == std::string("abc"); }));
    LoopbackServer other;
    ASSERT_TRUE(connect_core_to(other, "other"));
    ConnRow *other_row = conn_row(default_conn);
    other.send("def");
    ASSERT_TRUE(pump_until([] { return dynstr_text(*prompt_text) == std::string("def"); }));
    // the default closes: main is the default again and goes on with its own
    run("#zap other");
    ASSERT_EQ(conn_row(default_conn)->id, std::string("main"));
    server.send("xyz\r\n");
    EXPECT_EQ(server.wait_for(10), "say whole\n");
    // a new connection in the closed one's row starts with nothing pending
    server.send("left");
    ASSERT_TRUE(pump_until([] { return dynstr_text(*prompt_text) == std::string("left"); }));
    LoopbackServer third;
    ASSERT_TRUE(connect_core_to(third, "third"));
    EXPECT_EQ(conn_row(default_conn), other_row);
    CoreHarness::take_output();
    third.send("over\r\n");
    static std::string seen;
    seen.clear();
    ASSERT_TRUE(pump_until([] {
        seen += CoreHarness::take_output();
        return seen.find("over\n") != std::string::npos;
    }));
    EXPECT_EQ(seen, "over\n");
    pump_for(20);
    EXPECT_EQ(third.received(), "");
    EXPECT_EQ(server.received(), "say whole\n");
}

// A prompt's commands may make another connection the default: the text
// they looked at is then the old default's line, not the new one's prompt.
TEST_F(ReceiveConnected, PromptThatSwitchesTheDefaultLeavesTheTextToItsConnection)
{
    LoopbackServer other;
    ASSERT_TRUE(connect_core_to(other, "other"));
    run("##main");
    run("#prompt >p ^Over to=##other");
    CoreHarness::take_output();
    static std::string seen;
    seen.clear();
    server.send("Over to you");
    ASSERT_TRUE(pump_until([] {
        seen += CoreHarness::take_output();
        return seen.find("you") != std::string::npos;
    }));
    EXPECT_EQ(seen, "##main> Over to you\n");
    EXPECT_FALSE(prompt_pending);
    other.send("\r\nnext\r\n");
    ASSERT_TRUE(pump_until([] {
        seen += CoreHarness::take_output();
        return seen.find("next") != std::string::npos;
    }));
    EXPECT_EQ(seen, "##main> Over to you\n\nnext\n");
}

}  // namespace
