// The key capture window on a real X server with the shell's own keyboard
// translator: which keys it captures under which names, what it ignores,
// how Escape cancels; and the printable notation sequences are written in.
#include "ui/key_capture.h"

#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/window/keyboard.h"
#include "tests/ui/key_event.h"
#include "tests/ui/window_pixels.h"
#include "ui/theme.h"

namespace {

struct KeyCaptureTest : ::testing::Test {
    static void SetUpTestSuite()
    {
        // Both settings are process-wide and made once for the suite, before any capture window
        // exists, so every test sees the same theme and the shell's own key translator.
        init_look(0);
        set_key_translator(key_sequence);
    }
};

// Writes the fake key event into the toolkit's globals, then dispatches FL_KEYBOARD straight to
// the window, so no real keyboard input is involved; text defaults to empty and state to no
// modifiers.
void press(Fl_Window *window, int key, const std::string &text = "", int state = 0)
{
    set_key_event(key, text, state);
    Fl::handle(FL_KEYBOARD, window);
}

TEST_F(KeyCaptureTest, KeysGiveTheirNamesAndSequences)
{
    struct Case {
        int key, state;
        std::string text;
        std::string name, sequence;
    };
    // Each row gives the key, its modifier state, the text it typed, and the expected name and
    // sequence. Modifiers in sequences follow the xterm rule of 1 plus Shift 1, Alt 2 and Ctrl 4:
    // Ctrl+Shift+F5 gives 6, Alt+F12 gives 3, Shift+PgUp gives 2 and Ctrl+Home gives 5. Keys the
    // translator has no name for are called "key" plus their keysym, such as Space as key32.
    // Shift+Escape is captured like any other key.
    const Case cases[] = {
        {FL_F + 5, FL_CTRL | FL_SHIFT, "", "C-S-F5", "\033[15;6~"},
        {FL_F + 5, 0, "", "F5", "\033[15~"},
        {FL_F + 12, FL_ALT, "", "M-F12", "\033[24;3~"},
        {FL_KP + '8', 0, "8", "KP8", "\033Ox"},
        {FL_KP + '*', 0, "*", "KP*", "\033Oj"},
        {FL_KP_Enter, 0, "\r", "KPEnter", "\033OM"},
        {FL_BackSpace, 0, "\b", "BS", "\177"},
        {FL_Page_Down, 0, "", "PgDn", "\033[6~"},
        {FL_Page_Up, FL_SHIFT, "", "S-PgUp", "\033[5;2~"},
        {FL_Insert, 0, "", "Ins", "\033[2~"},
        {FL_Delete, 0, "", "Delete", "\033[3~"},
        {FL_Tab, 0, "\t", "Tab", "\t"},
        {FL_Home, FL_CTRL, "", "C-Home", "\033[1;5H"},
        {' ', 0, " ", "key32", " "},
        {'a', 0, "a", "a", "a"},
        {'a', FL_CTRL, "\001", "C-a", "\001"},
        {'x', FL_ALT, "", "M-x", "\033x"},
        {FL_Enter, 0, "\r", "key65293", "\r"},
        {FL_Escape, FL_SHIFT, "\033", "S-key65307", "\033"},
    };
    // A capture hides the window, so each case needs a fresh window.
    for (const Case &c : cases) {
        CaptureWindow window("Press the key you want to bind.");
        show_and_wait(&window);
        press(&window, c.key, c.text, c.state);
        EXPECT_TRUE(window.captured()) << c.name;
        EXPECT_FALSE(window.shown()) << c.name;
        EXPECT_EQ(window.key().name, c.name);
        EXPECT_EQ(window.key().sequence, c.sequence) << c.name;
    }
}

TEST_F(KeyCaptureTest, ModifiersAloneWaitAndEscapeCancels)
{
    CaptureWindow window("prompt");
    // The size and the "Press a key" label do not depend on the prompt text passed in.
    EXPECT_EQ(window.w(), 380);
    EXPECT_EQ(window.h(), 140);
    EXPECT_STREQ(window.label(), "Press a key");
    show_and_wait(&window);
    // Every modifier keysym, sent with Shift held, is ignored while the window waits for a real
    // key.
    for (int key : {FL_Shift_L, FL_Shift_R, FL_Control_L, FL_Control_R, FL_Alt_L, FL_Alt_R, FL_Meta_L})
        press(&window, key, "", FL_SHIFT);
    EXPECT_TRUE(window.shown());
    EXPECT_FALSE(window.captured());
    // Plain Escape closes the window without a capture, unlike Shift+Escape in the table above.
    press(&window, FL_Escape, "\033");
    EXPECT_FALSE(window.shown());
    EXPECT_FALSE(window.captured());
}

// Presses a key once the modal window is up.
struct Pending {
    int key;
    std::string text;
    // Counts polls, so the timer stops rescheduling itself if no capture window ever appears.
    int tries = 0;
};

// capture_key runs its own modal loop and does not return until the window closes, so the key has
// to come from a timeout running inside that loop. This callback polls every 0.02 s and gives up
// silently after 300 tries, about 6 s.
void press_when_shown(void *data)
{
    Pending *p = static_cast<Pending *>(data);
    CaptureWindow *window = capture_window_shown();
    if (!window) {
        if (++p->tries < 300)
            Fl::repeat_timeout(0.02, press_when_shown, data);
        return;
    }
    press(window, p->key, p->text);
}

TEST_F(KeyCaptureTest, CaptureKeyAnswersOnlyForACapturedKey)
{
    // The timer holds a pointer to this local until it fires and presses the key.
    Pending f5{FL_F + 5, ""};
    Fl::add_timeout(0.01, press_when_shown, &f5);
    CapturedKey key = capture_key("Press the key you want to bind.");
    EXPECT_EQ(key.name, "F5");
    EXPECT_EQ(key.sequence, "\033[15~");
    EXPECT_EQ(capture_window_shown(), nullptr);

    // A cancelled capture gives an empty name and an empty sequence.
    Pending escape{FL_Escape, "\033"};
    Fl::add_timeout(0.01, press_when_shown, &escape);
    key = capture_key("again");
    EXPECT_EQ(key.sequence, "");
    EXPECT_EQ(key.name, "");
}

// Control bytes become caret notation (ESC as ^[, DEL as ^?, NUL as ^@). Characters that mean
// something in the binding syntax get a backslash. Multibyte UTF-8 passes through unchanged.
TEST(PrintableSequence, ControlBytesAndSyntaxCharacters)
{
    struct Case {
        std::string bytes, printable;
    };
    const Case cases[] = {
        {"\033[15~", "^[[15~"},
        {"\t", "^I"},
        {"\177", "^?"},
        {std::string(1, '\0'), "^@"},
        {"\001", "^A"},
        {"a", "a"},
        {"\033[1;5A", "^[[1\\;5A"},  // ; would end the #bind command
        {"=", "\\="},
        {"^", "\\^"},                // else read as a control prefix
        {"\\", "\\\\"},
        {"{x}", "\\{x\\}"},
        {"\xC3\xA9", "\xC3\xA9"},    // a typed character stays as it is
    };
    for (const Case &c : cases)
        EXPECT_EQ(printable_sequence(c.bytes), c.printable);
}

}  // namespace
