// Key bindings: the text form of sequences, lookup with both cursor-key
// modes, running a binding on the GUI's line, and #bind, #rebind,
// #rebindall, #rebindALL, #key and #keyedit, with keys "pressed" through a
// scripted key capture.
#include <gtest/gtest.h>

#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/kinds/edit.h"
#include "core/kinds/keys.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

// Keys the scripted capture hands out, one byte per call; an empty entry
// stands for a wait that timed out.
std::deque<int> pressed;
// Holds the timeout of every call to the scripted capture, in order, so tests can check how many
// bytes were asked for and how long each wait was.
std::vector<int> capture_calls;

// Every call is recorded. A negative timeout gets -1 without taking anything off the queue. Any
// other call hands out the next queued entry, which may be the -1 that ends a key. For a one-byte
// key the calls run 0, 100, -1: the byte, then the end marker, then a final call that takes
// nothing.
int scripted_capture(int timeout)
{
    capture_calls.push_back(timeout);
    // An empty queue also answers -1, so a command that asks for a key when none was pressed sees
    // a timeout at once instead of blocking.
    if (timeout < 0 || pressed.empty())
        return -1;
    int byte = pressed.front();
    pressed.pop_front();
    return byte;
}

// Queues the bytes of one key press followed by the -1 end marker, so several presses can be
// queued ahead of a command that captures more than one key.
void press_key(const std::string &bytes)
{
    // Going through unsigned char keeps bytes from 0x80 up positive, so they can't be mistaken for
    // the -1 marker.
    for (unsigned char c : bytes)
        pressed.push_back(c);
    pressed.push_back(-1);  // the key is complete
}

// Each test starts from the 38 default bindings, an empty editing state, plain highlighting and
// the scripted key capture. TearDown puts the defaults back for the tests that follow.
struct Keys : ::testing::Test {
    // The callback table in force before the test. TearDown restores it.
    const CoreCallbacks *saved = nullptr;
    // A full copy of the core's callbacks with only key_capture swapped. Every other callback
    // keeps the harness's behaviour.
    CoreCallbacks with_capture{};

    void SetUp() override
    {
        CoreHarness::reset();
        // Clearing first and then installing the defaults leaves exactly the default set, whatever
        // an earlier test bound or deleted.
        bind_clear();
        bind_defaults();
        edit_reset();
        // With an empty prefix and hilite start and a known hilite end, expected output strings
        // can spell out the exact bytes, such as "\033[1mn\033[0m\n" once a test sets its own
        // start.
        prefix_text[0] = 0;
        hilite_start[0] = 0;
        strcpy(hilite_end, "\033[0m");
        // The pointer must be saved before it is redirected to the member copy. Restoring it in
        // TearDown matters because with_capture dies with the fixture.
        saved = callbacks;
        with_capture = *callbacks;
        with_capture.key_capture = scripted_capture;
        callbacks = &with_capture;
        // pressed and capture_calls are globals, so leftovers from another test would otherwise
        // feed or distort this test's captures.
        pressed.clear();
        capture_calls.clear();
        // Discards anything the set-up printed, so the first run() sees only its own command's
        // output.
        CoreHarness::take_output();
    }
    void TearDown() override
    {
        // Putting the saved table back stops later suites from calling scripted_capture through a
        // pointer into a destroyed fixture.
        callbacks = saved;
        bind_clear();
        bind_defaults();
        edit_reset();
        // Undoes options the tests switch, such as -keyecho and -info.
        options_reset();
    }

    static std::string run(const char *line)
    {
        // Output left over from earlier steps is dropped first, so the returned text is only what
        // this command printed.
        CoreHarness::take_output();
        core_run_command(line);
        return CoreHarness::take_output();
    }

    static std::string definition(const char *name)
    {
        // Gives "(none)" for an unknown name instead of a definition. Otherwise the DynStr is
        // copied out and freed.
        KeyBinding *b = bind_find(name);
        if (!b)
            return "(none)";
        DynStr text = bind_definition(NULL, b);
        std::string s = dynstr_text(text);
        dynstr_free(text);
        return s;
    }

