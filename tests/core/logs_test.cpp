// #capture, #movie and #record: the files they write, the delay buffer and
// that a password typed while the server hides the echo never reaches them.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/temp_folder.h"
#include "core/core.h"
#include "core/kinds/logs.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

// The log files, the buffer size and line_mode are global core state. TearDown closes every log,
// turns the buffer off and clears the no-echo flag so that none of them reaches the next test,
// then takes the output so that closing messages are not returned by a later run().
struct Logs : ::testing::Test {
    TempFolder dir;
    void SetUp() override { CoreHarness::reset(); }
    void TearDown() override
    {
        logs_close_all();
        log_set_buffer(0);
        line_mode = 0;
        CoreHarness::take_output();
    }
    // Runs a command and returns what it printed.
    std::string run(const std::string &command)
    {
        core_run_command(command.c_str());
        // take_output returns and clears everything printed since it was last called, so anything
        // left untaken before the command is returned here too.
        return CoreHarness::take_output();
    }
    // Hands the text to the logs as if the MUD had sent it: a piece ending in a newline is a line,
    // and anything after the last newline is an unfinished prompt.
    void received(const std::string &text) { log_text(text.data(), (int)text.size(), 0); }
};

TEST_F(Logs, MovieWritesSleepLineAndPrompt)
{
    std::string movie = dir / "movie";
    EXPECT_EQ(run("#movie " + movie), "#movie to \"" + movie + "\" active, \"#movie\" ends.\n");
    // This pause after #movie must show up as the first sleep entry, at least 250 ms long.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    received("Hello\n> ");
    received("at once\n");
    EXPECT_EQ(run("#movie"), "#end of movie to file.\n");
    std::smatch m;
    std::string content = read_file(movie);
    // "Hello\n" becomes a line entry and the trailing "> " becomes a prompt entry. The optional
    // sleep allows for any delay between the two received calls.
    ASSERT_TRUE(std::regex_match(content, m, std::regex("sleep (\\d+)\nline Hello\nprompt > \n(sleep \\d+\n)?line at once\n")))
        << content;
    long slept = std::stol(m[1]);
    // 2000 ms leaves room for a slow machine while still catching a delay counted from some older
    // clock.
    EXPECT_GE(slept, 250);
    EXPECT_LT(slept, 2000);
}

// Whatever was logged before, a movie's first frame opens without a pause
// and no delay is measured from anything older than the logs themselves.
TEST_F(Logs, MovieDelaysStartWithTheMovie)
{
    std::string capture = dir / "capture", movie = dir / "movie";
    struct {
        const char *name;
        std::vector<std::string> before;  // commands, or "<text" for received text
        const char *first;               // the movie's first line
        bool starts_now;                 // the movie's clock starts with #movie: the time
                                         // until the first line may show as a pause
    } cases[] = {
        {"buffer filled before the movie", {"#setvar buffer=5000", "<early\n", "<more\n"}, "line early", false},
        {"capture running before", {"#capture " + capture, "<early\n"}, "line during", true},
        {"a capture, closed, then a buffer", {"#capture " + capture, "<x\n", "#capture", "#setvar buffer=2000", "<early\n"},
         "line early", false},
        {"nothing logged before", {}, "line during", true},
    };
    // All cases share one fixture, so each iteration cleans up after itself before the next one
    // starts.
    for (auto &c : cases) {
        for (const std::string &step : c.before) {
            // None of the before lists holds an empty string, so step[0] always exists.
            if (step[0] == '<')
                received(step.substr(1));
            else
                run(step);
        }
        // time passes before the movie: none of it may show in the movie
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The clock is read just before #movie, so movie_ms is an upper bound on any pause the
        // movie may honestly open with.
        auto movie_started = std::chrono::steady_clock::now();
        run("#movie " + movie);
        received("during\n");
        long long movie_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - movie_started).count();
        run("#movie");
        // The first case leaves a 5000-byte buffer holding "early" and "more". Without this reset
        // those lines would open the next case's movie.
        logs_close_all();
        log_set_buffer(0);
        CoreHarness::take_output();
        std::string film = read_file(movie);
        std::string opening = film.substr(0, film.find('\n'));
        // Only when nothing was buffered may the movie open with a sleep, and only one no longer
        // than the time since #movie. The +1 allows for rounding to whole milliseconds.
        if (c.starts_now && opening.rfind("sleep ", 0) == 0) {
            // a busy machine took a millisecond or more before the line came
            EXPECT_LE(std::stoll(opening.substr(6)), movie_ms + 1) << c.name << "\n" << film;
            // Skips the sleep entry so that the line after it is compared.
            opening = film.substr(opening.size() + 1);
            opening = opening.substr(0, opening.find('\n'));
        }
        // In the buffer cases the buffered "line early" comes first, with no sleep for the 30 ms
        // waited before the movie.
        EXPECT_EQ(opening, c.first) << c.name << "\n" << film;
        std::istringstream lines(film);
        // A delay measured from anything older than the logs would be very large; no step of this
        // loop comes near 60000 ms.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("sleep ", 0) == 0) {
                EXPECT_LT(std::stoll(line.substr(6)), 60000) << c.name << "\n" << film;
            }
        }
    }
}

