// Keyboard translation as a table, then the key handler on a real input
// line in a real window with the command core running: editing functions
// done on the widget, bindings run by the core on a copy of the line (with
// the UTF-8 check), the output view's scrolling keys, and key presses
// delivered through the toolkit.
#include "app/window/keyboard.h"

#include "app/app.h"
#include "core/core.h"
#include "core/kinds/edit.h"
#include "core/kinds/keys.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core_harness.h"
#include "tests/ui/key_event.h"
#include "ui/encoding.h"
#include "ui/input_line.h"
#include "ui/theme.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int S = FL_SHIFT, A = FL_ALT, C = FL_CTRL;

TEST(KeySequence, TranslationTable)
{
    struct {
        int key;
        int state;
        const char *sequence;
    } cases[] = {
        {FL_Up, 0, "\033[A"},
        {FL_Down, 0, "\033[B"},
        {FL_Right, 0, "\033[C"},
        {FL_Left, 0, "\033[D"},
        {FL_Up, S, "\033[1;2A"},
        {FL_Left, A | C, "\033[1;7D"},
        {FL_Home, 0, "\033[H"},
        {FL_End, C, "\033[1;5F"},
        {FL_End, S, "\033[1;2F"},
        {FL_Insert, 0, "\033[2~"},
        {FL_Delete, 0, "\033[3~"},
        {FL_Delete, S | A | C, "\033[3;8~"},
        {FL_Page_Up, 0, "\033[5~"},
        {FL_Page_Up, S, "\033[5;2~"},
        {FL_Page_Down, C, "\033[6;5~"},
        {FL_F + 1, 0, "\033OP"},
        {FL_F + 4, 0, "\033OS"},
        {FL_F + 1, S, "\033[1;2P"},
        {FL_F + 3, C, "\033[1;5R"},
        {FL_F + 5, 0, "\033[15~"},
        {FL_F + 5, A, "\033[15;3~"},
        {FL_F + 6, 0, "\033[17~"},
        {FL_F + 10, 0, "\033[21~"},
        {FL_F + 11, 0, "\033[23~"},
        {FL_F + 12, S, "\033[24;2~"},
        {FL_F + 13, 0, ""},
        {FL_BackSpace, 0, "\177"},
        {FL_BackSpace, S | C, "\177"},
        {FL_BackSpace, A, "\033\177"},
        {FL_Tab, 0, "\t"},
        {FL_Tab, C, "\t"},
        {FL_Tab, S, "\033[Z"},
        {0xfe20, S, "\033[Z"},
        {FL_Tab, A | S, "\033\t"},
        {FL_Escape, 0, "\033"},
        {FL_Escape, S | A | C, "\033"},
        {FL_KP + '7', 0, "\033Ow"},
        {FL_KP + '7', S, "\033Ow"},
        {FL_KP + '0', C | A, "\033Op"},
        {FL_KP + '9', 0, "\033Oy"},
        {FL_KP + '*', 0, "\033Oj"},
        {FL_KP + '+', 0, "\033Ok"},
        {FL_KP + '-', 0, "\033Om"},
        {FL_KP + '.', 0, "\033On"},
        {FL_KP + '/', A, "\033Oo"},
        {FL_KP_Enter, 0, ""},
        {FL_KP + ',', 0, ""},
        {FL_KP + '=', 0, ""},
        {'a', A, "\033a"},
        {'a', A | S, "\033a"},
        {'1', A, "\0331"},
        {'~', A, "\033~"},
        {' ', A, ""},
        {0xe9, A, ""},
        {'b', C, "\002"},
        {'b', C | S, "\002"},
        {'w', C, "\027"},
        {'k', C, "\013"},
        {'a', C, ""},
        {'c', C, ""},
        {'v', C, ""},
        {'x', C, ""},
        {'y', C, ""},
        {'z', C, ""},
        {'1', C, ""},
        {'b', C | A, ""},
        {'a', 0, ""},
        {'a', S, ""},
        {FL_Enter, 0, ""},
        {FL_Print, 0, ""},
        {FL_Shift_L, S, ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(key_sequence(c.key, c.state), c.sequence) << std::hex << c.key << " state " << c.state;
    EXPECT_EQ(key_sequence('a', FL_META), "");  // the Windows key does not count
    EXPECT_EQ(key_sequence(FL_Up, FL_META), "\033[A");
}

TEST(KeySequence, CsiForm)
{
    EXPECT_EQ(csi_sequence("", 'A', 1), "\033[A");
    EXPECT_EQ(csi_sequence("", 'A', 2), "\033[1;2A");
    EXPECT_EQ(csi_sequence("15", '~', 1), "\033[15~");
    EXPECT_EQ(csi_sequence("15", '~', 8), "\033[15;8~");
}

// A real line in a real window, joined to a running core.
struct KeyboardTest : ::testing::Test {
    static Fl_Double_Window *window;
    static InputLine *line;

    std::vector<std::string> hooks, entered;

    static void SetUpTestSuite()
    {
        Fl::lock();
        init_look(0);
        // away from the shell's own test window, so real key presses land here
        window = new Fl_Double_Window(700, 600, 500, 80, "keyboard test");
        line = new InputLine(0, 10, 500, 46);
        window->end();
        window->show();
        for (int i = 0; i < 300 && !window->visible(); i++)
            Fl::wait(0.01);
    }
    static void TearDownTestSuite()
    {
        Fl::e_original_keysym = 0;
        set_keyboard_targets(KeyboardTargets());
        delete window;
        window = nullptr;
        line = nullptr;
    }

    void SetUp() override
    {
        CoreHarness::reset();
        bind_clear();
        bind_defaults();
        edit_reset();
        prefix_text[0] = 0;
        app.encoding = ENCODING_UTF8;
        KeyboardTargets t;
        t.page_up = [this] { hooks.push_back("page_up"); };
        t.page_down = [this] { hooks.push_back("page_down"); };
        t.follow = [this] { hooks.push_back("follow"); };
        t.escape = [this] { hooks.push_back("escape"); };
        connect_input_line(line, t);
        line->enter_handler = [this](const std::string &text) {
            entered.push_back(text);
            line->value("");
        };
        line->set_raw_key_mode(false);
        line->value("");
        line->take_focus();
        CoreHarness::take_output();
    }
    void TearDown() override
    {
        app.encoding = ENCODING_UTF8;
        bind_clear();
        bind_defaults();
        edit_reset();
    }

    static void set(const std::string &text, int position, int mark = -1)
    {
        line->value(text.c_str(), static_cast<int>(text.size()));
        line->position(position, mark < 0 ? position : mark);
    }
    static std::string text() { return std::string(line->value(), static_cast<size_t>(line->size())); }
    static int handle(const std::string &sequence) { return handle_key_sequence(sequence); }

    // A key press delivered to the window as the toolkit would.
    static int press(int key, const std::string &typed = "", int state = 0)
    {
        set_key_event(key, typed, state);
        return Fl::handle(FL_KEYBOARD, window);
    }
};

Fl_Double_Window *KeyboardTest::window = nullptr;
InputLine *KeyboardTest::line = nullptr;

TEST_F(KeyboardTest, CharacterMotionsStepOverWholeCharacters)
{
    set("caf\xC3\xA9!", 6);
    struct {
        const char *sequence;
        int position;
    } steps[] = {
        {"\033[D", 5}, {"\033[D", 3}, {"\002", 2}, {"\033[C", 3}, {"\006", 5}, {"\033[C", 6},
        {"\033[C", 6},
    };
    for (auto &s : steps) {
        EXPECT_TRUE(handle(s.sequence));
        EXPECT_EQ(line->position(), s.position) << sequence_to_text(s.sequence, (int)strlen(s.sequence));
        EXPECT_EQ(line->mark(), s.position);
    }
    set("ab", 0);
    handle("\033[D");
    EXPECT_EQ(line->position(), 0);
    set("abc", 1, 3);  // a selection goes away with the motion
    handle("\033[C");
    EXPECT_EQ(line->position(), 2);
    EXPECT_EQ(line->mark(), 2);
}

TEST_F(KeyboardTest, CharacterDeletionsTakeWholeCharactersOrTheSelection)
{
    struct {
        const char *sequence;
        const char *before;
        int position, mark;
        const char *after;
        int moved;
    } cases[] = {
        {"\177", "caf\xC3\xA9!", 5, -1, "caf!", 3},
        {"\177", "caf\xC3\xA9!", 0, -1, "caf\xC3\xA9!", 0},
        {"\b", "abc", 3, -1, "ab", 2},
        {"\177", "abcdef", 1, 4, "aef", 1},
        {"\004", "\xE2\x82\xAC" "5", 0, -1, "5", 0},
        {"\004", "ab", 2, -1, "ab", 2},
        {"\004", "abcdef", 4, 1, "aef", 1},
    };
    for (auto &c : cases) {
        set(c.before, c.position, c.mark);
        EXPECT_TRUE(handle(c.sequence));
        EXPECT_EQ(text(), c.after) << c.before;
        EXPECT_EQ(line->position(), c.moved) << c.before;
    }
    EXPECT_EQ(CoreHarness::take_output(), "");  // the core did none of it
}

TEST_F(KeyboardTest, EnterLineBindingSubmitsLikeEnter)
{
    set("look", 2);
    EXPECT_TRUE(handle("\r"));
    EXPECT_TRUE(handle("\n"));
    EXPECT_EQ(entered, (std::vector<std::string>{"look", ""}));
}

TEST_F(KeyboardTest, OtherEditingFunctionsRunInTheCore)
{
    core_enter_line("north");
    core_enter_line("caf\xC3\xA9 au lait");
    CoreHarness::take_output();
    EXPECT_TRUE(handle("\033[A"));
    EXPECT_EQ(text(), "caf\xC3\xA9 au lait");
    EXPECT_EQ(line->position(), line->size());
    handle("\033OA");  // the other cursor-key mode reaches the same binding
    EXPECT_EQ(text(), "north");
    handle("\033[B");
    handle("\001");  // C-a
    EXPECT_EQ(line->position(), 0);
    handle("\033f");  // M-f: the end of "caf", which ends before the é
    EXPECT_EQ(line->position(), 3);
    handle("\033u");
    EXPECT_EQ(text(), "CAF\xC3\xA9 au lait");
    handle("\013");  // C-k
    EXPECT_EQ(text(), "CAF");
}

TEST_F(KeyboardTest, EditThatWouldSplitACharacterIsRefused)
{
    set("caf\xC3\xA9", 5);
    EXPECT_TRUE(handle("\024"));  // C-t swaps the two bytes before the cursor
    EXPECT_EQ(text(), "caf\xC3\xA9");
    EXPECT_EQ(line->position(), 5);
    set("bonjour", 7);
    handle("\024");
    EXPECT_EQ(text(), "bonjoru");
}

TEST_F(KeyboardTest, CursorInsideACharacterMovesToItsStart)
{
    core_run_command("#bind F5 ^[[15~=#keyedit &prev-char");  // one byte, in the core
    set("caf\xC3\xA9", 5);
    EXPECT_TRUE(handle("\033[15~"));
    EXPECT_EQ(text(), "caf\xC3\xA9");
    EXPECT_EQ(line->position(), 3);
}

TEST_F(KeyboardTest, Latin1SessionConvertsTheLineAndCountsBytes)
{
    app.encoding = ENCODING_LATIN1;
    core_run_command("#bind F5 ^[[15~=#keyedit &prev-char");
    set("\xE2\x82\xAC caf\xC3\xA9", 9);  // euro sign, space, café (cursor at the end)
    EXPECT_TRUE(handle("\033[15~"));
    // the euro sign has no Latin-1 form; é is one byte in the core
    EXPECT_EQ(text(), "? caf\xC3\xA9");
    EXPECT_EQ(line->position(), 5);
}

TEST_F(KeyboardTest, CommandBindingsRunAndCanFillTheLine)
{
    core_run_command("#bind F2 ^[OQ=#bind KP8");
    set("typed", 5);
    EXPECT_TRUE(handle("\033OQ"));
    EXPECT_EQ(text(), "#bind KP8 ^[Ox=n");
    EXPECT_EQ(line->position(), line->size());
    EXPECT_TRUE(handle("\033Ox"));  // KP8 without a connection: only reported
    EXPECT_EQ(text(), "#bind KP8 ^[Ox=n");
    EXPECT_NE(CoreHarness::take_output().find("n\033[0m\n"), std::string::npos);
}

TEST_F(KeyboardTest, UnboundKeysScrollTheView)
{
    struct {
        const char *sequence;
        const char *hook;
    } cases[] = {
        {"\033[5~", "page_up"},    {"\033[5;2~", "page_up"},   {"\033[1;2A", "page_up"},
        {"\033[6~", "page_down"},  {"\033[6;2~", "page_down"}, {"\033[1;2B", "page_down"},
        {"\033[1;5F", "follow"},   {"\033[1;2F", "follow"},    {"\033", "escape"},
    };
    for (auto &c : cases) {
        hooks.clear();
        EXPECT_TRUE(handle(c.sequence)) << c.hook;
        EXPECT_EQ(hooks, std::vector<std::string>{c.hook});
    }
    hooks.clear();
    EXPECT_FALSE(handle("\033[1;5A"));
    EXPECT_FALSE(handle("\033[15~"));
    EXPECT_FALSE(handle(""));
    EXPECT_TRUE(hooks.empty());
    // a binding wins over the built-in key
    core_run_command("#bind S-Up ^[[1\\;2A=&prev-line");
    EXPECT_TRUE(handle("\033[1;2A"));
    EXPECT_TRUE(hooks.empty());
}

TEST_F(KeyboardTest, KeyPressesThroughTheToolkit)
{
    core_enter_line("look");
    CoreHarness::take_output();
    press(FL_Up);
    EXPECT_EQ(text(), "look");
    press('b', "\002", FL_CTRL);  // C-b
    EXPECT_EQ(line->position(), 3);
    press('x', "x");
    EXPECT_EQ(text(), "looxk");
    press(FL_Up, "", FL_SHIFT);
    EXPECT_EQ(hooks, std::vector<std::string>{"page_up"});
    press('a', "\001", FL_CTRL);  // left to the line: select all
    EXPECT_EQ(line->position() + line->mark(), line->size());
    line->position(line->size());
    press(FL_Tab, "\t");  // no candidate: nothing changes, the focus stays
    EXPECT_EQ(Fl::focus(), line);
    press(FL_Enter, "\r");
    EXPECT_EQ(entered, std::vector<std::string>{"looxk"});
}

// Every key of the default bindings, and the toolkit's own control keys,
// through the toolkit: each has one meaning, the binding's or the line's,
// never both (a doubled deletion, a control character typed into the line
// after the binding ran, a select-all after a cursor move would show).
TEST_F(KeyboardTest, EachKeyHasOneMeaning)
{
    struct {
        const char *name;
        int key;
        int state;
        const char *typed;
        const char *after;
        int position, mark;  // mark -1: same as position
        const char *unbind;  // a default binding removed first
    } cases[] = {
        // default bindings, from "abc def" with the cursor after "abc"
        {"BackSpace", FL_BackSpace, 0, "\b", "ab def", 2, -1},
        {"Ctrl+H", 'h', C, "\b", "ab def", 2, -1},
        {"Tab", FL_Tab, 0, "\t", "abc def", 3, -1},
        {"Ctrl+I", 'i', C, "\t", "abc def", 3, -1},
        {"Ctrl+B", 'b', C, "\002", "abc def", 2, -1},
        {"Ctrl+D", 'd', C, "\004", "abcdef", 3, -1},
        {"Ctrl+E", 'e', C, "\005", "abc def", 7, -1},
        {"Ctrl+F", 'f', C, "\006", "abc def", 4, -1},
        {"Ctrl+K", 'k', C, "\013", "abc", 3, -1},
        {"Ctrl+L", 'l', C, "\014", "abc def", 3, -1},
        {"Ctrl+N", 'n', C, "\016", "abc def", 3, -1},
        {"Ctrl+P", 'p', C, "\020", "abc def", 3, -1},
        {"Ctrl+T", 't', C, "\024", "ab cdef", 4, -1},
        {"Ctrl+W", 'w', C, "\027", "", 0, -1},
        {"Alt+Tab", FL_Tab, A, "\t", "abc def", 7, -1},
        {"Alt+B", 'b', A, "b", "abc def", 0, -1},
        {"Alt+D", 'd', A, "d", "abc", 3, -1},
        {"Alt+F", 'f', A, "f", "abc def", 7, -1},
        {"Alt+K", 'k', A, "k", "abc def", 3, -1},
        {"Alt+T", 't', A, "t", "abc def", 3, -1},
        {"Alt+U", 'u', A, "u", "ABC def", 3, -1},
        {"Alt+L", 'l', A, "l", "abc def", 3, -1},
        {"Alt+BackSpace", FL_BackSpace, A, "", " def", 0, -1},
        {"Left", FL_Left, 0, "", "abc def", 2, -1},
        {"Right", FL_Right, 0, "", "abc def", 4, -1},
        {"Up", FL_Up, 0, "", "abc def", 3, -1},
        {"Down", FL_Down, 0, "", "abc def", 3, -1},
        // unbound control letters type nothing into the line
        {"Ctrl+U", 'u', C, "\025", "abc def", 3, -1},
        {"Ctrl+J unbound", 'j', C, "\n", "abc def", 3, -1, "LF"},
        {"Ctrl+M unbound", 'm', C, "\r", "abc def", 3, -1, "Ret"},
        {"Ctrl+I unbound", 'i', C, "\t", "abc def", 3, -1, "Tab"},
        {"Ctrl+H unbound", 'h', C, "\b", "abc def", 3, -1, "BS"},
        // the line's own editing, untouched by any binding
        {"Ctrl+A", 'a', C, "\001", "abc def", 0, 7},
        {"Ctrl+X", 'x', C, "\030", "abc def", 3, -1},
        {"Ctrl+Y", 'y', C, "\031", "abc def", 3, -1},
        {"Home", FL_Home, 0, "", "abc def", 0, -1},
        {"End", FL_End, 0, "", "abc def", 7, -1},
        {"Delete", FL_Delete, 0, "", "abcdef", 3, -1},
    };
    for (auto &c : cases) {
        if (c.unbind)
            core_run_command(("#bind " + std::string(c.unbind) + "=").c_str());
        set("abc def", 3);
        press(c.key, c.typed, c.state);
        EXPECT_EQ(text(), c.after) << c.name;
        EXPECT_EQ(line->position(), c.position) << c.name;
        EXPECT_EQ(line->mark(), c.mark < 0 ? c.position : c.mark) << c.name;
        bind_clear();
        bind_defaults();
        edit_reset();
    }
    EXPECT_TRUE(entered.empty());

    // Ctrl+Z and Ctrl+X are the line's undo and cut: a typed letter comes
    // off again, a selection is cut.
    set("abc", 3);
    press('q', "q");
    press('z', "\032", C);
    EXPECT_EQ(text(), "abc");
    set("abc def", 1, 3);
    press('x', "\030", C);
    EXPECT_EQ(text(), "a def");
    // Ctrl+M and Ctrl+J enter the line through their default bindings.
    set("north", 2);
    press('m', "\r", C);
    press('j', "\n", C);
    EXPECT_EQ(entered, (std::vector<std::string>{"north", ""}));
}

// Two definitions pasted at once become two definitions, now and after
// they are saved and read back, instead of one holding a line break.
TEST_F(KeyboardTest, PastedDefinitionsAreEnteredOneByOne)
{
    line->enter_handler = [](const std::string &text) {
        line->value("");
        core_enter_line(text.c_str());
    };
    const char pasted[] = "#alias zz=look\n#alias yy=score\n";
    Fl::copy(pasted, static_cast<int>(sizeof pasted - 1), 1);
    Fl::paste(*line, 1);
    for (int i = 0; i < 20; i++)
        Fl::wait(0.01);
    CoreHarness::take_output();
    core_run_command("#alias");
    std::string listed = CoreHarness::take_output();
    EXPECT_NE(listed.find("#alias zz@*=look\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("#alias yy@*=score\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("^J"), std::string::npos) << listed;
    core_run_command("#alias zz=");
    core_run_command("#alias yy=");
    CoreHarness::take_output();
}

TEST_F(KeyboardTest, RawKeyModeQueuesTranslatedSequences)
{
    line->set_raw_key_mode(true);
    press(FL_F + 5);
    press('a', "a");
    press('b', "\002", FL_CTRL);
    std::string queued(line->raw_keys.begin(), line->raw_keys.end());
    EXPECT_EQ(queued, "\033[15~a\002");
    line->set_raw_key_mode(false);
}

// Real key presses from the X server (through its test extension, with
// xdotool): what the toolkit reports for them must give the table's
// sequences, the keypad's too while NumLock is off.
TEST_F(KeyboardTest, RealKeyEventsGiveTheTablesSequences)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    line->set_raw_key_mode(true);
    window->show();
    line->take_focus();
    Fl::flush();
    std::string command = "xdotool mousemove " + std::to_string(window->x() + 100) + " " +
                          std::to_string(window->y() + 30) +
                          " key --delay 15 Up shift+Tab alt+a ctrl+shift+b F5 KP_Home shift+F1 "
                          "ctrl+KP_Up KP_Multiply a";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string expected = "\033[A" "\033[Z" "\033a" "\002" "\033[15~" "\033Ow" "\033[1;2P"
                                 "\033Ox" "\033Oj" "a";
    auto start = std::chrono::steady_clock::now();
    while (line->raw_keys.size() < expected.size() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        Fl::wait(0.02);
    std::string queued(line->raw_keys.begin(), line->raw_keys.end());
    line->set_raw_key_mode(false);
    EXPECT_EQ(queued, expected);
}

}  // namespace
