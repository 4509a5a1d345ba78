// The login of a saved server against loopback servers that take it on one
// line (as MUSH and MOO servers do) or the name and the password at their
// prompts; the password never shows on the screen, in captures, movies,
// the #record file or the history.
#include "lang_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/session/conn.h"
#include "core/kinds/edit.h"
#include "core/session/login.h"

namespace {

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Login : LangConnected {
    std::string folder;
    void SetUp() override
    {
        LangConnected::SetUp();
        char pattern[] = "/tmp/brackle-login-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        run("#capture");
        run("#movie");
        run("#record");
        login_clear();
        LangConnected::TearDown();
        std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // Reads the connection until the server received `n` bytes; returns them.
    std::string received_after_reading(size_t n)
    {
        static LoopbackServer *mud;
        static size_t wanted;
        mud = &server;
        wanted = n;
        pump_until([] { return mud->received().size() >= wanted; });
        return server.received();
    }
    static std::string masked(const char *line)
    {
        DynStr scratch = NULL;
        std::string out = login_masked(line, &scratch);
        dynstr_free(scratch);
        return out;
    }
};

TEST_F(Login, OneLineFormIsSentOnceAndMaskedEverywhere)
{
    run(("#capture " + folder + "/capture.log").c_str());
    run(("#movie " + folder + "/movie.log").c_str());
    run(("#record " + folder + "/record.log").c_str());
    CoreHarness::take_output();
    // a ; or a # in the password is just a character: the line is no command
    core_set_login("connect {name} {password}", "Bob", "s3;cr#t", 0);
    // nothing goes out before the server has said something
    pump_for(100);
    EXPECT_EQ(server.received(), "");
    server.send("Welcome!\r\n");
    EXPECT_EQ(received_after_reading(20), "connect Bob s3;cr#t\n");
    pump_for(50);
    core_tick();
    EXPECT_EQ(server.received(), "connect Bob s3;cr#t\n");
    EXPECT_EQ(CoreHarness::take_output(), "Welcome!\nconnect Bob ********\033[0m\n");

    // typed by hand, with another password: shown, kept and logged masked
    core_enter_line("connect Bob n3w pass");
    core_tick();
    EXPECT_EQ(server.wait_for(41), "connect Bob s3;cr#t\nconnect Bob n3w pass\n");
    EXPECT_EQ(CoreHarness::take_output(), "connect Bob ********\033[0m\n");
    EXPECT_STREQ(history_entry(1), "connect Bob ********");
    EXPECT_STREQ(core_masked_line("CONNECT  alice pw"), "CONNECT  alice ********");
    EXPECT_STREQ(core_masked_line("say connect me"), "say connect me");

    run("#capture");
    run("#movie");
    run("#record");
    for (const char *name : {"/capture.log", "/movie.log", "/record.log"}) {
        std::string text = file_text(folder + name);
        SCOPED_TRACE(name);
        EXPECT_EQ(text.find("s3;cr#t"), std::string::npos) << text;
        EXPECT_EQ(text.find("n3w"), std::string::npos) << text;
        EXPECT_NE(text.find("connect Bob ********"), std::string::npos) << text;
    }
}

// Masked by the bytes sent, whatever the form puts around them: a quoted
// password with blanks, a password glued to other text, the password
// standing twice.
TEST_F(Login, TheSentPasswordIsMaskedWhateverSurroundsIt)
{
    struct {
        const char *form, *password, *sent, *shown;
    } cases[] = {
        {"connect {name} \"{password}\"", "my secret pass", "connect Bob \"my secret pass\"",
         "connect Bob \"********\""},
        {"connect {name} \"{password}\" now", "a \" b", "connect Bob \"a \" b\" now", "connect Bob \"********\" now"},
        {"login {name}:{password};", "p w", "login Bob:p w;", "login Bob:********;"},
        {"{password}{password} {name}", "x y", "x yx y Bob", "******** Bob"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.form);
        std::string capture = folder + "/capture.log", movie = folder + "/movie.log";
        run(("#capture " + capture).c_str());
        run(("#movie " + movie).c_str());
        size_t before = server.received().size();
        core_set_login(c.form, "Bob", c.password, 0);
        server.send("Hello\r\n");
        std::string sent = std::string(c.sent) + "\n";
        EXPECT_EQ(received_after_reading(before + sent.size()).substr(before), sent);
        std::string screen = CoreHarness::take_output();
        EXPECT_NE(screen.find(std::string(c.shown) + "\033[0m\n"), std::string::npos) << screen;
        run("#capture");
        run("#movie");
        EXPECT_EQ(file_text(capture), "Hello\n" + std::string(c.shown) + "\n");
        std::string movie_text = file_text(movie);
        EXPECT_NE(movie_text.find("line " + std::string(c.shown) + "\n"), std::string::npos) << movie_text;
        EXPECT_EQ(movie_text.find(c.password), std::string::npos) << movie_text;
    }
}

// The login goes once the server has said anything at all: a prompt
// without a line end, or a prompt mark alone.
TEST_F(Login, OneLineWaitsForTheServersFirstTextOrPrompt)
{
    for (const char *first : {"Name? ", "\xff\xf9"}) {
        SCOPED_TRACE(testing::PrintToString(first));
        size_t before = server.received().size();
        core_set_login("connect {name} {password}", "Bob", "pw", 0);
        pump_for(100);
        EXPECT_EQ(server.received().size(), before);
        server.send(first);
        EXPECT_EQ(received_after_reading(before + 15).substr(before), "connect Bob pw\n");
    }
}

// A server that asks for the name and then the password at its prompts,
// without GA, and switches echo off for the password.
TEST_F(Login, NameAndPasswordGoEachAtTheServersPrompt)
{
    server.send("Welcome to the test MUD!\r\n");
    pump_for(50);
    core_set_login("", "Bob", "hunter2", 1);
    pump_for(100);
    core_tick();
    EXPECT_EQ(server.received(), "");  // no prompt yet
    server.send("By what name do you wish to be known? ");
    EXPECT_EQ(received_after_reading(4), "Bob\n");
    server.send("\xff\xfb\x01\r\nPassword: ");
    EXPECT_EQ(received_after_reading(15), "Bob\n\xff\xfd\x01hunter2\n");
    std::string seen = CoreHarness::take_output();
    EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
    server.send("\xff\xfc\x01\r\nWelcome back!\r\n> ");
    pump_for(100);
    core_tick();
    EXPECT_EQ(server.received(), "Bob\n\xff\xfd\x01hunter2\n\xff\xfe\x01");
    // the password typed again by hand is masked as well
    EXPECT_STREQ(core_masked_line("hunter2"), "********");
}

TEST_F(Login, FormsMatchTheirLinesOnly)
{
    struct {
        const char *form, *line, *shown;
    } cases[] = {
        {"connect {name} {password}", "connect bob pass word", "connect bob ********"},
        {"connect {name} {password}", "co bob pass", "co bob pass"},
        {"connect {name} {password}", "connect bob", "connect bob"},
        {"{name}:{password}", "bob:pw", "bob:********"},
        {"login {password} as {name}", "login pw as bob", "login ******** as bob"},
        {"login {password} as {name}", "login pw as", "login pw as"},
        {"", "connect bob pw", "connect bob pw"},
        // typed by hand with another password: the form finds its place
        {"connect {name} \"{password}\"", "connect bob \"new pass\"", "connect bob \"********\""},
        {"connect {name} \"{password}\"", "connect bob \"a\" \"b\"", "connect bob \"********\""},
        {"connect {name} \"{password}\"", "connect bob \"new pass", "connect bob \"new pass"},
        {"{password}!", "x!y!", "********!"},
        // the password itself, wherever it stands
        {"", "say my secret is out", "say my ******** is out"},
        {"", "secretsecret", "********"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.form) + " / " + c.line);
        login_set(-1, c.form, "bob", "secret", false);
        EXPECT_EQ(masked(c.line), c.shown);
    }
    login_set(-1, "", "bob", "secret", true);
    EXPECT_EQ(masked("secret"), "********");
    EXPECT_EQ(masked("secret2"), "********2");  // the bytes, whatever follows them
    login_clear();
    EXPECT_EQ(masked("secret"), "secret");
}

}  // namespace