    // A key press of the GUI: the line and cursor go in and come back.
    struct Result {
        // What core_run_key_binding returned: 1 for a bound sequence, 0 for one with no binding,
        // such as F5's ^[[15~ among the defaults.
        int handled;
        std::string line;
        int cursor;
    };
    // Simulates the GUI's edit buffer. size is the room the core is told about, and the line
    // handed in is cut to size-1 bytes so it always ends inside that room. With size 5, an
    // insertion of "abcdefgh" comes back as "abcd" with the cursor at 4.
    static Result key(const std::string &sequence, const std::string &line, int cursor, int size = 8192)
    {
        // One byte beyond size stays zero, so reading the buffer back as a C string stops inside
        // the vector even if the core fills all of size.
        std::vector<char> buffer((size_t)size + 1, 0);
        memcpy(buffer.data(), line.data(), std::min(line.size(), (size_t)size - 1));
        // The cursor goes in by address. The value the core leaves there is what Result reports,
        // after clamping and editing.
        int handled = core_run_key_binding(sequence.data(), (int)sequence.size(), buffer.data(), size, &cursor);
        // The line is read back up to its first NUL, so the Result holds whatever the core left in
        // the buffer.
        return {handled, buffer.data(), cursor};
    }
};

TEST(SequenceText, EachByteClass)
{
    struct {
        std::string bytes;
        const char *text;
    } cases[] = {
        {"\033[A", "^[[A"},
        {"\033Ox", "^[Ox"},
        {"\033[1;5A", "^[[1\\;5A"},
        {std::string("\0\t", 2), "^@^I"},
        {"\177", "^?"},
        {"\033\310", "^[\\310"},
        {"^", "\\^"},
        {"{}();\"=", "\\{\\}\\(\\)\\;\\\"\\="},
        {"\033\\", "^[\\\\"},
        {"a b~", "a b~"},
    };
    // The expected text is streamed as the failure message, so a failing case names itself.
    for (auto &c : cases)
        EXPECT_STREQ(sequence_to_text(c.bytes.data(), (int)c.bytes.size()), c.text) << c.text;
}

