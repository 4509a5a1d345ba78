// The input line in a real window under Xvfb: its look (box, focus bar,
// placeholder, password hint), password and raw-key modes, and the order in
// which a key press meets the handlers the shell gives it.
#include "ui/input_line.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/key_event.h"
#include "tests/ui/window_pixels.h"
#include "ui/theme.h"

namespace {

const int kLineY = 30;
const int kLineW = 600;
const int kLineH = 46;

struct InputLineTest : ::testing::Test {
    static Fl_Double_Window *window;
    static InputLine *line;
    static Fl_Button *other;

    static void SetUpTestSuite()
    {
        init_look(0);
        window = new Fl_Double_Window(kLineW, 120, "input line test");
        other = new Fl_Button(10, 90, 80, 24, "other");
        line = new InputLine(0, kLineY, kLineW, kLineH);
        window->end();
        show_and_wait(window);
    }
    static void TearDownTestSuite()
    {
        Fl::e_original_keysym = 0;
        delete window;
        window = nullptr;
    }

    std::vector<std::string> handled, entered;
    int copies = 0;
    bool copy_result = false;
    bool menu_wants_it = false;
    bool handler_result = true;

    void SetUp() override
    {
        line->set_password_mode(false);
        line->set_raw_key_mode(false);
        line->set_placeholder("");
        line->value("");
        // A stand-in translator: a few keys with sequences, everything else
        // ordinary typing.
        line->key_translator = [](int key, int state) -> std::string {
            if (key == FL_Up)
                return state & FL_SHIFT ? "\033[1;2A" : "\033[A";
            if (key == FL_Tab)
                return "\t";
            if (key == FL_Escape)
                return "\033";
            if (key == 'b' && (state & FL_CTRL))
                return "\002";
            return "";
        };
        line->key_handler = [this](const std::string &s) {
            handled.push_back(s);
            return handler_result;
        };
        line->enter_handler = [this](const std::string &text) { entered.push_back(text); };
        line->copy_handler = [this] {
            copies++;
            return copy_result;
        };
        line->menu_shortcut_test = [this] { return menu_wants_it; };
        line->take_focus();
        settle();
    }

    // One key press as the toolkit delivers it to the window.
    static int press(int key, const std::string &text = "", int state = 0)
    {
        set_key_event(key, text, state);
        return Fl::handle(FL_KEYBOARD, window);
    }

    // The same, but only the line's own answer: whether it took the key.
    static int line_takes(int key, const std::string &text = "", int state = 0)
    {
        set_key_event(key, text, state);
        return line->handle(FL_KEYBOARD);
    }