TEST_F(Logs, CaptureKeepsSentAndReceivedText)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    std::string capture = dir / "capture";
    EXPECT_EQ(run("#capture " + capture), "#capture to \"" + capture + "\" active, \"#capture\" ends.\n");
    // The prompt has no newline, so the typed command is written right after it on the same line.
    received("You are in a hall.\nExits: n> ");
    core_enter_line("north");
    core_tick();
    // core_tick sends the entered line; wait_for(6) waits for the six bytes of "north\n".
    EXPECT_EQ(server.wait_for(6), "north\n");
    received("A room.\n");
    run("#capture");
    EXPECT_EQ(read_file(capture), "You are in a hall.\nExits: n> north\nA room.\n");
}

TEST_F(Logs, PasswordNeverReachesALog)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    std::string capture = dir / "capture", movie = dir / "movie", record = dir / "record";
    run("#capture " + capture);
    run("#movie " + movie);
    run("#record " + record);
    core_enter_line("joe");
    // Sets the no-echo flag by hand, as the server's echo negotiation would.
    line_mode |= LINE_MODE_NO_ECHO;
    core_enter_line("secret");
    record_line("secret");  // a key binding run while the password is typed
    line_mode = 0;
    core_enter_line("look");
    core_tick();
    // The MUD still receives the password; only the logs leave it out.
    EXPECT_EQ(server.wait_for(16), "joe\nsecret\nlook\n");
    run("#capture");
    run("#movie");
    run("#record");
    // The password's line is kept as an empty line in the capture and the record, and as "line "
    // in the movie, so the line count stays the same.
    EXPECT_EQ(read_file(capture), "joe\n\nlook\n");
    std::string film = read_file(movie);
    EXPECT_EQ(film.find("secret"), std::string::npos) << film;
    EXPECT_NE(film.find("line joe\n"), std::string::npos) << film;
    EXPECT_NE(film.find("line \n"), std::string::npos) << film;
    EXPECT_EQ(read_file(record), "joe\n\nlook\n");
}

// The buffer's lines go to a log as soon as it starts, and later text as
// it arrives: nothing waits in memory for the log to close.
TEST_F(Logs, BufferedLinesReachACaptureStartedLater)
{
    EXPECT_EQ(run("#setvar buffer=5000"), "#buffer resized to 5000 bytes\n");
    EXPECT_EQ(log_buffer_size(), 5000);
    received("before one\nbefore two\n");
    std::string capture = dir / "capture", movie = dir / "movie";
    run("#capture " + capture);
    // The file is read while the capture is still open, which shows that the buffered lines were
    // written at once.
    EXPECT_EQ(read_file(capture), "before one\nbefore two\n");
    received("after\npro");
    received("mpt> ");
    // The two prompt pieces are joined in the capture, giving "prompt> ".
    EXPECT_EQ(read_file(capture), "before one\nbefore two\nafter\nprompt> ");
    // A movie started now still gets the buffer, and the capture no copy.
    run("#movie " + movie);
    auto without_sleeps = [](const std::string &film) {
        return std::regex_replace(film, std::regex("sleep \\d+\n"), "");
    };
    EXPECT_EQ(without_sleeps(read_file(movie)),
              "line before one\nline before two\nline after\nprompt pro\nprompt mpt> \n");
    received("later\n");
    // Starting the movie replays the buffer only to the movie; the capture gets just the new text.
    EXPECT_EQ(read_file(capture), "before one\nbefore two\nafter\nprompt> later\n");
    run("#capture");
    run("#movie");
    // Closing writes nothing more, since everything was already on disk.
    EXPECT_EQ(read_file(capture), "before one\nbefore two\nafter\nprompt> later\n");
    EXPECT_EQ(without_sleeps(read_file(movie)),
              "line before one\nline before two\nline after\nprompt pro\nprompt mpt> \nline later\n");
}