// Each case gives the bytes parsed and the rest of the text, which starts at the first '=' that
// isn't escaped. A caret before a lower-case letter or at the end yields no byte, a backslash
// before a single digit yields that digit itself, and a trailing backslash is dropped.
TEST(SequenceText, ParsingStopsAtAnUnescapedEquals)
{
    struct {
        const char *text;
        std::string bytes;
        const char *rest;
    } cases[] = {
        {"^[Ox=n", "\033Ox", "=n"},
        {"^[OP", "\033OP", ""},
        {"\\==x", "=", "=x"},
        {"\\^A", "^A", ""},
        {"^?^_^@", std::string("\177\037\0", 3), ""},
        {"^a^", "", ""},
        {"\\101\\7x", "A7x", ""},
        {"a\\", "a", ""},
        {"^[[1\\;5A=look", "\033[1;5A", "=look"},
    };
    for (auto &c : cases) {
        char out[64];
        // Starting at -1 makes a call that never sets the length fail the comparison instead of
        // passing by chance.
        int length = -1;
        const char *rest = text_to_sequence(c.text, out, sizeof out, &length);
        EXPECT_EQ(std::string(out, (size_t)length), c.bytes) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
    // With a two-byte output, six input characters give a length of exactly 2. The room counts
    // bytes only, with no space kept for a terminator.
    char small[2];
    int length;
    text_to_sequence("abcdef", small, sizeof small, &length);
    EXPECT_EQ(length, 2);
}

// Every byte 0 to 255 is written as text and parsed back. rest pointing at the terminator shows
// the text has no unescaped '=' that would stop the parse early.
TEST(SequenceText, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    for (int c = 0; c < 256; c++)
        all += (char)c;
    std::string text = sequence_to_text(all.data(), (int)all.size());
    std::vector<char> out(all.size() + 1);
    int length;
    const char *rest = text_to_sequence(text.c_str(), out.data(), (int)out.size(), &length);
    EXPECT_EQ(*rest, 0);
    EXPECT_EQ(std::string(out.data(), (size_t)length), all);
}

// Names must rise strictly in std::string byte order, which puts upper case first ("BS" before
// "C-a") and also rules out duplicates. The empty starting string passes the first check.
TEST_F(Keys, DefaultsAreSortedAndComplete)
{
    EXPECT_EQ(keys_count(), 38);
    std::string previous;
    for (KeyBinding *b = bind_list; b; b = b->next) {
        EXPECT_LT(previous, b->name);
        previous = b->name;
    }
    EXPECT_EQ(definition("KP5"), "#bind KP5 ^[Ou=exits");
    EXPECT_EQ(definition("M-Tab"), "#bind M-Tab ^[^I=&complete-line");
    EXPECT_EQ(definition("Del"), "#bind Del ^?=&del-char-left");
    EXPECT_EQ(definition("C-w"), "#bind C-w ^W=&to-history");
}

// A kind of 2 means an editing function and sets name, 1 means a command, and 0 means nothing
// bound.
TEST_F(Keys, LookupTakesEitherCursorKeyMode)
{
    const char *name = nullptr;
    // Up is bound as ^[[A, yet the application-mode form ^[OA finds it: lookup tries the other
    // cursor-key mode when there is no exact match.
    EXPECT_EQ(core_key_binding_kind("\033OA", 3, &name), 2);
    EXPECT_STREQ(name, "&prev-line");
    EXPECT_EQ(bind_lookup("\033OA", 3), bind_find("Up"));
    EXPECT_EQ(core_key_binding_kind("\033Ox", 3, nullptr), 1);
    // ^[Ox is bound (KP8), but the mode swap is only tried for cursor keys, so ^[[x finds nothing.
    EXPECT_EQ(core_key_binding_kind("\033[x", 3, nullptr), 0);  // not a cursor key
    EXPECT_EQ(core_key_binding_kind("\033[H", 3, nullptr), 0);  // Home is not bound at all
    EXPECT_EQ(core_key_binding_kind("\033[", 2, nullptr), 0);
    EXPECT_EQ(core_key_binding_kind("", 0, nullptr), 0);
    // The swap works in both directions: a binding made in the O form answers the [ form.
    run("#bind Home ^[OH=&begin-of-line");
    EXPECT_EQ(bind_lookup("\033[H", 3), bind_find("Home"));
    // an exact match wins over the other mode
    run("#bind Up2 ^[OA=&next-line");
    EXPECT_EQ(bind_lookup("\033OA", 3), bind_find("Up2"));
    EXPECT_EQ(bind_lookup("\033[A", 3), bind_find("Up"));
}

// The line entered becomes history. The Up key in application form recalls "look" with the cursor
// at its end, 4, and Down in normal form goes back to the empty line.
TEST_F(Keys, EditingBindingWorksOnTheGuisLine)
{
    core_enter_line("look");
    CoreHarness::take_output();
    Result r = key("\033OA", "", 0);
    EXPECT_EQ(r.handled, 1);
    EXPECT_EQ(r.line, "look");
    EXPECT_EQ(r.cursor, 4);
    r = key("\033[B", r.line, r.cursor);
    EXPECT_EQ(r.line, "");
    // An unbound key reports 0 and leaves the buffer as it was handed in.
    r = key("\033[15~", "abc", 1);
    EXPECT_EQ(r.handled, 0);
    EXPECT_EQ(r.line, "abc");
    // the cursor handed in is clamped to the line
    r = key("\033b", "get sword", 99);
    EXPECT_EQ(r.cursor, 4);
    r = key("\001", "get sword", -5);
    EXPECT_EQ(r.cursor, 0);
}

TEST_F(Keys, ResultIsCutToTheCallersRoom)
{
    run("#bind F5 ^[[15~=&insert-string abcdefgh");
    Result r = key("\033[15~", "", 0, 5);
    EXPECT_EQ(r.line, "abcd");
    EXPECT_EQ(r.cursor, 4);
}

// The first Tab on "fo" gives "forest" and the next gives "fountain", but only while the line and
// cursor are those the previous completion left.
TEST_F(Keys, RepeatedCompletionNeedsTheLineItLeft)
{
    core_enter_line("fountain forest");
    CoreHarness::take_output();
    Result r = key("\t", "fo", 2);
    EXPECT_EQ(r.line, "forest");
    r = key("\t", r.line, r.cursor);
    EXPECT_EQ(r.line, "fountain");
    // the player moved the cursor in between: a fresh completion
    r = key("\t", "fo", 2);
    EXPECT_EQ(r.line, "forest");
    r = key("\t", r.line, r.cursor);
    EXPECT_EQ(r.line, "fountain");
    // same line, other cursor: "fou" is completed afresh
    r = key("\t", r.line, 3);
    EXPECT_EQ(r.line, "fountainntain");
}

// KP8's default command "n" is sent to the MUD and echoed between hilite_start and hilite_end. The
// GUI's half-typed line is not touched.
TEST_F(Keys, CommandBindingRunsWithKeyEchoAndShowsItsResult)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    strcpy(hilite_start, "\033[1m");
    Result r = key("\033Ox", "half typed", 4);
    // The tick is what sends the queued command to the server.
    core_tick();
    EXPECT_EQ(server.wait_for(2), "n\n");
    EXPECT_EQ(CoreHarness::take_output(), "\033[1mn\033[0m\n");
    EXPECT_EQ(r.line, "half typed");  // the line stays as it was
    EXPECT_EQ(r.cursor, 4);
    hilite_start[0] = 0;

    // With key echo off, KP7's "look" is still sent, making 7 bytes in all with the earlier "n\n",
    // but nothing is printed.
    run("#option -keyecho");
    key("\033Ow", "", 0);
    core_tick();
    EXPECT_EQ(server.wait_for(7), "n\nlook\n");
    EXPECT_EQ(CoreHarness::take_output(), "");

    // a command's showing form lands in the line right away
    run("#bind F2 ^[OQ=#bind KP8");
    r = key("\033OQ", "x", 1);
    EXPECT_EQ(r.line, "#bind KP8 ^[Ox=n");
    EXPECT_EQ(r.cursor, (int)r.line.size());
    EXPECT_EQ(next_input[0], 0);
}

