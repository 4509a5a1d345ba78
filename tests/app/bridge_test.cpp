// The shell's side of the core's callback table, on a real window of this
// test process: output decoding with its delayed flush, the input line, key
// capture, connection events and trust prompts asked from worker threads.
#include "app/app.h"
#include "app/port/bridge_callbacks.h"
#include "app/port/event_loop.h"
#include "app/port/trust_prompt.h"
#include "ui/mud_view.h"
#include "ui/input_line.h"
#include "ui/trust_dialog.h"
#include "ui/status_bar.h"

#include "app_window.h"
#include "event_pump.h"
#include "core/session/shell.h"
#include "core/base/state.h"
#include "core_harness.h"
#include "tests/ui/key_event.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool ends_with(const std::string &text, const std::string &tail)
{
    // The size check comes first so that text.size() - tail.size() cannot wrap around: for "ab"
    // and tail "xyz" the result is false before compare is reached.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Delivers one key press to the window the way the toolkit would.
void press(int key, const std::string &text)
{
    // set_key_event fills in the toolkit's current key and text, and Fl::handle then delivers
    // FL_KEYBOARD to the shared window, which passes it on to whichever widget has the focus.
    set_key_event(key, text);
    Fl::handle(FL_KEYBOARD, app.window);
}

class BridgeTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: the window is shared, so every test below sees the state the
    // tests before it left, and SetUp and the tests reset what they change.
    static void SetUpTestSuite()
    {
        ensure_app_window();
        // Tests that check the title put this label back when they finish.
        app.window->label("bridge test");
        pump_events_until([] { return app.window->visible() != 0; });
    }

    void SetUp() override
    {
        ASSERT_TRUE(app.window && app.window->shown());
        // A flush timer armed by the previous test could otherwise fire during this test and add a
        // stray decoded byte to its output.
        pump_events_for(0.2);  // let any earlier flush timer fire
        // Ending the line first lets clear_output drop it; an unfinished line would survive the
        // clear.
        app.view->append_output("\n", 1);  // clearing keeps the unfinished line
        app.view->clear_output();
        app.encoding = ENCODING_UTF8;
        // A fresh decoder drops any partial character held back from an earlier test.
        app.decoder = Decoder();
        app.output_capture = nullptr;
        app.input->value("");
        // Key presses sent through press() reach the input line only while it has the focus.
        app.input->take_focus();
    }

    void output(const std::string &bytes)
    {
        // Feeds bytes through the same callback the core uses for session output.
        bridge_callbacks().output(bytes.data(), static_cast<int>(bytes.size()));
    }

    std::string shown() const
    {
        const Scrollback &lines = app.view->scrollback();
        // The range runs one past line_count so the text of the line still being written is
        // included, as the checks on output without a final newline need.
        return lines.text(0, lines.line_count() + 1);
    }
};

TEST_F(BridgeTest, CharacterSplitAcrossBlocksShowsWholeOnce)
{
    // 0xC3 starts a two-byte UTF-8 character, so it is held back: "caf" shows at once, and the
    // next block completes it as a single é.
    output("caf\xC3");
    EXPECT_EQ(shown(), "caf");
    output("\xA9 ok\n");
    EXPECT_EQ(shown(), "caf\xC3\xA9 ok\n");
    pump_events_for(0.3);
    EXPECT_EQ(shown(), "caf\xC3\xA9 ok\n");  // nothing left over to flush
}

TEST_F(BridgeTest, LoneLeadByteShowsAfterFlushDelay)
{
    auto start = Clock::now();
    output("end \xC3");
    EXPECT_EQ(shown(), "end ");
    // After the flush delay the held lone byte is shown as the character of that value (U+00C3),
    // which is at least 0.1 s after the output.
    ASSERT_TRUE(pump_events_until([this] { return ends_with(shown(), "\xC3\x83"); }));
    EXPECT_GE(seconds_since(start), 0.1);
    EXPECT_EQ(shown(), "end \xC3\x83");
}

