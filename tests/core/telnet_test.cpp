// The telnet decoder against a loopback MUD: text rules, negotiations and
// subnegotiations split at every byte boundary, echo switching, window
// size, prompt marks, floods, closes, and a bounded fuzz.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core_harness.h"
#include "net/net.h"

namespace {

using std::string;

const string IAC = "\xff";
// Telnet command pairs, IAC followed by the command byte, so each can be concatenated directly
// with opt().
const string WILL = "\xff\xfb", WONT = "\xff\xfc", DO = "\xff\xfd", DONT = "\xff\xfe";
const string SB = "\xff\xfa", SE = "\xff\xf0", GA = "\xff\xf9", EOR = "\xff\xef";
// The first answer to a terminal-type SEND (the name; core/oob_test.cpp
// follows the whole cycle).
const string TTYPE_IS = "\xff\xfa\x18" + string(1, '\0') + "BRACKLE\xff\xf0";

// Wraps one option byte as a string so it can follow a two-byte command string.
string opt(int option) { return string(1, (char)option); }

// What a decoded stream came to: the text, the prompt marks as positions in
// the whole text, and the replies the server got.
struct Decoded {
    string text;
    // Each mark is offset by the text length before its chunk, so marks from several deliveries
    // index the one combined text.
    std::vector<int> marks;
};

// The screen is fixed at 80x24 so a window-size reply has a known value. handle is whatever the
// default connection is right after connecting.
struct Telnet : ::testing::Test {
    LoopbackServer server;
    int handle = -1;
    size_t seen = 0;  // server bytes already looked at

    void SetUp() override
    {
        CoreHarness::reset();
        core_set_screen_size(80, 24);
        ASSERT_TRUE(connect_core_to(server));
        handle = default_conn;
        CoreHarness::take_output();
        CoreHarness::no_echo_calls.clear();
        telnet_clear_prompt_marks();
    }
    // The window-size tests change the screen, so it is put back here.
    void TearDown() override { core_set_screen_size(80, 24); }

    ConnRow *row() { return conn_row(handle); }

    // Zeroing these fields returns the decoder to plain text, with no half-read command or
    // subnegotiation. Clearing ttype_answers makes the next terminal-type SEND get the first
    // answer, TTYPE_IS, again.
    void reset_decoder()
    {
        row()->telnet_state = 0;
        row()->telnet_return_state = 0;
        row()->sb_length = 0;
        row()->ttype_answers = 0;
    }