    // Pixels in a part of the line that differ from its background.
    static int marked_pixels(int x, int w)
    {
        uint32_t bg = theme_colour(THEME_TEXT_BG);
        int n = 0;
        for (uint32_t p : window_pixels(window, x, kLineY + 4, w, kLineH - 8))
            n += p != bg;
        return n;
    }
};

Fl_Double_Window *InputLineTest::window = nullptr;
InputLine *InputLineTest::line = nullptr;
Fl_Button *InputLineTest::other = nullptr;

TEST_F(InputLineTest, LookOfBoxAndFocusBar)
{
    EXPECT_EQ(line->box(), INPUT_LINE_BOX);
    EXPECT_EQ(Fl::box_dx(line->box()), 16);
    EXPECT_EQ(Fl::box_dw(line->box()), 28);
    EXPECT_EQ(line->textfont(), FONT_SLOT_OUTPUT);
    EXPECT_EQ(line->textsize(), FONT_SIZE_OUTPUT + 1);
    EXPECT_EQ(line->maximum_size(), 4000);
    EXPECT_EQ(window_pixel(window, 300, kLineY), theme_colour(THEME_BORDER));
    EXPECT_EQ(window_pixel(window, 300, kLineY + 20), theme_colour(THEME_TEXT_BG));
    EXPECT_EQ(window_pixel(window, 1, kLineY + 20), theme_colour(THEME_ACCENT));
    other->take_focus();
    settle();
    EXPECT_EQ(window_pixel(window, 1, kLineY + 20), theme_colour(THEME_BORDER));
    line->take_focus();
    settle();
    EXPECT_EQ(window_pixel(window, 1, kLineY + 20), theme_colour(THEME_ACCENT));
    line->restyle(20);
    EXPECT_EQ(line->textsize(), 21);
    line->restyle(FONT_SIZE_OUTPUT);
}

TEST_F(InputLineTest, PlaceholderShowsAtTheRightUntilSomethingIsTyped)
{
    line->set_placeholder("Ctrl+K to connect");
    EXPECT_GT(marked_pixels(kLineW - 160, 140), 0);
    EXPECT_EQ(marked_pixels(kLineW - 13, 13), 0);  // it ends 14 pixels before the edge
    EXPECT_EQ(marked_pixels(20, 200), 0);
    press('x', "x");
    EXPECT_STREQ(line->value(), "x");
    EXPECT_EQ(marked_pixels(kLineW - 160, 140), 0);
    press(FL_BackSpace, "\b");
    EXPECT_STREQ(line->value(), "");
    EXPECT_GT(marked_pixels(kLineW - 160, 140), 0);
    line->set_placeholder("");
    EXPECT_EQ(marked_pixels(kLineW - 160, 140), 0);
}

TEST_F(InputLineTest, PasswordModeMasksClearsAndHints)
{
    line->set_placeholder("Ctrl+K to connect");
    line->value("typed");
    line->set_password_mode(true);
    EXPECT_TRUE(line->password_mode());
    EXPECT_STREQ(line->value(), "");
    EXPECT_EQ(line->input_type(), FL_SECRET_INPUT);
    EXPECT_GT(marked_pixels(18, 80), 0);  // "Password" at the left
    EXPECT_EQ(marked_pixels(4, 13), 0);
    EXPECT_EQ(marked_pixels(kLineW - 160, 140), 0);  // no placeholder meanwhile
    press('s', "s");
    EXPECT_STREQ(line->value(), "s");
    line->set_password_mode(true);  // no change, nothing cleared
    EXPECT_STREQ(line->value(), "s");
    line->set_password_mode(false);
    EXPECT_STREQ(line->value(), "");
    EXPECT_EQ(line->input_type(), FL_NORMAL_INPUT);
}

TEST_F(InputLineTest, EnterHandsOverTheText)
{
    line->value("look north");
    EXPECT_EQ(press(FL_Enter, "\r"), 1);
    EXPECT_EQ(press(FL_KP_Enter, "\r"), 1);
    EXPECT_EQ(entered, (std::vector<std::string>{"look north", "look north"}));
    EXPECT_TRUE(handled.empty());
}

TEST_F(InputLineTest, SequencesGoToTheKeyHandlerFirst)
{
    line->value("abc");
    line->position(3);
    EXPECT_EQ(press(FL_Up), 1);
    EXPECT_EQ(press('b', "\002", FL_CTRL), 1);
    EXPECT_EQ(handled, (std::vector<std::string>{"\033[A", "\002"}));
    EXPECT_STREQ(line->value(), "abc");
    // keys without a sequence are typing and never reach the handler
    press('d', "d");
    EXPECT_STREQ(line->value(), "abcd");
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(InputLineTest, UnhandledKeysEditNormallyButTabAndEscapeStay)
{
    handler_result = false;
    line->value("abc");
    line->position(3);
    press(FL_Left);  // no sequence here: the line's own cursor movement
    EXPECT_EQ(line->position(), 2);
    EXPECT_EQ(press(FL_Tab, "\t"), 1);
    EXPECT_EQ(press(FL_Escape, "\033"), 1);
    EXPECT_EQ(Fl::focus(), line);
    EXPECT_TRUE(window->shown());
    EXPECT_STREQ(line->value(), "abc");
    EXPECT_EQ(handled, (std::vector<std::string>{"\t", "\033"}));
}

TEST_F(InputLineTest, MenuShortcutsAreLeftToTheMenu)
{
    menu_wants_it = true;
    line->value("abc");
    EXPECT_EQ(line_takes(FL_Up), 0);
    EXPECT_EQ(line_takes(FL_Enter, "\r"), 0);
    EXPECT_EQ(line_takes('x', "x"), 0);
    EXPECT_STREQ(line->value(), "abc");
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(entered.empty());
}

TEST_F(InputLineTest, CopyAsksTheShellOnlyWithoutASelection)
{
    line->value("abc");
    line->position(1);
    copy_result = true;
    EXPECT_EQ(press('c', "\003", FL_CTRL), 1);
    EXPECT_EQ(copies, 1);
    line->position(0, 2);  // the line's own selection is its own to copy
    press('c', "\003", FL_CTRL);
    EXPECT_EQ(copies, 1);
    copy_result = false;
    line->position(1);
    press('c', "\003", FL_CTRL);
    EXPECT_EQ(copies, 2);
    EXPECT_STREQ(line->value(), "abc");
}

TEST_F(InputLineTest, RawKeyModeQueuesBytesAndEditsNothing)
{
    line->value("keep");
    line->set_raw_key_mode(true);
    EXPECT_TRUE(line->raw_key_mode());
    menu_wants_it = true;  // not even shortcuts escape the capture
    EXPECT_EQ(press(FL_Up), 1);
    EXPECT_EQ(press('e', "\xC3\xA9"), 1);
    EXPECT_EQ(press(FL_Enter, "\r"), 1);
    EXPECT_EQ(press(FL_Shift_L), 1);  // a modifier alone adds nothing
    std::string queued(line->raw_keys.begin(), line->raw_keys.end());
    EXPECT_EQ(queued, "\033[A\xC3\xA9\r");
    EXPECT_STREQ(line->value(), "keep");
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(entered.empty());
    line->set_raw_key_mode(false);
    EXPECT_TRUE(line->raw_keys.empty());
}

// Pasted text goes through the clipboard for real: a paste with line breaks
// is entered line by line as if typed, and what follows the last break
// stays in the line.
TEST_F(InputLineTest, PastedLinesAreEnteredOneByOne)
{
    struct {
        const char *before;
        int position, mark;
        const char *pasted;
        std::vector<std::string> entered;
        const char *after;
    } cases[] = {
        {"", 0, 0, "#alias zz=look\n#alias yy=score", {"#alias zz=look"}, "#alias yy=score"},
        {"", 0, 0, "#alias zz=look\n#alias yy=score\n", {"#alias zz=look", "#alias yy=score"}, ""},
        {"", 0, 0, "one\r\ntwo\rthree\n\nfour", {"one", "two", "three", ""}, "four"},
        // typed at the cursor: Enter takes the whole line, text after the
        // cursor included
        {"say !", 4, 4, "hi\nlook", {"say hi!"}, "look"},
        {"say XX there", 4, 6, "hello\n", {"say hello there"}, ""},
        {"say XX", 4, 6, "\nlook", {"say "}, "look"},
        {"kept", 4, 4, "no break", {}, "keptno break"},
    };
    // The shell's enter handler empties the line, as Enter does.
    line->enter_handler = [this](const std::string &text) {
        entered.push_back(text);
        line->value("");
    };
    for (auto &c : cases) {
        entered.clear();
        line->value(c.before);
        line->position(c.position, c.mark);
        Fl::copy(c.pasted, static_cast<int>(strlen(c.pasted)), 1);
        Fl::paste(*line, 1);
        settle();
        EXPECT_EQ(entered, c.entered) << c.pasted;
        EXPECT_STREQ(line->value(), c.after) << c.pasted;
        EXPECT_EQ(line->position(), line->size()) << c.pasted;
    }

    // While the core waits for a key, a paste changes nothing.
    entered.clear();
    line->value("keep");
    line->set_raw_key_mode(true);
    Fl::copy("look\nnorth", 10, 1);
    Fl::paste(*line, 1);
    settle();
    line->set_raw_key_mode(false);
    EXPECT_STREQ(line->value(), "keep");
    EXPECT_TRUE(entered.empty());
}

TEST_F(InputLineTest, KeypadKeysStayKeypadKeysWithNumLockOff)
{
    std::vector<int> seen;
    line->key_translator = [&seen](int key, int) {
        seen.push_back(key);
        return std::string();
    };
    // with NumLock off the toolkit reports keypad 7 as Home
    Fl::e_keysym = FL_Home;
    Fl::e_original_keysym = FL_KP + '7';
    Fl::e_state = 0;
    Fl::e_text = const_cast<char *>("");
    Fl::e_length = 0;
    line->handle(FL_KEYBOARD);
    press(FL_Home);
    press('7', "7");
    Fl::e_original_keysym = 0;
    EXPECT_EQ(seen, (std::vector<int>{FL_KP + '7', FL_Home, '7'}));
}

TEST_F(InputLineTest, WithoutHandlersItIsAPlainInput)
{
    line->key_translator = nullptr;
    line->key_handler = nullptr;
    line->enter_handler = nullptr;
    line->copy_handler = nullptr;
    line->menu_shortcut_test = nullptr;
    press('a', "a");
    EXPECT_EQ(press(FL_Enter, "\r"), 1);
    EXPECT_EQ(press(FL_Tab, "\t"), 1);
    EXPECT_STREQ(line->value(), "a");
}

}  // namespace