TEST_F(Logs, SmallBufferKeepsEveryPieceInOrder)
{
    run("#setvar buffer=1000");
    std::string capture = dir / "capture", movie = dir / "movie";
    run("#capture " + capture);
    run("#movie " + movie);
    std::string expected;
    int movie_lines = 0;
    for (int i = 0; i < 400; i++) {
        // Piece lengths vary with i. For example, i=3 gives "3" plus 111 x's (3*37 % 150 = 111),
        // and since 3 % 7 == 3 it is sent as a prompt.
        std::string text = std::to_string(i) + std::string((size_t)(i * 37 % 150), 'x');
        if (i % 7 == 3) {
            received(text);  // a prompt
            expected += text;
        } else {
            received(text + "\n");
            expected += text + "\n";
        }
        movie_lines++;
    }
    run("#capture");
    run("#movie");
    EXPECT_EQ(read_file(capture), expected);
    std::string film = read_file(movie);
    int lines = 0;
    for (size_t at = 0; (at = film.find('\n', at)) != std::string::npos; at++)
        lines++;
    int sleeps = 0;
    for (size_t at = 0; (at = film.find("sleep ", at)) != std::string::npos; at++)
        sleeps++;
    // Each piece, line or prompt, becomes exactly one movie entry, and sleep entries are the only
    // other lines. The text holds only digits and x's, so "sleep " cannot match inside it.
    EXPECT_EQ(lines - sleeps, movie_lines);
}

TEST_F(Logs, BufferDropsTheOldestWhileNoFileIsOpen)
{
    run("#setvar buffer=1000");  // 62 entries
    for (int i = 0; i < 100; i++)
        received("line " + std::to_string(i) + "\n");
    std::string capture = dir / "capture";
    run("#capture " + capture);
    run("#capture");
    std::string content = read_file(capture);
    std::string expected;
    for (int i = 100 - 62; i < 100; i++)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(content, expected);
}

TEST_F(Logs, BufferSizeRules)
{
    struct {
        const char *command;
        const char *printed;
        int size;
    } cases[] = {
        {"#setvar buffer=500", "#buffer size must be 0 (zero) or >= 1000\n", 0},
        {"#setvar buffer=-5", "#buffer size must be 0 (zero) or >= 1000\n", 0},
        {"#setvar buffer=1000", "#buffer resized to 1000 bytes\n", 1000},
        {"#setvar buffer=1000", "", 1000},
        {"#setvar buffer=0", "#buffer resized to 0 bytes (disabled)\n", 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.command), c.printed) << c.command;
        EXPECT_EQ(log_buffer_size(), c.size) << c.command;
    }
}

TEST_F(Logs, PieceTooLongForTheBuffer)
{
    run("#setvar buffer=1000");
    std::string capture = dir / "capture";
    run("#capture " + capture);
    // 998 characters plus the newline, 999 bytes in all, still fit in a 1000-byte buffer.
    received(std::string(998, 'a') + "\n");
    EXPECT_EQ(CoreHarness::take_output(), "");
    // One more byte makes the piece too long. It is reported and left out of the capture as well.
    received(std::string(999, 'b') + "\n");
    EXPECT_EQ(CoreHarness::take_output(), "#line too long, discarded from movie/capture buffer\n");
    run("#capture");
    EXPECT_EQ(read_file(capture), std::string(998, 'a') + "\n");
}

TEST_F(Logs, CaptureAppendsAfterAnAngleBracket)
{
    std::string capture = dir / "capture";
    ASSERT_TRUE(write_file(capture, "old\n"));
    // A leading '>' appends to the existing file; without it the file is truncated.
    run("#capture >" + capture);
    received("new\n");
    run("#capture");
    EXPECT_EQ(read_file(capture), "old\nnew\n");
    run("#capture " + capture);
    received("fresh\n");
    run("#capture");
    EXPECT_EQ(read_file(capture), "fresh\n");
}