TEST_F(BridgeTest, EveryBlockRearmsTheFlush)
{
    // Each byte comes 0.08 s after the last, 0.16 s in all; if only the first block armed the
    // timer, it would flush the partial sequence before the last byte came.
    output("\xE2");
    pump_events_for(0.08);
    output("\x82");
    pump_events_for(0.08);
    output("\xAC");
    pump_events_for(0.3);
    EXPECT_EQ(shown(), "\xE2\x82\xAC");
}

TEST_F(BridgeTest, LatinSessionDecodesEveryByte)
{
    app.encoding = ENCODING_LATIN1;
    // Both fields are set because the decoder keeps its own copy of the encoding; 0xE9 then
    // becomes the two UTF-8 bytes of é.
    app.decoder.encoding = ENCODING_LATIN1;
    output("caf\xE9\n");
    EXPECT_EQ(shown(), "caf\xC3\xA9\n");
}

TEST_F(BridgeTest, OutputCaptureGetsDecodedTextButNotTheLateFlush)
{
    std::string captured;
    app.output_capture = &captured;
    // The capture keeps the escape sequences that the view strips, and it gets no bytes of the
    // held trailing 0xC3.
    output("\x1B[1mbold\x1B[0m caf\xC3\xA9 \xC3");
    app.output_capture = nullptr;
    EXPECT_EQ(captured, "\x1B[1mbold\x1B[0m caf\xC3\xA9 ");
    ASSERT_TRUE(pump_events_until([this] { return ends_with(shown(), "\xC3\x83"); }));
    // The capture pointer is cleared before the timer fires, so the late flush reaches only the
    // view.
    EXPECT_EQ(captured, "\x1B[1mbold\x1B[0m caf\xC3\xA9 ");
    EXPECT_EQ(shown(), "bold caf\xC3\xA9 \xC3\x83");
}

TEST_F(BridgeTest, SetInputConvertsTextAndCursorFromSessionEncoding)
{
    app.encoding = ENCODING_LATIN1;
    // The cursor is a byte offset in the session's encoding: after byte 4 in Latin-1 means after
    // é, which is byte 5 once é takes two UTF-8 bytes, and the mark follows it.
    bridge_callbacks().set_input("caf\xE9 au lait", 4);
    EXPECT_STREQ(app.input->value(), "caf\xC3\xA9 au lait");
    EXPECT_EQ(app.input->position(), 5);
    EXPECT_EQ(app.input->mark(), 5);

    app.encoding = ENCODING_UTF8;
    // Cursors out of range are clamped to the line: 99 gives 3 on "abc" and -4 gives 0.
    bridge_callbacks().set_input("abc", 99);
    EXPECT_EQ(app.input->position(), 3);
    bridge_callbacks().set_input("abc", -4);
    EXPECT_EQ(app.input->position(), 0);
}

TEST_F(BridgeTest, NoEchoMasksAndClearsTheLine)
{
    InputLine *input = app.input;
    input->value("typed");
    // Turning masking on and turning it off both empty the line, so typed text is never carried
    // across the switch.
    bridge_callbacks().set_no_echo(1);
    EXPECT_TRUE(input->password_mode());
    EXPECT_STREQ(input->value(), "");
    input->value("secret");
    bridge_callbacks().set_no_echo(0);
    EXPECT_FALSE(input->password_mode());
    EXPECT_STREQ(input->value(), "");
}