    // Sends the bytes from the server and decodes exactly them, reading as
    // the core reads: the bytes land after the room a carried CR needs.
    void deliver(const string &bytes, Decoded &into)
    {
        server.send(bytes);
        size_t raw = 0;
        char buffer[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // The server may split the bytes across reads, so reading continues until all of them
        // arrived or 3 seconds pass. Each wait polls for at most 100 ms.
        while (raw < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {net_socket(handle), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            // Decoding happens in place. The input goes offset bytes into the buffer, leaving room
            // at the front for a CR carried from the last chunk, so the output can be up to n +
            // offset bytes.
            int offset = telnet_input_offset(row());
            int n = net_read(handle, buffer + offset, (int)sizeof buffer - offset);
            if (n <= 0)
                continue;
            raw += (size_t)n;
            int base = (int)into.text.size();
            int produced = telnet_decode(row(), buffer, n);
            ASSERT_LE(produced, n + offset);
            into.text.append(buffer, (size_t)produced);
            // Marks taken here are relative to this chunk's output, and base turns them into
            // positions in the whole text.
            for (int m; (m = telnet_take_prompt_mark()) >= 0;)
                into.marks.push_back(base + m);
        }
        ASSERT_EQ(raw, bytes.size()) << "the server's bytes did not all arrive";
    }

    // The bytes the server received since the last call, after waiting for
    // at least `expect` of them; a short extra wait catches surplus replies.
    string replies(size_t expect, int settle_ms = 0)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        string all;
        for (;;) {
            // Each tick lets the core flush replies it has queued. The loop stops at seen + expect
            // bytes or after 3 seconds.
            core_tick();
            all = server.received();
            if (all.size() >= seen + expect || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // After the main wait, a further pause and tick pick up any surplus reply, so a test can
        // tell that no extra bytes were sent.
        if (settle_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
            core_tick();
            all = server.received();
        }
        string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
};

struct Case {
    string input, text, replies;
    std::vector<int> marks;
};

// Builds the window-size subnegotiation: option 31, then width and height as big-endian byte
// pairs, with any 255 doubled so it is not read as IAC. Example: naws(255, 24) carries 0, 255 255,
// 0, 24, as checked in WindowSizeDoublesByte255.
string naws(int width, int height)
{
    string s = SB + opt(31);
    for (int v : {width >> 8, width & 255, height >> 8, height & 255}) {
        s += (char)v;
        if (v == 255)
            s += (char)v;
    }
    return s + SE;
}

std::vector<Case> decoding_cases()
{
    return {
        // line ends
        {"a\r\nb\n\rc", "a\nb\nc", "", {}},
        {"a\rb", "a\rb", "", {}},
        {"a\r\r\r\nb", "a\nb", "", {}},
        {"a\r" + string(1, '\0') + "b", "a\rb", "", {}},
        {"x" + string(1, '\0') + "y\n", "xy\n", "", {}},
        {"a\n\r\rb", "a\n\rb", "", {}},
        {"\r\n\r\n", "\n\n", "", {}},
        {"one\n\rtwo\n\r", "one\ntwo\n", "", {}},
        // IAC in text
        {"x" + IAC + IAC + "y", "x\xffy", "", {}},
        {"a\r" + IAC + IAC + "b", "a\r\xff" "b", "", {}},
        {"a\n" + IAC + IAC + "\rb", "a\n\xff\rb", "", {}},
        {"a" + IAC + "\xf1" + "b", "ab", "", {}},
        // prompt marks
        {"hp>" + GA + "go\n", "hp>go\n", "", {3}},
        {"p: " + EOR, "p: ", "", {3}},
        {"x\r" + GA + "\ny", "x\ny", "", {1}},
        // negotiations
        {"a" + WILL + opt(3) + "b", "ab", DO + opt(3), {}},
        {WILL + opt(25) + WILL + opt(99), "", DO + opt(25) + DONT + opt(99), {}},
        {WONT + opt(5) + DONT + opt(3), "", DONT + opt(5) + WONT + opt(3), {}},
        {DO + opt(3) + DO + opt(24) + DO + opt(42), "", WILL + opt(3) + WILL + opt(24) + WONT + opt(42), {}},
        {DO + opt(31), "", WILL + opt(31) + naws(80, 24), {}},
        {DO + opt(3) + DO + opt(3), "", WILL + opt(3) + WILL + opt(3), {}},
        // subnegotiations
        {"a" + SB + "\x18\x01" + SE + "b", "ab", TTYPE_IS, {}},
        {SB + "\x18\x01zz" + SE, "", TTYPE_IS, {}},
        {SB + "\x18" + SE + SB + string("\x18\x00", 2) + SE, "", "", {}},
        {SB + "\xc9" + IAC + IAC + "x" + SE + "t", "t", "", {}},
        {"\r" + SB + "\x1f" + SE + "\n", "\n", "", {}},
    };
}

TEST_F(Telnet, DecodesTheSameAtEveryByteBoundary)
{
    for (const Case &c : decoding_cases()) {
        // Every cut from 0 to the input's size is tried, with cut 0 and cut size meaning a single
        // delivery. So each case must decode the same however it is split in two.
        for (size_t cut = 0; cut <= c.input.size(); cut++) {
            reset_decoder();
            Decoded got;
            if (cut > 0)
                deliver(c.input.substr(0, cut), got);
            if (cut < c.input.size())
                deliver(c.input.substr(cut), got);
            SCOPED_TRACE(testing::PrintToString(c.input) + " cut at " + std::to_string(cut));
            EXPECT_EQ(got.text, c.text);
            EXPECT_EQ(got.marks, c.marks);
            EXPECT_EQ(replies(c.replies.size()), c.replies);
            // Each case must leave the state no later than TELNET_CR.
            EXPECT_LE(row()->telnet_state, TELNET_CR);
        }
    }
    // A final 20 ms wait makes sure no case produced a reply twice.
    EXPECT_EQ(replies(0, 20), "") << "no surplus replies";
    EXPECT_EQ(CoreHarness::take_output(), "");
}

TEST_F(Telnet, ReadPassesDecodedTextAndKeepsACarriedCr)
{
    char buffer[4096];
    string text;
    auto read_all = [&](const string &bytes) {
        server.send(bytes);
        pollfd p = {net_socket(handle), POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 3000), 0);
        int n = telnet_read(row(), buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        text.append(buffer, (size_t)n);
    };
    // A trailing CR is held back, and the state stays TELNET_CR until the next byte decides it.
    // Here "t" follows, so the CR comes out as text. A later LF turns the held CR into a single
    // newline.
    read_all("one\r");
    EXPECT_EQ(text, "one");
    EXPECT_EQ(row()->telnet_state, TELNET_CR);
    read_all("two\r");
    EXPECT_EQ(text, "one\rtwo");
    read_all("\nthree");
    EXPECT_EQ(text, "one\rtwo\nthree");
    EXPECT_EQ(row()->got_data, 1);
}

TEST_F(Telnet, MalformedSubnegotiationEndIsReportedAndDropped)
{
    Decoded got;
    // An IAC followed by anything but SE ends the subnegotiation with a warning. The body is
    // dropped unanswered, and text after it decodes normally.
    deliver(SB + "\x18\x01" + IAC + "\x01" + "after\n", got);
    EXPECT_EQ(got.text, "after\n");
    EXPECT_EQ(CoreHarness::take_output(), "#telnet: got IAC <1> instead of IAC SE!\n");
    EXPECT_EQ(replies(0, 20), "");
}

TEST_F(Telnet, LongSubnegotiationIsCutAndTextResumes)
{
    Decoded got;
    string body = "\x18\x01" + string(100000, 'q');
    deliver(SB + body + SE + "text\n", got);
    EXPECT_EQ(got.text, "text\n");
    // Only TELNET_SB_KEEP bytes of the huge body are kept. They still begin with the SEND request,
    // so the name is sent. The test expects the byte just past the kept ones to be 0.
    EXPECT_EQ(replies(TTYPE_IS.size()), TTYPE_IS) << "the kept 256 bytes still begin with 24 1";
    EXPECT_EQ(row()->sb_buffer[TELNET_SB_KEEP], 0);
}

TEST_F(Telnet, SubnegotiationKeepsAtMost256Bytes)
{
    Decoded got;
    // With no SE yet, the decoder stays in the subnegotiation once the buffer is full. It returns
    // to text only when SE arrives, and produces no text on the way.
    deliver(SB + string(1000, 'z'), got);
    EXPECT_EQ(row()->telnet_state, TELNET_SB);
    EXPECT_EQ(row()->sb_length, TELNET_SB_KEEP);
    deliver(IAC + IAC, got);  // an escaped 255, with no room left
    EXPECT_EQ(row()->sb_length, TELNET_SB_KEEP);
    deliver(SE, got);
    EXPECT_EQ(row()->telnet_state, TELNET_TEXT);
    EXPECT_EQ(got.text, "");
}

TEST_F(Telnet, EchoSwitchesPasswordModeOnTheDefaultConnectionOnly)
{
    Decoded got;
    // WILL 1 is answered DO 1 and masks the input line through one no-echo call with 1. A repeat
    // is answered but makes no second call, and WONT unmasks the line with a call of 0.
    deliver(WILL + opt(1), got);
    EXPECT_EQ(replies(3), DO + opt(1));
    EXPECT_EQ(CoreHarness::no_echo_calls, std::vector<int>({1}));
    EXPECT_TRUE(line_mode & LINE_MODE_NO_ECHO);

    deliver(WILL + opt(1), got);
    EXPECT_EQ(replies(3), DO + opt(1)) << "a repeated WILL is answered again";
    EXPECT_EQ(CoreHarness::no_echo_calls, std::vector<int>({1})) << "but the line is already masked";

    deliver(WONT + opt(1), got);
    EXPECT_EQ(replies(3), DONT + opt(1));
    EXPECT_EQ(CoreHarness::no_echo_calls, std::vector<int>({1, 0}));
    EXPECT_FALSE(line_mode & LINE_MODE_NO_ECHO);

    // A second connection becomes the default; the first one's echo then
    // changes nothing on the input line.
    LoopbackServer other;
    ASSERT_TRUE(connect_core_to(other, "other"));
    ASSERT_NE(default_conn, handle);
    CoreHarness::no_echo_calls.clear();
    // Once another connection is the default, echo from this one is still answered but never
    // touches the input line.
    deliver(WILL + opt(1), got);
    EXPECT_EQ(replies(3), DO + opt(1));
    EXPECT_TRUE(CoreHarness::no_echo_calls.empty());
    EXPECT_FALSE(line_mode & LINE_MODE_NO_ECHO);
}

// The input line is masked when the other connection becomes the default, and it is unmasked then,
// giving the second call with 0.
TEST_F(Telnet, DefaultChangeUnmasksTheInputLine)
{
    Decoded got;
    deliver(WILL + opt(1), got);
    replies(3);
    LoopbackServer other;
    ASSERT_TRUE(connect_core_to(other, "other"));
    EXPECT_EQ(CoreHarness::no_echo_calls, std::vector<int>({1, 0}));
    EXPECT_FALSE(line_mode & LINE_MODE_NO_ECHO);
}

TEST_F(Telnet, WindowSizeDoublesByte255)
{
    struct {
        int columns, lines;
        string sent;
    } cases[] = {
        {255, 24, naws(255, 24)},
        {80, 255, naws(80, 255)},
        {300, 1000, naws(300, 1000)},
        {20, 2, naws(20, 2)},
    };
    EXPECT_EQ(naws(255, 24), SB + "\x1f" + string("\x00\xff\xff\x00\x18", 5) + SE);
    for (auto &c : cases) {
        core_set_screen_size(c.columns, c.lines);
        Decoded got;
        deliver(DO + opt(31), got);
        EXPECT_EQ(replies(3 + c.sent.size()), WILL + opt(31) + c.sent) << c.columns << "x" << c.lines;
    }
}

TEST_F(Telnet, NawsFollowsTheLinesQueuedBeforeIt)
{
    conn_send_line(handle, "first");
    Decoded got;
    deliver(DO + opt(31), got);
    // The option reply goes out at once; the window size flushes the queued
    // line before itself.
    EXPECT_EQ(replies(9 + naws(80, 24).size()), WILL + opt(31) + "first\n" + naws(80, 24));
}

TEST_F(Telnet, MpiStartAtALineStartIsWarnedAboutAndKept)
{
    const string warning = "#warning: MPI message received without #request editor!\n";
    struct {
        std::vector<string> chunks;
        string text;
        bool warned;
    } cases[] = {
        {{"~$#EP2\n"}, "~$#EP2\n", true},
        {{"hello\n~$#E"}, "hello\n~$#E", true},
        {{"x~$#E\n"}, "x~$#E\n", false},
        {{"x\r\n~$#E"}, "x\n~$#E", true},
        {{"x\r", "~$#E"}, "x\r~$#E", true},     // the carried CR is not part of the line
        {{"x\r~$#E"}, "x\r~$#E", false},
        {{"~$" + IAC + IAC + "E"}, "~$\xff" "E", false},
        {{string(1, '\0') + "~$#E" + string(1, '\0')}, "~$#E", true},
    };
    for (auto &c : cases) {
        reset_decoder();
        Decoded got;
        for (const string &chunk : c.chunks)
            deliver(chunk, got);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(CoreHarness::take_output(), c.warned ? warning : "") << testing::PrintToString(c.chunks);
    }
}

TEST_F(Telnet, PromptMarkListRestartsOnceTakenAndDropsBeyondItsSize)
{
    // Marks beyond TELNET_PROMPT_MARKS are dropped, and peek shows the oldest without removing it.
    // After five are taken, one new mark fits at the end, making the count N - 4. Once the list is
    // empty, take returns -1 and new marks start a fresh list.
    for (int i = 0; i < TELNET_PROMPT_MARKS + 10; i++)
        telnet_add_prompt_mark(i);
    EXPECT_EQ(telnet_prompt_mark_count(), TELNET_PROMPT_MARKS);
    EXPECT_EQ(telnet_peek_prompt_mark(), 0);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(telnet_take_prompt_mark(), i);
    telnet_add_prompt_mark(7777);  // room again: kept after the others
    EXPECT_EQ(telnet_prompt_mark_count(), TELNET_PROMPT_MARKS - 4);
    int last = -1;
    while (telnet_prompt_mark_count())
        last = telnet_take_prompt_mark();
    EXPECT_EQ(last, 7777);
    EXPECT_EQ(telnet_take_prompt_mark(), -1);
    telnet_add_prompt_mark(3);
    EXPECT_EQ(telnet_take_prompt_mark(), 3);
}

TEST_F(Telnet, MarkFromAChunkWithoutTextStandsAtTheStartOfTheNext)
{
    Decoded first;
    deliver("prompt> ", first);
    char buffer[4096];
    auto read_one = [&](const string &bytes) {
        server.send(bytes);
        pollfd p = {net_socket(handle), POLLIN, 0};
        EXPECT_GT(poll(&p, 1, 3000), 0);
        return telnet_read(row(), buffer, sizeof buffer);
    };
    // A chunk with only GA yields no text, but its mark is kept. It stands at position 0 of the
    // next chunk, where "more" EOR then adds a mark at 4.
    EXPECT_EQ(read_one(GA), 0);
    EXPECT_EQ(telnet_prompt_mark_count(), 1);
    EXPECT_EQ(read_one("more" + EOR), 4);
    EXPECT_EQ(telnet_take_prompt_mark(), 0);
    EXPECT_EQ(telnet_take_prompt_mark(), 4);
    EXPECT_EQ(telnet_take_prompt_mark(), -1);
}

// ---- through the core's reader --------------------------------------------

bool main_gone() { return conn_find("main") < 0; }

TEST_F(Telnet, FloodOfLinesAndNegotiationsIsDecodedCompletely)
{
    string sent, expect;
    // About 2 MB of lines, with a DO for option 200 and a GA after every hundredth line. Line text
    // is ASCII, so each 0xfd byte in the stream is one DO and expects one 3-byte reply.
    for (int i = 0; sent.size() < 2000000; i++) {
        string line = "line " + std::to_string(i) + " of the flood";
        sent += line + "\r\n";
        expect += line + "\n";
        if (i % 100 == 0)
            sent += DO + opt(200) + GA;
    }
    // The send runs on its own thread, because the server's writes can block until this loop
    // reads.
    std::thread pusher([&] { server.send(sent); });
    string text;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.size() < expect.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {net_socket(handle), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        int n = telnet_read(row(), buffer, sizeof buffer);
        ASSERT_NE(n, TELNET_ENDED);
        if (n > 0)
            text.append(buffer, (size_t)n);
        // Marks are discarded on each pass so the GAs cannot fill the mark list.
        telnet_clear_prompt_marks();
        core_tick();  // lets the replies drain so the server's reads go on
    }
    pusher.join();
    EXPECT_TRUE(text == expect) << "decoded " << text.size() << " of " << expect.size();
    size_t negotiations = (size_t)std::count(sent.begin(), sent.end(), '\xfd');
    EXPECT_EQ(replies(negotiations * 3).size(), negotiations * 3);
}

TEST_F(Telnet, ServerCloseAfterDataClosesWithoutTheTlsHint)
{
    server.send("welcome\n");
    pump_for(50);
    server.close_client();
    // Once the server has sent data, the close message appears without the TLS hint. The last
    // event is CONN_EVENT_CLOSED.
    ASSERT_TRUE(pump_until(main_gone));
    string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#connection on \"main\" closed.\n"), string::npos) << out;
    EXPECT_EQ(out.find("expects TLS"), string::npos) << out;
    EXPECT_EQ(CoreHarness::events.back(), CONN_EVENT_CLOSED);
}

TEST_F(Telnet, NegotiationOnlyCountsAsDataForTheTlsHint)
{
    // Negotiation bytes alone count as having received data, so no hint is given.
    server.send(WILL + opt(3));
    pump_for(50);
    server.close_client();
    ASSERT_TRUE(pump_until(main_gone));
    EXPECT_EQ(CoreHarness::take_output().find("expects TLS"), string::npos);
}

TEST_F(Telnet, SilentCloseGivesTheTlsHint)
{
    int port = server.port();
    server.close_client();
    ASSERT_TRUE(pump_until(main_gone));
    // A close before any byte names the port in the TLS hint, then reports that no connections are
    // left.
    EXPECT_EQ(CoreHarness::take_output(),
              "#connection on \"main\" closed.\n"
              "#the server closed the connection without sending anything. If port " +
                  std::to_string(port) +
                  " expects TLS, connect with tls:127.0.0.1\n"
                  "#no connections left. Type #quit to quit.\n");
}

// A server that resets the connection right after accepting it.
struct ResettingServer {
    int listener = -1, port = 0;
    std::thread thread;
    ResettingServer()
    {
        // Binding port 0 on loopback lets the system choose a free port, which getsockname reads
        // back.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (sockaddr *)&a, sizeof a);
        listen(listener, 1);
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        // The thread waits up to 5 seconds for a client and sleeps 100 ms after accepting. It then
        // sets SO_LINGER with a zero timeout, which makes close reset the connection rather than
        // end it normally.
        thread = std::thread([this] {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return;
            int fd = accept(listener, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            linger l = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(fd);
        });
    }
    ~ResettingServer()
    {
        thread.join();
        close(listener);
    }
};

TEST_F(Telnet, ReadErrorIsReportedAndCloses)
{
    ResettingServer reset;
    core_run_command(("#connect rst 127.0.0.1 " + std::to_string(reset.port)).c_str());
    ASSERT_TRUE(pump_until([] { return conn_find("rst") < 0; }, 5000));
    // The expected output is the reset error from the read, followed by the close message.
    string out = CoreHarness::take_output();
    EXPECT_NE(out.find("#connection \"rst\": Connection reset by peer\n#connection on \"rst\" closed.\n"),
              string::npos)
        << out;
}

// ---- fuzz ------------------------------------------------------------------

// Bytes weighted towards what drives the decoder: IAC, commands, line ends.
string random_stream(std::mt19937 &random, size_t length)
{
    // 255 is listed three times so IAC comes up more often. The list also covers line ends, NUL,
    // the subnegotiation options and the MPI characters.
    static const unsigned char hot[] = {255, 255, 255, 250, 240, 251, 252, 253, 254, 249, 239,
                                        13,  10,  0,   1,   3,   24,  31,  25,  '~', '$', '#', 'E'};
    string s;
    for (size_t i = 0; i < length; i++) {
        unsigned r = random() % 4;
        // One draw in four picks any byte, one picks a lowercase letter, and the other two pick
        // from the weighted list.
        s += r == 0 ? (char)(random() % 256) : r == 1 ? (char)('a' + random() % 26) : (char)hot[random() % sizeof hot];
    }
    return s;
}

TEST_F(Telnet, AnyStreamDecodesTheSameInAnyChunksWithinBounds)
{
    // The fixed seed makes every round's stream and chunk sizes repeatable.
    std::mt19937 random(4242);
    for (int round = 0; round < 300; round++) {
        string stream = random_stream(random, 1 + random() % 1500);
        // Decoded in one piece, then in random pieces.
        std::vector<string> outputs;
        for (int way = 0; way < 2; way++) {
            reset_decoder();
            telnet_clear_prompt_marks();
            string text;
            size_t at = 0;
            while (at < stream.size()) {
                // The first way decodes the stream in one piece, and the second in pieces of 1 to
                // 40 bytes. Each piece is copied after the offset, just as the core's reads place
                // it.
                size_t take = way == 0 ? stream.size() : 1 + random() % 40;
                take = std::min(take, stream.size() - at);
                char buffer[4096];
                int offset = telnet_input_offset(row());
                memcpy(buffer + offset, stream.data() + at, take);
                int n = telnet_decode(row(), buffer, (int)take);
                ASSERT_GE(n, 0);
                ASSERT_LE(n, (int)take + offset);
                text.append(buffer, (size_t)n);
                at += take;
                // The decoder's bounds must hold after every chunk, not only at the end of a
                // stream.
                ASSERT_LE(row()->telnet_state, TELNET_SB_IAC);
                ASSERT_LE(row()->telnet_return_state, TELNET_CR);
                ASSERT_LE(row()->sb_length, TELNET_SB_KEEP);
                ASSERT_LE(telnet_prompt_mark_count(), TELNET_PROMPT_MARKS);
            }
            outputs.push_back(text);
        }
        ASSERT_EQ(outputs[0], outputs[1]) << "round " << round;
        CoreHarness::take_output();
        // Replies are drained every 20 rounds so the answers queued by the rounds keep flowing to
        // the server.
        if (round % 20 == 0)
            replies(0);  // drain what the answers queued
    }
    reset_decoder();
    // The connection took every answer and still works.
    replies(0);
    conn_send_line(handle, "still here");
    // Answers queued by the rounds above may still be on their way, so
    // wait for the line itself rather than for any 11 bytes.
    string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Replies are gathered until the line shows up among them or 10 seconds pass.
    while (got.find("still here\n") == string::npos && std::chrono::steady_clock::now() < deadline)
        got += replies(1);
    EXPECT_NE(got.find("still here\n"), string::npos);
}

TEST_F(Telnet, RandomBytesThroughTheCoreReaderLeaveTheConnectionUsable)
{
    std::mt19937 random(99);
    for (int round = 0; round < 20; round++) {
        server.send(random_stream(random, 4000));
        pump_for(5);
    }
    // SE then CR LF ends any subnegotiation the noise left open, so the following text is ordinary
    // input.
    server.send(SE + "\r\nend of noise\r\n");
    pump_for(50);
    CoreHarness::take_output();
    ASSERT_GE(conn_find("main"), 0);
    EXPECT_LE(row()->telnet_state, TELNET_SB_IAC);
    conn_send_line(handle, "alive");
    // The 6 bytes are "alive\n", counted past everything the server had already received.
    EXPECT_NE(server.wait_for(server.received().size() + 6).find("alive\n"), string::npos);
}

}  // namespace
