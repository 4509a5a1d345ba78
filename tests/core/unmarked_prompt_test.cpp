// Servers that end their prompts with neither GA nor EOR: the unfinished
// line the player answers is the prompt. It stays on its line, the actions
// see it once, and the reply starts a line of its own where ^ patterns see
// it. Optionally a text left alone for a while is taken for the prompt too.
#include "lang_fixture.h"

#include <string>

#include "core/session/conn.h"
#include "core/file/defs.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"

namespace {

struct UnmarkedPrompt : LangConnected {
    std::string seen;
    // Reads the connection until the screen shows `text`.
    bool shown(const std::string &text)
    {
        static UnmarkedPrompt *self;
        static std::string wanted;
        self = this;
        wanted = text;
        return pump_until([] {
            self->seen += CoreHarness::take_output();
            return self->seen.find(wanted) != std::string::npos;
        });
    }
    // Reads until the default connection's provisional text is `text`.
    static bool pending_is(const char *text)
    {
        static const char *wanted;
        wanted = text;
        return pump_until([] { return prompt_pending && std::string(dynstr_text(*prompt_text)) == wanted; });
    }
    // A number variable's value, read without printing (-1: none).
    static long number(const char *name)
    {
        long *value = var_find_number(name, (int)strlen(name));
        return value ? *value : -1;
    }
};

// The HP recipe of the help and a ^ action on the first line of the reply,
// against a server that never marks its prompt.
TEST_F(UnmarkedPrompt, AnsweredPromptIsOfferedOnceAndTheReplyStartsALine)
{
    run("#var @count=0");
    run("#var @hp=0");
    run("#act ^HP:$1/$2 = #(@count = @count + 1, @hp = $1)");
    run("#act ^Bob says = say hello Bob");
    server.send("Welcome!\r\nHP:20/30> ");
    ASSERT_TRUE(pending_is("HP:20/30> "));
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);
    EXPECT_EQ(number("count"), 0);

    CoreHarness::take_output();
    core_enter_line("look");
    core_tick();
    seen = CoreHarness::take_output();
    server.send("Bob says 'hi'.\r\nA room.\r\nHP:19/30> ");
    ASSERT_TRUE(shown("HP:19/30> "));
    // the typed line follows the prompt; the reply begins a line of its
    // own, without a second copy of the prompt
    EXPECT_EQ(seen, "look\033[0m\nBob says 'hi'.\n[say hello Bob]\nA room.\nHP:19/30> ");
    EXPECT_STREQ(dynstr_text(*prompt_text), "HP:19/30> ");
    EXPECT_EQ(sent(19), "look\nsay hello Bob\n");
    // offered once, when the player answered it
    EXPECT_EQ(number("count"), 1);
    EXPECT_EQ(number("hp"), 20);
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);

    // a prompt that is already one is not offered again
    core_enter_line("");
    EXPECT_EQ(number("count"), 2);
    EXPECT_EQ(number("hp"), 19);
    core_enter_line("");
    EXPECT_EQ(sent(21), "look\nsay hello Bob\n\n\n");
    EXPECT_EQ(number("count"), 2);
}

// The prompt arrives in pieces; the player answers the whole of it, and the
// next data, with or without a line feed first, starts below it.
TEST_F(UnmarkedPrompt, PromptInPiecesAndReplyWithALeadingLineFeed)
{
    run("#var @hp=0");
    run("#act ^HP:$1> = #(@hp = $1)");
    server.send("HP:2");
    ASSERT_TRUE(pending_is("HP:2"));
    server.send("7> ");
    ASSERT_TRUE(pending_is("HP:27> "));
    CoreHarness::take_output();
    core_enter_line("score");
    EXPECT_EQ(number("hp"), 27);
    seen.clear();
    server.send("\r\nYou are level 3.\r\n");
    ASSERT_TRUE(shown("level 3.\n"));
    // as a terminal shows it: the typed line ended the prompt's line and
    // the server's line feed leaves an empty one
    EXPECT_EQ(seen, "score\033[0m\n\nYou are level 3.\n");
    EXPECT_STREQ(dynstr_text(*last_line_text), "You are level 3.");
}

// What the prompt shows is data in the commands of the action it meets.
TEST_F(UnmarkedPrompt, PromptTextStaysDataInTheActionsItMeets)
{
    run("#act ^Who is &1? = say $1");
    server.send("Who is a;#var $owned=1;say b? ");
    ASSERT_TRUE(pending_is("Who is a;#var $owned=1;say b? "));
    core_enter_line("think");
    // the action's line goes first, as it would have on a marked prompt
    EXPECT_EQ(sent(32), "say a;#var $owned=1;say b\nthink\n");
    EXPECT_EQ(var_find_text("owned", 5), nullptr);
}