TEST_F(BridgeTest, ConnectionEventsShowStateAndTitle)
{
    // A host that is no saved server is named by itself.
    ServerStore kept = app.servers;
    app.last_profile = "";
    // With no matching saved server, the status reads "Connecting to" host and port, no security
    // text is shown yet, and the title is the host.
    bridge_callbacks().connection_event(3, "main", "mud.example", 4000, 0, CONN_EVENT_OPENED);
    EXPECT_EQ(app.status->state_text(), "Connecting to mud.example  4000");
    EXPECT_EQ(app.status->security_text(), "");
    EXPECT_STREQ(app.window->label(), "mud.example \xE2\x80\x94 Brackle");

    SavedServer saved;
    saved.name = "Example MUD";
    saved.host = "mud.example";
    saved.port = 4000;
    app.servers.servers.push_back(saved);
    app.last_profile = "Example MUD";
    app.input->set_placeholder("Ctrl+K to connect");
    // Once connected, the title uses the saved name matched by host and port, a connection with
    // tls 0 reads "Unencrypted", and the placeholder is cleared.
    bridge_callbacks().connection_event(3, "main", "mud.example", 4000, 0, CONN_EVENT_CONNECTED);
    EXPECT_EQ(app.status->state_text(), "mud.example  4000");
    EXPECT_EQ(app.status->security_text(), "Unencrypted");
    EXPECT_EQ(app.input->placeholder(), "");
    EXPECT_STREQ(app.window->label(), "Example MUD \xE2\x80\x94 Brackle");

    // #connect to another host after the saved server: the title follows
    // it, whether the port, the host or TLS differs.
    struct Case {
        const char *host;
        int port, tls;
        const char *title;
    };
    // Only the last case, with the same host and port and no TLS, gets the saved name back.
    const Case cases[] = {
        {"other.example", 4000, 0, "other.example \xE2\x80\x94 Brackle"},
        {"mud.example", 5000, 0, "mud.example \xE2\x80\x94 Brackle"},
        {"mud.example", 4000, 1, "mud.example \xE2\x80\x94 Brackle"},
        {"mud.example", 4000, 0, "Example MUD \xE2\x80\x94 Brackle"},
    };
    for (const Case &c : cases) {
        bridge_callbacks().connection_event(3, "main", c.host, c.port, c.tls, CONN_EVENT_OPENED);
        EXPECT_STREQ(app.window->label(), c.title) << c.host << " " << c.port;
    }
    app.servers = kept;

    app.disconnected = false;
    app.save_on_close = false;
    // A failed connection marks the session disconnected and remembers the host, but leaves
    // save_on_close false.
    bridge_callbacks().connection_event(3, "main", "mud.example", 4000, 0, CONN_EVENT_FAILED);
    EXPECT_TRUE(app.disconnected);
    EXPECT_FALSE(app.save_on_close);
    EXPECT_EQ(app.last_host, "mud.example");
    app.disconnected = false;
    // A closed connection with no host also sets save_on_close and empties last_host.
    bridge_callbacks().connection_event(3, "main", nullptr, 4000, 0, CONN_EVENT_CLOSED);
    EXPECT_TRUE(app.disconnected);
    EXPECT_TRUE(app.save_on_close);
    EXPECT_EQ(app.last_host, "");

    // The window is shared, so the flags and the title are put back for the tests that follow.
    app.disconnected = false;
    app.save_on_close = false;
    app.last_profile = "";
    app.window->label("bridge test");
}

TEST_F(BridgeTest, KeyCaptureGivesUpWhenNoKeyComes)
{
    auto start = Clock::now();
    // With no key, a wait of 100 ms returns -1 after at least about that long and leaves both
    // capture modes off.
    EXPECT_EQ(bridge_callbacks().key_capture(100), -1);
    EXPECT_GE(seconds_since(start), 0.09);
    EXPECT_FALSE(app.key_capture);
    EXPECT_FALSE(app.input->raw_key_mode());
}

TEST_F(BridgeTest, KeyCaptureReturnsTheKeysBytesWithoutEditingTheLine)
{
    app.input->value("keep");
    // The press comes from a timeout, so it must arrive while key_capture is running the event
    // loop.
    Fl::add_timeout(0.05, [](void *) { press('e', "\xC3\xA9"); });
    // The key's UTF-8 bytes come back one per call: 0xC3 now, 0xA9 next, then -1 once none are
    // left, which ends the capture.
    EXPECT_EQ(bridge_callbacks().key_capture(0), 0xC3);
    EXPECT_TRUE(app.key_capture);
    EXPECT_EQ(app.status->message(), "Press the key to bind");
    EXPECT_EQ(bridge_callbacks().key_capture(100), 0xA9);
    EXPECT_EQ(bridge_callbacks().key_capture(100), -1);
    EXPECT_FALSE(app.key_capture);
    EXPECT_EQ(bridge_callbacks().key_capture(-1), -1);
    // The captured key is never typed into the line, and the capture prompt is cleared from the
    // status bar.
    EXPECT_STREQ(app.input->value(), "keep");
    EXPECT_EQ(app.status->message(), "");
}