TEST_F(Logs, RecordKeepsTypedLinesNotWhatAliasesSend)
{
    std::string record = dir / "record";
    EXPECT_EQ(run("#record " + record), "#record to \"" + record + "\" active, \"#record\" ends.\n");
    core_enter_line("#qui");
    core_enter_line("look;north");
    CoreHarness::take_output();
    EXPECT_EQ(run("#record"), "#end of record to file.\n");
    // The record keeps each typed line as entered, without splitting at ';'.
    EXPECT_EQ(read_file(record), "#qui\nlook;north\n");
}

TEST_F(Logs, MessagesOfTheThreeCommands)
{
    std::string file = dir / "f";
    std::string bad = dir / "missing/f";
    for (const char *kind : {"capture", "movie", "record"}) {
        std::string cmd = std::string("#") + kind;
        EXPECT_EQ(run(cmd), "#" + std::string(kind) + " to what file?\n");
        // A path inside a directory that does not exist cannot be opened.
        EXPECT_EQ(run(cmd + " " + bad), "#error writing file \"" + bad + "\"\n");
        run(cmd + " " + file);
        EXPECT_EQ(run(cmd + " " + file), "#" + std::string(kind) + " already active.\n");
        EXPECT_EQ(run(cmd), "#end of " + std::string(kind) + " to file.\n");
        // With OPT_INFO off, starting and ending a log print nothing. The option is set back at
        // the end of each pass.
        options[OPT_INFO] = 0;
        EXPECT_EQ(run(cmd + " " + file), "");
        EXPECT_EQ(run(cmd), "");
        options[OPT_INFO] = 1;
    }
}

TEST_F(Logs, NothingIsKeptWithoutBufferOrFile)
{
    // With no buffer set and no log open, received text is not kept anywhere.
    received("lost\n");
    std::string capture = dir / "capture";
    run("#capture " + capture);
    run("#capture");
    EXPECT_EQ(read_file(capture), "");
}

}  // namespace

namespace {

// The whole road: text from a loopback MUD through the telnet reader, a
// login whose password the server reads without echo, and the three logs.
TEST_F(Logs, LoginThroughARealConnection)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    std::string capture = dir / "capture", movie = dir / "movie", record = dir / "record";
    run("#capture " + capture);
    run("#movie " + movie);
    run("#record " + record);
    server.send("Welcome!\r\nName: ");
    ASSERT_TRUE(pump_until([] { return CoreHarness::take_output().find("Name: ") != std::string::npos; }));
    core_enter_line("joe");
    core_tick();
    server.wait_for(4);
    // IAC WILL ECHO: the server takes over echoing, which sets LINE_MODE_NO_ECHO while the
    // password is typed.
    server.send("Password: \xff\xfb\x01");
    ASSERT_TRUE(pump_until([] { return (line_mode & LINE_MODE_NO_ECHO) != 0; }));
    core_enter_line("secret");
    core_tick();
    // IAC WONT ECHO ends it, and the line end after it arrives as a separate empty line.
    server.send("\xff\xfc\x01\r\nHello joe.\r\n");
    ASSERT_TRUE(pump_until([] { return (line_mode & LINE_MODE_NO_ECHO) == 0; }));
    // Lets "Hello joe." arrive before "look" is typed, so the logs keep the order the server
    // intended.
    pump_for(50);
    core_enter_line("look");
    core_tick();
    std::string sent = server.wait_for(20);
    EXPECT_NE(sent.find("joe\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("secret\n"), std::string::npos) << "the MUD gets the password";
    run("#capture");
    run("#movie");
    run("#record");
    // CR LF becomes "\n". The first empty line after "Password: " stands for the typed password,
    // the second is the server's own line end.
    EXPECT_EQ(read_file(capture), "Welcome!\nName: joe\nPassword: \n\nHello joe.\nlook\n");
    std::string film = read_file(movie);
    EXPECT_EQ(film.find("secret"), std::string::npos) << film;
    std::string without_sleeps;
    std::istringstream lines(film);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("sleep ", 0) != 0)
            without_sleeps += line + "\n";
    EXPECT_EQ(without_sleeps,
              "line Welcome!\nprompt Name: \nline joe\nprompt Password: \nline \nline \nline Hello joe.\nline look\n");
    // Unlike the capture, the record has no line here for the password.
    EXPECT_EQ(read_file(record), "joe\nlook\n");
}

}  // namespace