// A line sent by the prompt's own action does not offer the prompt again,
// and an error in it stays with that action, not the player's command.
TEST_F(UnmarkedPrompt, ActionsOfThePromptDoNotDisturbTheSender)
{
    run("#var @n=0");
    run("#var @after=0");
    run("#act ^Name: = {#(@n = @n + 1);say again;#bad}");
    server.send("Name: ");
    ASSERT_TRUE(pending_is("Name: "));
    CoreHarness::take_output();
    core_run_command("bob;#(@after = 1)");
    EXPECT_EQ(number("n"), 1);
    EXPECT_EQ(number("after"), 1);
    core_tick();
    EXPECT_EQ(sent(14), "say again\nbob\n");
}

// With reprint on, the answered prompt takes the line it answered from the
// buffer without showing it (the typed line is already below the prompt),
// so the buffer keeps step with the prompts and never overflows.
TEST_F(UnmarkedPrompt, ReprintKeepsStepWithAnsweredPrompts)
{
    run("#option +reprint");
    for (int i = 0; i < 600; i++) {
        std::string prompt = "T" + std::to_string(i) + "> ";
        server.send(prompt);
        ASSERT_TRUE(pending_is(prompt.c_str()));
        CoreHarness::take_output();
        core_enter_line("look");
        core_tick();
        std::string out = CoreHarness::take_output();
        ASSERT_EQ(out, "look\033[0m\n") << i;
    }
    run("#option -reprint");
}

// #setvar promptwait: an unfinished text alone for the wait is the prompt,
// offered to the actions as if its mark had come; text that continues it
// starts the wait again. Off (0) by default.
TEST_F(UnmarkedPrompt, QuietTextIsTakenForThePromptAfterTheWait)
{
    run("#var @hp=0");
    run("#act ^HP:$1> = #(@hp = $1)");
    ConnRow *row = conn_row(default_conn);
    ASSERT_NE(row, nullptr);
    receive_text(row, "HP:3", 4);
    long long now = clock_now_ms();
    EXPECT_EQ(receive_prompt_due(now + 100000), -1);  // off
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);

    EXPECT_EQ(run("#setvar promptwait=500"), "\r\033[K#setvar: promptwait=500\n");
    now = clock_now_ms();
    receive_text(row, "0> ", 3);
    long due = receive_prompt_due(now);
    EXPECT_GT(due, 0);
    EXPECT_LE(due, 500);
    EXPECT_GE(receive_prompt_due(now + 499), 1);
    EXPECT_EQ(prompt_length, PROMPT_PROVISIONAL);
    EXPECT_EQ(number("hp"), 0);
    CoreHarness::take_output();
    EXPECT_EQ(receive_prompt_due(clock_now_ms() + 500), -1);
    EXPECT_EQ(prompt_length, PROMPT_ALL);
    EXPECT_EQ(receive("You rest.\n"), "\nYou rest.\n");
    EXPECT_FALSE(prompt_pending);
    EXPECT_EQ(number("hp"), 30);

    // through the tick, against the server: the tick asks to be called in time
    run("#setvar promptwait=50");
    server.send("HP:31> ");
    ASSERT_TRUE(pending_is("HP:31> "));
    int wait = core_tick();
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, 50);
    ASSERT_TRUE(pump_until([] { return prompt_length != PROMPT_PROVISIONAL; }));
    EXPECT_EQ(number("hp"), 31);

    // the setting is shown, kept in the definitions file and refused out of range
    EXPECT_EQ(run("#setvar promptwait=-1"), "");
    EXPECT_EQ(receive_prompt_wait_ms, 50);
    run("#setvar prompt");
    EXPECT_STREQ(next_input, "#setvar promptwait=50");
    next_input[0] = 0;
    DynStr text = definitions_text(NULL);
    EXPECT_NE(std::string(dynstr_text(text)).find("\n#setvar promptwait=50\n"), std::string::npos);
    dynstr_free(text);
    run("#setvar promptwait=0");
    text = definitions_text(NULL);
    EXPECT_EQ(std::string(dynstr_text(text)).find("promptwait"), std::string::npos);
    dynstr_free(text);
}

// A connection that is not the default keeps the unfinished line it had
// while it was; a line sent to it ends that line for the actions, and its
// next text starts a new one.
TEST_F(UnmarkedPrompt, LineSentToAnotherConnectionEndsItsUnfinishedLine)
{
    run("#var @asked=0");
    run("#act ^Pass: = #(@asked = @asked + 1)");
    run("#act ^Pass:word = say joined");
    server.send("Pass:");
    ASSERT_TRUE(pending_is("Pass:"));
    LoopbackServer other;
    ASSERT_TRUE(connect_core_to(other, "other"));
    CoreHarness::take_output();
    core_run_command("##main secret");
    core_tick();
    EXPECT_EQ(number("asked"), 1);
    server.send("word\r\n");
    pump_for(100);
    core_tick();
    EXPECT_EQ(sent(7), "secret\n");
    EXPECT_EQ(number("asked"), 1);
}

}  // namespace