TEST_F(Keys, ListingsOfCommandAndEditingBindings)
{
    // The plain listing holds only command bindings, so no '&' appears anywhere in it. The edit
    // listing starts with the editing bindings in name order.
    std::string out = run("#bind");
    EXPECT_EQ(out.substr(0, 40), "#user-defined keys:\n#bind KP2 ^[Or=s\n#bi");
    EXPECT_NE(out.find("#bind KP9 ^[Oy=u\n"), std::string::npos);
    EXPECT_EQ(out.find("&"), std::string::npos);
    out = run("#bind edit");
    EXPECT_EQ(out.rfind("#line-editing keys:\n#bind BS ^H=&del-char-left\n#bind C-a ^A=", 0), 0u);
    EXPECT_NE(out.find("#bind Up ^[[A=&prev-line\n"), std::string::npos);
    run("#bind F5 ^[[15~=&insert-string hi there");
    EXPECT_NE(run("#bind edit").find("#bind F5 ^[[15~=&insert-string hi there\n"), std::string::npos);
    bind_clear();
    EXPECT_EQ(run("#bind"), "#no key bindings defined right now.\n");
    EXPECT_EQ(run("#bind edit"), "#no key bindings defined right now.\n");
}

// The shell's menu takes some keys first: bindings of them never run, and
// #bind says so when listing them and when one is made.
TEST_F(Keys, BindingsAMenuShortcutHidesAreMarked)
{
    // Each entry pairs a key sequence and its length with the shortcut's label and menu text. The
    // third entry has no sequence.
    const CoreMenuKey menu[] = {
        {"\x0b", 1, "Ctrl+K", "Connect\xE2\x80\xA6"},
        {"\033[1;5F", 6, "Ctrl+End", "Scroll to bottom"},
        {nullptr, 0, "Ctrl+?", "nothing"},  // no sequence: left out
    };
    // The count includes the entry without a sequence, which must be skipped and not treated as a
    // key.
    core_set_menu_keys(menu, 3);
    std::string out = run("#bind edit");
    EXPECT_NE(out.find("#bind C-k ^K=&kill-to-eol\n"
                       "#  (never runs: the menu shortcut Ctrl+K (Connect\xE2\x80\xA6) takes this key first)\n"),
              std::string::npos)
        << out;
    // find and rfind agree only if the marker appears once, and the check above shows it appears
    // at least once.
    EXPECT_EQ(out.find("(never runs"), out.rfind("(never runs")) << "only the one binding is marked";

    struct Case {
        const char *command;
        const char *said;
    };
    // A new binding on a menu key is made but warned about. One on a free key is made quietly.
    // Rebinding F6 onto ^K is refused, because C-k already holds that key.
    const Case cases[] = {
        {"#bind end ^[[1\\;5F=#print end",
         "#new key binding: end ^[[1\\;5F=#print end\n"
         "#warning: the menu shortcut Ctrl+End (Scroll to bottom) takes this key first: the binding end never "
         "runs.\n"},
        {"#bind F6 ^[[17~=#print six", "#new key binding: F6 ^[[17~=#print six\n"},
        {"#rebind F6 ^K",
         "#key already bound as: C-k ^K=&kill-to-eol\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.command), c.said) << c.command;
    out = run("#bind");
    EXPECT_NE(out.find("#bind end ^[[1\\;5F=#print end\n#  (never runs: the menu shortcut Ctrl+End"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("#bind F6 ^[[17~=#print six\n#  (never"), std::string::npos) << out;

    // A captured key warns as well; a file being loaded says nothing.
    press_key("\x0b");
    // Deleting C-k first frees ^K. The value form on a known name captures nothing, so the queued
    // ^K is still there for the new name kill, which captures it, gets no clash, and gets the menu
    // warning.
    run("#bind C-k=");
    out = run("#bind kill=#print k");
    EXPECT_NE(out.find("#warning: the menu shortcut Ctrl+K (Connect\xE2\x80\xA6) takes this key first: the "
                       "binding kill never runs.\n"),
              std::string::npos)
        << out;

    // Clearing the menu keys removes every mark from the listing.
    core_set_menu_keys(nullptr, 0);
    EXPECT_EQ(run("#bind").find("never runs"), std::string::npos);
}

TEST_F(Keys, ShowingFormsGoToTheInputLine)
{
    // A #bind with only a known name puts its full definition on the input line, where the harness
    // records it.
    core_enter_line("#bind KP8");
    EXPECT_EQ(CoreHarness::input_lines.back(), "#bind KP8 ^[Ox=n");
    core_enter_line("#bind M-Tab");
    EXPECT_EQ(CoreHarness::input_lines.back(), "#bind M-Tab ^[^I=&complete-line");
    run("#bind F5 ^[[15~=&insert-string a b");
    core_enter_line("#bind F5");
    EXPECT_EQ(CoreHarness::input_lines.back(), "#bind F5 ^[[15~=&insert-string a b");
    EXPECT_EQ(run("#bind nosuch"), "#no such key: \"nosuch\"\n");
}

// With a sequence written in the command, no key is captured, so capture_calls stays empty
// throughout.
TEST_F(Keys, TypedSequenceFormAsksNoKey)
{
    EXPECT_EQ(run("#bind F1 ^[OP=look"), "#new key binding: F1 ^[OP=look\n");
    EXPECT_TRUE(capture_calls.empty());
    EXPECT_EQ(definition("F1"), "#bind F1 ^[OP=look");
    EXPECT_EQ(run("#bind F1 ^[[11~=score"), "#redefined key: F1 ^[[11~=score\n");
    EXPECT_EQ(definition("F1"), "#bind F1 ^[[11~=score");
    // no conflict check: the same key twice is accepted
    EXPECT_EQ(run("#bind F1b ^[[11~=inv"), "#new key binding: F1b ^[[11~=inv\n");
    // A sequence without a value, or with nothing after '=', is a syntax error and creates no
    // binding, and a missing name is one as well.
    EXPECT_EQ(run("#bind q ^[q="), "#syntax error: \"#bind q ^[q\"\n");
    EXPECT_EQ(run("#bind q ^[q"), "#syntax error: \"#bind q ^[q\"\n");
    EXPECT_EQ(bind_find("q"), nullptr);
    EXPECT_EQ(run("#bind =look"), "#syntax error: \"#bind =look\"\n");
    EXPECT_TRUE(capture_calls.empty());
    // With -info off the binding is still made, but no message is printed.
    run("#option -info");
    EXPECT_EQ(run("#bind F3 ^[OR=x"), "");
    EXPECT_NE(bind_find("F3"), nullptr);
}

// The escaped semicolon stays inside the sequence, while the plain one splits the line into two
// #bind instructions.
TEST_F(Keys, EscapedCharactersInSequencesSurviveTheCommandLine)
{
    // a semicolon in a sequence does not end the instruction
    EXPECT_EQ(run("#bind C-Up ^[[1\\;5A=north;#bind C-Down ^[[1\\;5B=south"),
              "#new key binding: C-Up ^[[1\\;5A=north\n#new key binding: C-Down ^[[1\\;5B=south\n");
    EXPECT_EQ(bind_lookup("\033[1;5A", 6), bind_find("C-Up"));
    EXPECT_EQ(definition("C-Up"), "#bind C-Up ^[[1\\;5A=north");
    // what the definition says reads back to the same key
    run("#bind M-bs ^[\\\\=say back");
    std::string saved = definition("M-bs");
    EXPECT_EQ(saved, "#bind M-bs ^[\\\\=say back");
    bind_clear();
    run(saved.c_str());
    EXPECT_EQ(bind_lookup("\033\\", 2), bind_find("M-bs"));
    EXPECT_STREQ(bind_find("M-bs")->text, "say back");
}

TEST_F(Keys, ValueFormRedefinesAndDeletes)
{
    // The value form on an existing name keeps its key and replaces only what it does.
    EXPECT_EQ(run("#bind KP8=north"), "#redefined key: KP8 ^[Ox=north\n");
    EXPECT_EQ(definition("KP8"), "#bind KP8 ^[Ox=north");
    EXPECT_EQ(run("#bind KP8=&prev-line"), "#redefined key: KP8 ^[Ox=&prev-line\n");
    EXPECT_EQ(core_key_binding_kind("\033Ox", 3, nullptr), 2);
    // A binding to an editing function keeps no command text.
    EXPECT_EQ(bind_find("KP8")->text, nullptr);
    // Text after the function name makes the whole value a command, so the kind drops to 1.
    run("#bind KP8=&prev-line-x y");  // not exactly a function name: a command
    EXPECT_EQ(core_key_binding_kind("\033Ox", 3, nullptr), 1);
    // An empty value deletes the binding and reports what it was. A second delete finds no such
    // key.
    EXPECT_EQ(run("#bind KP8="), "#deleting key binding: KP8 ^[Ox=&prev-line-x y\n");
    EXPECT_EQ(bind_find("KP8"), nullptr);
    EXPECT_EQ(run("#bind KP8="), "#no such key: \"KP8\"\n");
    EXPECT_EQ(run("#bind Up="), "#deleting key binding: Up ^[[A=&prev-line\n");
    EXPECT_TRUE(capture_calls.empty());
}

TEST_F(Keys, NewNameCapturesTheKey)
{
    // The unknown name with a value asks for the key. The capture calls are 0 for the first byte,
    // 100 for the end marker, and then the final -1.
    press_key("\030");
    EXPECT_EQ(run("#bind C-x=&insert-string hello"),
              "#please press the key \"C-x\" : ^X \n#new key binding: C-x ^X=&insert-string hello\n");
    EXPECT_EQ(capture_calls, (std::vector<int>{0, 100, -1}));
    // C-x now inserts "hello" at cursor 4, leaving the cursor after it, at 9.
    Result r = key("\030", "say ", 4);
    EXPECT_EQ(r.line, "say hello");
    EXPECT_EQ(r.cursor, 9);
}

TEST_F(Keys, CapturedKeyOfSeveralBytesIsEchoed)
{
    // Five bytes take six calls to read, one at 0 and then one at 100 for each later byte and for
    // the end marker, followed by the final -1. The echo names ESC as "esc".
    press_key("\033[15~");
    EXPECT_EQ(run("#bind F5=score"),
              "#please press the key \"F5\" : esc [ 1 5 ~ \n#new key binding: F5 ^[[15~=score\n");
    EXPECT_EQ(capture_calls, (std::vector<int>{0, 100, 100, 100, 100, 100, -1}));
    // ESC, space, DEL and byte 0351 come back in text form as ^[, a plain space, ^? and \351.
    press_key("\033 \177\351");
    run("#bind odd=x");
    EXPECT_EQ(definition("odd"), "#bind odd ^[ ^?\\351=x");
}

TEST_F(Keys, CaptureStopsAfterNineteenBytes)
{
    // Thirty-one bytes are queued. The capture takes KEY_CAPTURE_MAX of them, with one call more,
    // and stops.
    press_key(std::string(1, '\033') + std::string(30, '['));
    run("#bind long=x");
    EXPECT_EQ(bind_find("long")->length, KEY_CAPTURE_MAX);
    EXPECT_EQ(capture_calls.size(), (size_t)KEY_CAPTURE_MAX + 1);
    // The bytes the capture left unread are dropped here.
    pressed.clear();
}

TEST_F(Keys, CapturedKeyIsRefusedOrClashes)
{
    // A lone printable key is refused.
    press_key("a");
    EXPECT_EQ(run("#bind x=say hi"), "#please press the key \"x\" : a \n#that is not a redefinable key.\n");
    EXPECT_EQ(bind_find("x"), nullptr);
    // With nothing queued, the capture gives up, and its last call was the one with the negative
    // timeout.
    EXPECT_EQ(run("#bind x=say hi"), "#please press the key \"x\" : #unable to get key. Giving up.\n");
    EXPECT_EQ(capture_calls.back(), -1);
    // A prefix of bound keys clashes with the first of them in name order, KP2. A sequence longer
    // than KP8's also clashes with KP8.
    press_key("\033O");  // a prefix of KP8 and the others
    EXPECT_EQ(run("#bind x=say hi"),
              "#please press the key \"x\" : esc O \n#key already bound as: KP2 ^[Or=s\n");
    press_key("\033Ox\033");  // longer than KP8
    EXPECT_NE(run("#bind x=say hi").find("#key already bound as: KP8 ^[Ox=n\n"), std::string::npos);
    EXPECT_EQ(bind_find("x"), nullptr);
}

TEST_F(Keys, RebindChangesOnlyTheKey)
{
    EXPECT_EQ(run("#rebind"), "#rebind: missing key.\n");
    EXPECT_EQ(run("#rebind nosuch"), "#no such key: \"nosuch\"\n");
    EXPECT_EQ(run("#rebind KP8 ^[[1\\;5A"), "#redefined key: KP8 ^[[1\\;5A=n\n");
    EXPECT_EQ(bind_lookup("\033[1;5A", 6), bind_find("KP8"));
    // Rebinding onto KP7's key is refused, but capturing KP8's own current key is accepted.
    EXPECT_EQ(run("#rebind KP8 ^[Ow"), "#key already bound as: KP7 ^[Ow=look\n");
    press_key("\033[1;5A");  // its own key again is no clash
    EXPECT_EQ(run("#rebind KP8"), "#please press the key \"KP8\" : esc [ 1 ; 5 A \n"
                                  "#redefined key: KP8 ^[[1\\;5A=n\n");
    EXPECT_EQ(run("#rebind KP8 ^a"), "#syntax error: \"#rebind KP8 ^a\"\n");
}

TEST_F(Keys, RebindallAsksOnlyForTerminalDependentKeys)
{
    // With nothing queued, #rebindall gives up at the first name it asks for, Del.
    std::string out = run("#rebindall");  // no key comes: it stops at the first
    EXPECT_EQ(out, "#please press the key \"Del\" : #unable to get key. Giving up.\n");

    // answer every question with a fresh key
    std::vector<std::string> asked;
    int n = 0;
    // One distinct key is queued per binding, ^[[0~ upward, which is more than #rebindall asks
    // for.
    for (KeyBinding *b = bind_list; b; b = b->next)
        press_key("\033[" + std::to_string(n++) + "~");
    out = run("#rebindall");
    for (size_t at = 0; (at = out.find("press the key \"", at)) != std::string::npos;) {
        // 15 is the length of 'press the key "', so each name is read from there up to its closing
        // quote.
        at += 15;
        asked.push_back(out.substr(at, out.find('"', at) - at));
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"Del", "Down", "KP2", "KP3", "KP4", "KP5", "KP6", "KP7", "KP8",
                                                "KP9", "Left", "M-BS", "M-Del", "M-Tab", "Right", "Up"}));
    pressed.clear();

    // #rebindALL asks for everything, in name order
    for (KeyBinding *b = bind_list; b; b = b->next)
        press_key("\033[" + std::to_string(n++) + "~");
    out = run("#rebindALL");
    EXPECT_NE(out.find("press the key \"BS\""), std::string::npos);
    EXPECT_NE(out.find("press the key \"C-a\""), std::string::npos);
    EXPECT_NE(out.find("press the key \"M-b\""), std::string::npos);
    EXPECT_EQ(bind_lookup("\033[38~", 5), bind_find("BS"));
}

TEST_F(Keys, RebindallStopsAtAClash)
{
    // Only the default keypad is installed here. KP2 accepts its own key, KP3's identical key
    // clashes with KP2 and stops the run, so KP4 is never asked and the third key stays unused.
    press_key("\033Or");  // KP2's own key is fine, then KP3 clashes with it
    press_key("\033Or");
    press_key("\033[9~");
    bind_clear();
    keys_install_default_keypad();
    std::string out = run("#rebindall");
    EXPECT_NE(out.find("#key already bound as: KP2 ^[Or=s\n"), std::string::npos);
    EXPECT_EQ(out.find("\"KP4\""), std::string::npos);
    pressed.clear();
}

TEST_F(Keys, KeyAndKeyeditRunBindingsAndFunctions)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    // #key runs KP7's command as if pressed, so "look" reaches the server after the tick.
    run("#key KP7");
    core_tick();
    EXPECT_EQ(server.wait_for(5), "look\n");
    EXPECT_EQ(run("#key nosuch"), "#no such key: \"nosuch\"\n");
    EXPECT_EQ(run("#key"), "");
    EXPECT_EQ(run("#keyedit &frobnicate"), "#no such editing function: \"&frobnicate\"\n");
    EXPECT_EQ(run("#keyedit"), "");
    EXPECT_EQ(run("#keyedit &suspend"), "#suspend is not supported.\n");

    // bound to a command, editing functions work on the line handed in
    run("#bind F6 ^[[17~=#keyedit &insert-string \\;)");
    Result r = key("\033[17~", "smile", 5);
    EXPECT_EQ(r.line, "smile;)");
    EXPECT_EQ(r.cursor, 7);
    // The braces keep both #keyedit instructions in one command. Together they work on the line
    // handed in and leave "get SWORD".
    run("#bind F7 ^[[18~={#keyedit &kill-to-eol;#keyedit &upcase-word}");
    r = key("\033[18~", "get sword now", 9);
    EXPECT_EQ(r.line, "get SWORD");
}

TEST_F(Keys, BindingThatPressesItselfStops)
{
    run("#option -keyecho");
    run("#bind F9 ^[[20~=#key F9");
    // A binding that runs itself is stopped with a stack overflow error, both from #key and
    // through key(). key() still reports the key as handled.
    EXPECT_EQ(run("#key F9"), "#error: stack overflow.\n");
    Result r = key("\033[20~", "x", 1);
    EXPECT_EQ(r.handled, 1);
    EXPECT_EQ(CoreHarness::take_output(), "#error: stack overflow.\n");
    // A binding may delete itself while running. It is gone once the key returns.
    run("#bind F10 ^[[21~=#bind F10=");  // deletes itself while running
    key("\033[21~", "", 0);
    EXPECT_EQ(bind_find("F10"), nullptr);
}

}  // namespace
