// Reader mode against speech-dispatcher itself: its generic module writes
// every message it would say to a file, so the tests check what is spoken
// and in what order.
#include "lang_fixture.h"

#include <chrono>
#include <regex>
#include <thread>

#include "core/screen/speech.h"
#include "core/session/telnet.h"
#include "speech_daemon.h"

namespace {

bool reader_on() { return core_reader_mode() == 1; }
bool reader_settled() { return core_reader_mode() != 2; }

// Runs core rounds until nothing new was said for a while.
std::vector<std::string> heard(const SpeechDaemon &daemon, int quiet_ms = 600, int timeout_ms = 10000)
{
    auto start = std::chrono::steady_clock::now();
    auto last_change = start;
    std::vector<std::string> lines = daemon.said();
    for (;;) {
        pump_for(20);
        std::vector<std::string> now = daemon.said();
        auto t = std::chrono::steady_clock::now();
        if (now != lines) {
            lines = now;
            last_change = t;
        } else if (t - last_change >= std::chrono::milliseconds(quiet_ms)) {
            break;
        }
        if (t - start >= std::chrono::milliseconds(timeout_ms))
            break;
    }
    return lines;
}

using Lines = std::vector<std::string>;

// Runs core rounds until at least n messages were said.
Lines wait_heard(const SpeechDaemon &daemon, size_t n, int timeout_ms = 5000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Lines lines = daemon.said();
    while (lines.size() < n && std::chrono::steady_clock::now() < until) {
        pump_for(10);
        lines = daemon.said();
    }
    return lines;
}

// Each message takes `seconds` to say.
struct SpeechAt : LangConnected {
    SpeechDaemon daemon;
    explicit SpeechAt(double seconds) : daemon(seconds) {}
    void SetUp() override
    {
        ASSERT_TRUE(daemon.running());
        LangConnected::SetUp();
        run("#tts on");
        ASSERT_TRUE(pump_until(reader_on, 5000));
        ASSERT_EQ(heard(daemon), Lines{"#reader mode on"});
        daemon.clear();
    }
    void send(const std::string &bytes) { server.send(bytes); }
};

struct Speech : SpeechAt {
    Speech() : SpeechAt(0.05) {}
};

TEST_F(Speech, LinesAreSpokenInOrderWithoutColours)
{
    send("\033[1;31mA red dragon\033[0m arrives.\r\nA troll\tleaves.\r\n\r\n   \r\n");
    EXPECT_EQ(heard(daemon), (Lines{"A red dragon arrives.", "A troll leaves."}));
    EXPECT_TRUE(speech_screen_reader);
}

TEST_F(Speech, WhatIsSpokenIsWhatIsShown)
{
    run("#gag troll");
    run("#sub dragon = wyrm");
    run("#mark arrives = bold red");
    heard(daemon);
    daemon.clear();
    send("A dragon arrives.\r\nA troll leaves.\r\nThe end.\r\n");
    EXPECT_EQ(heard(daemon), (Lines{"A wyrm arrives.", "The end."}));
}

TEST_F(Speech, CoreMessagesAreSpokenButTheCommandsEchoesAreNot)
{
    core_enter_line("look");
    run("#send north");
    EXPECT_EQ(sent(11), "look\nnorth\n");
    send("You see a road.\r\n");
    EXPECT_EQ(heard(daemon), Lines{"You see a road."});
    daemon.clear();
    run("#tts echo on");
    core_enter_line("look");
    EXPECT_EQ(heard(daemon), (Lines{"#tts echo on", "look"}));
}

TEST_F(Speech, EachPromptIsSpokenOnce)
{
    // a marked prompt at once; redrawn after output, it is not spoken again
    send("HP 10 > \xff\xf9");
    EXPECT_EQ(heard(daemon), Lines{"HP 10 >"});
    core_enter_line("score");
    run("#print (1+1)");
    send("Score: 3\r\nHP 9 > \xff\xf9");
    EXPECT_EQ(heard(daemon), (Lines{"HP 10 >", "2", "Score: 3", "HP 9 >"}));
    daemon.clear();
    // an unfinished line without a mark is spoken once it stays
    send("\r\nWhat is your name? ");
    EXPECT_EQ(heard(daemon), Lines{"What is your name?"});
    daemon.clear();
    // completed by its line feed, it is not spoken twice
    send("\r\nWelcome.\r\n");
    EXPECT_EQ(heard(daemon), Lines{"Welcome."});
}

TEST_F(Speech, TextOfAnActionIsSpokenAsData)
{
    run("#act ^&1 tells you '&2' = #tts $1 tells you $2");
    run("#act ^say &1 = #tts $1");
    run("#act ^speed &1 = #tts rate $1");
    heard(daemon);
    daemon.clear();
    send("Ann tells you 'hi there'\r\n");
    // the line as shown, then what its action says
    EXPECT_EQ(heard(daemon), (Lines{"Ann tells you 'hi there'", "Ann tells you hi there"}));
    daemon.clear();
    // keywords of #tts in captured text are only words to say
    send("say off\r\nsay stop\r\nsay voice other\r\n");
    EXPECT_EQ(heard(daemon), (Lines{"say off", "off", "say stop", "stop", "say voice other", "voice other"}));
    EXPECT_TRUE(reader_on());
    daemon.clear();
    send("speed 100\r\n");
    EXPECT_EQ(heard(daemon), (Lines{"speed 100", "#tts: received text cannot change the voice"}));
}

// SSIP ends a message with a line holding a lone dot: a server line must
// never end one early or smuggle in a request of its own.
TEST_F(Speech, HostileLinesAreOnlyText)
{
    const char *lines[] = {".", "..", ". ", "SET SELF RATE 100", "QUIT", "it's $(true) `x` \"q\" \\n",
                           "\xc3\xa9t\xc3\xa9 caf\xe9"};
    std::string data;
    for (const char *l : lines)
        data += std::string(l) + "\r\n";
    data += "a\rb.\r\n";
    send(data);
    Lines got = heard(daemon);
    EXPECT_EQ(got, (Lines{".", "..", ".", "SET SELF RATE 100", "QUIT", "it's $(true) `x` \"q\" \\n",
                          "\xc3\xa9t\xc3\xa9 caf\xef\xbf\xbd", "b."}));
    run("#tts . ");
    speech_say("x\r\n.\r\nQUIT", true);
    Lines more = heard(daemon);
    // the module speaks a message sentence by sentence
    std::string rest;
    for (size_t i = got.size(); i < more.size(); i++)
        rest += more[i] + "|";
    EXPECT_EQ(rest, ".|x  .|  QUIT|");
    for (const std::string &v : daemon.voices())
        EXPECT_NE(v.substr(v.find(' ') + 1), "100") << v;
    EXPECT_TRUE(reader_on());
}

TEST_F(Speech, LatinOneSessionsAreSpokenAsTheirCharacters)
{
    core_set_speech_latin1(1);
    send("caf\xe9 m\xfc" "de\r\n");
    EXPECT_EQ(heard(daemon), Lines{"caf\xc3\xa9 m\xc3\xbc" "de"});
    core_set_speech_latin1(0);
}

TEST_F(Speech, StopForgetsWhatWaits)
{
    std::string data;
    for (int i = 1; i <= 5; i++)
        data += "Line " + std::to_string(i) + "\r\n";
    send(data);
    ASSERT_GE(wait_heard(daemon, 1).size(), 1u);
    run("#tts stop");
    Lines got = heard(daemon);
    EXPECT_LT(got.size(), 5u);
    EXPECT_EQ(got.front(), "Line 1");
}

TEST_F(Speech, VoiceAndRateReachTheDaemon)
{
    run("#tts voice other");
    run("#tts rate 40");
    heard(daemon);
    daemon.clear();
    run("#tts hello");
    EXPECT_EQ(heard(daemon), Lines{"hello"});
    ASSERT_EQ(daemon.voices().size(), 1u);
    EXPECT_NE(daemon.voices()[0].find("40"), std::string::npos) << daemon.voices()[0];
    daemon.clear();
    EXPECT_EQ(run("#tts rate 101"), "#tts: the rate is a number from -100 to 100, or default\n");
    std::string state = run("#tts");
    EXPECT_NE(state.find("voice: other; rate: 40"), std::string::npos) << state;
}

TEST_F(Speech, OffIsQuietAndClearsTheFlag)
{
    run("#tts off");
    EXPECT_FALSE(speech_screen_reader);
    EXPECT_EQ(core_reader_mode(), 0);
    send("Nobody hears this.\r\n");
    pump_for(400);
    EXPECT_EQ(heard(daemon), Lines{});
}

// A flood falls behind by a few seconds at most: older waiting lines give
// way to their count.
struct SpeechFlood : SpeechAt {
    SpeechFlood() : SpeechAt(0.4) {}
};

TEST_F(SpeechFlood, OldLinesGiveWayToTheirCount)
{
    std::string data;
    for (int i = 1; i <= 300; i++)
        data += "Flood line number " + std::to_string(i) + "\r\n";
    send(data);
    Lines got = heard(daemon, 800, 20000);
    ASSERT_GE(got.size(), 3u);
    EXPECT_LT(got.size(), 40u);
    EXPECT_EQ(got.back(), "Flood line number 300");
    int counts = 0;
    for (const std::string &l : got)
        if (std::regex_match(l, std::regex("[0-9]+ more lines")))
            counts++;
    EXPECT_GE(counts, 1);
}

TEST_F(SpeechFlood, NewTextInterruptsWhenAsked)
{
    run("#tts interrupt on");
    heard(daemon);
    daemon.clear();
    std::string first;
    for (int i = 1; i <= 4; i++)
        first += "Old news " + std::to_string(i) + "\r\n";
    send(first);
    ASSERT_GE(wait_heard(daemon, 1).size(), 1u);
    send("Fresh news\r\n");
    Lines got = heard(daemon);
    EXPECT_EQ(got.back(), "Fresh news");
    EXPECT_LT(got.size(), 5u);
    EXPECT_EQ(got.front(), "Old news 1");
}

TEST(SpeechMissing, TurningOnExplainsInOneLineAndChangesNothing)
{
    CoreHarness::reset();
    setenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/brackle-speech.sock", 1);
    CoreHarness::take_output();
    core_run_command("#tts on");
    ASSERT_TRUE(pump_until(reader_settled, 5000));
    std::string out = CoreHarness::take_output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.rfind("#tts: no speech: ", 0), 0u) << out;
    EXPECT_NE(out.find("speech-dispatcher"), std::string::npos) << out;
    EXPECT_EQ(core_reader_mode(), 0);
    EXPECT_FALSE(speech_screen_reader);
    unsetenv("SPEECHD_ADDRESS");
    CoreHarness::reset();
}

TEST(SpeechMissing, ADaemonThatNeverAnswersIsGivenUp)
{
    CoreHarness::reset();
    SilentSpeechSocket silent;
    ASSERT_FALSE(silent.address().empty());
    CoreHarness::take_output();
    core_run_command("#tts on");
    EXPECT_EQ(core_reader_mode(), 2);
    // a server asking while the daemon is awaited hears of the screen reader
    EXPECT_TRUE(speech_screen_reader);
    // the core goes on meanwhile
    EXPECT_EQ(CoreHarness::take_output(), "");
    core_run_command("#print still here");
    EXPECT_EQ(CoreHarness::take_output(), "still here\n");
    ASSERT_TRUE(pump_until(reader_settled, 8000));
    EXPECT_EQ(CoreHarness::take_output(), "#tts: no speech: speech-dispatcher is not answering\n");
    EXPECT_FALSE(speech_screen_reader);
    CoreHarness::reset();
}

}  // namespace