TEST_F(BridgeTest, EscapeInTheInputLineDoesNotCloseTheWindow)
{
    // In FLTK, Escape reaching a window's default callback hides the window; the input line must
    // not let that happen here.
    press(FL_Escape, "\x1B");
    pump_events_for(0.05);
    EXPECT_TRUE(app.window->shown());
}

// Records what the dialog function was handed and on which thread it ran.
struct SeenPrompt {
    std::string host;
    int port = 0;
    std::string fingerprint;
    std::string reason;
    std::thread::id thread;
};
SeenPrompt seen_prompt;

int answer_always_trust(const char *host, int port, const char *fingerprint, const char *reason)
{
    seen_prompt = {host, port, fingerprint, reason, std::this_thread::get_id()};
    return 2;
}

TEST_F(BridgeTest, TrustPromptIsAskedOnTheGuiThreadAndAnswersTheWorker)
{
    // Swaps a plain function in for the dialog; nullptr afterwards brings back the real dialog,
    // which later tests rely on.
    set_trust_dialog(answer_always_trust);
    seen_prompt = SeenPrompt();
    std::atomic<int> answer{-1};
    std::thread worker([&answer] {
        answer = bridge_callbacks().trust_prompt("mud.example", 4243, "AB:CD", "self-signed");
    });
    // The worker blocks until it has an answer, so this thread pumps events to run the prompt, for
    // at most 5 s.
    bool answered = pump_events_until([&answer] { return answer != -1; }, 5.0);
    worker.join();
    set_trust_dialog(nullptr);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(seen_prompt.host, "mud.example");
    EXPECT_EQ(seen_prompt.port, 4243);
    EXPECT_EQ(seen_prompt.fingerprint, "AB:CD");
    EXPECT_EQ(seen_prompt.reason, "self-signed");
    // The prompt ran on this test's thread, the one pumping events, and not on the worker.
    EXPECT_EQ(seen_prompt.thread, std::this_thread::get_id());
}

// The real certificate dialog, asked by a worker and answered by a click:
// afterwards the input line has the keyboard again, also when nothing had it
// before the question came.
void press_dont_connect(void *)
{
    // Polls every 0.02 s until the dialog is shown, then runs the refuse button's callback as a
    // click would.
    TrustDialog *dialog = TrustDialog::asking();
    if (dialog && dialog->visible())
        dialog->button(TRUST_REFUSE)->do_callback();
    else
        Fl::repeat_timeout(0.02, press_dont_connect);
}

TEST_F(BridgeTest, InputLineHasTheKeyboardAfterTheCertificateQuestion)
{
    set_trust_dialog(nullptr);
    for (bool focused_before : {true, false}) {
        if (focused_before)
            app.input->take_focus();
        else
            Fl::focus(nullptr);
        std::atomic<int> answer{-1};
        Fl::add_timeout(0.02, press_dont_connect);
        std::thread worker([&answer] {
            answer = bridge_trust_prompt("mud.example", 4243, "AB:CD", "self-signed");
        });
        bool answered = pump_events_until([&answer] { return answer != -1; }, 10.0);
        worker.join();
        // Takes away a poll still pending, so it cannot fire during a later test.
        Fl::remove_timeout(press_dont_connect);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answer, TRUST_REFUSE);
        EXPECT_EQ(Fl::focus(), app.input) << focused_before;
    }
}

// #! with the real event loop: the command's output shows as it comes while
// the window goes on taking keys; a fifo holds the command back until the
// test has typed.
TEST_F(BridgeTest, ShellCommandRunsWhileTheWindowKeepsTakingKeys)
{
    CoreHarness::start();
    // The global callback table is pointed at the bridge so that the core's shell output reaches
    // the window; the old table is restored at the end.
    const CoreCallbacks *saved = callbacks;
    callbacks = &bridge_callbacks();
    char folder[] = "/tmp/brackle-bang-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string gate = std::string(folder) + "/gate";
    // cat blocks reading this fifo until a writer sends data, which holds the command between
    // "first" and "second".
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);

    // Should the window wait for the command after all, the gate opens by
    // itself after a while, and the checks below fail instead of hanging.
    std::atomic<bool> opened{false};
    auto open_gate = [&opened, gate] {
        // exchange makes the gate open only once, whether the test or the watchdog gets there
        // first.
        if (opened.exchange(true))
            return;
        int fd = open(gate.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, "go\n", 3);
            close(fd);
        }
    };
    std::thread watchdog([&opened, open_gate] {
        // 1000 rounds of 10 ms give the test about 10 s before the watchdog opens the gate itself.
        for (int i = 0; i < 1000 && !opened; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open_gate();
    });

    submit_line("#!echo first && cat " + gate + " && echo second");
    for (char c : std::string("look"))
        press(c, std::string(1, c));
    EXPECT_STREQ(app.input->value(), "look");
    EXPECT_TRUE(pump_events_until([this] { return shown().find("first\n") != std::string::npos; }, 10.0))
        << shown();
    // The check needs the newline before "second" because the echoed command line also contains
    // "echo second".
    EXPECT_EQ(shown().find("\nsecond\n"), std::string::npos);  // (the echoed command holds "echo second")
    press('!', "!");
    EXPECT_STREQ(app.input->value(), "look!");

    open_gate();
    watchdog.join();
    EXPECT_TRUE(pump_events_until([this] { return shown().find("first\ngo\nsecond\n") != std::string::npos; }, 10.0))
        << shown();
    // the pipe is no longer watched once the command's output ended
    EXPECT_TRUE(pump_events_until([] { return shell_running() == 0; }, 10.0));
    // Every handle still watched is below SHELL_HANDLE_BASE, so no shell pipe is left among the
    // watches.
    for (const auto &watch : app.socket_watches)
        EXPECT_LT(watch.first, (int)SHELL_HANDLE_BASE);

    callbacks = saved;
    unlink(gate.c_str());
    rmdir(folder);
}

TEST_F(BridgeTest, SeveralWorkersEachGetTheirOwnAnswer)
{
    // The answer depends on the host, so each worker can be checked for its own: a.example gets 1
    // and b.example gets 0.
    set_trust_dialog([](const char *host, int, const char *, const char *) {
        return host[0] == 'a' ? 1 : 0;
    });
    std::atomic<int> first{-1}, second{-1};
    std::thread a([&first] { first = bridge_trust_prompt("a.example", 1, "", ""); });
    std::thread b([&second] { second = bridge_trust_prompt("b.example", 2, "", ""); });
    bool answered = pump_events_until([&] { return first != -1 && second != -1; }, 5.0);
    a.join();
    b.join();
    set_trust_dialog(nullptr);
    ASSERT_TRUE(answered);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

std::atomic<int> dialogs_opened{0};
int count_and_trust(const char *, int, const char *, const char *)
{
    dialogs_opened++;
    return 2;
}
// Does nothing; it only gives Fl::awake something to queue.
void ignore_wake(void *) {}

TEST_F(BridgeTest, TrustPromptRefusesWhenTheWakeQueueIsFull)
{
    set_trust_dialog(count_and_trust);
    dialogs_opened = 0;
    int posted = 0;
    // Fl::awake returns 0 while a wake-up is queued, so the loop posts until one fails, with
    // 100000 as an upper bound.
    while (Fl::awake(ignore_wake, nullptr) == 0 && posted < 100000)
        posted++;
    ASSERT_LT(posted, 100000) << "the wake-up queue never filled";
    std::atomic<int> answer{-1};
    std::thread worker([&answer] { answer = bridge_trust_prompt("mud.example", 1, "", ""); });
    // Joined without pumping any events, so the worker must answer by itself; 0 means refused.
    worker.join();  // must come back without the GUI thread's help
    EXPECT_EQ(answer, 0);
    // Pumping afterwards shows that no prompt was left queued to open a dialog later.
    pump_events_for(0.1);
    EXPECT_EQ(dialogs_opened, 0);
    set_trust_dialog(nullptr);
}

}  // namespace
