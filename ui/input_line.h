// The one-line command entry below the output view: a text input in the
// client's look with a placeholder and a password mode, whose key presses
// reach the player's key bindings and the line-editing functions before
// ordinary text editing. It knows nothing of commands or bindings itself:
// the shell gives it its handlers.
#pragma once

#include <FL/Fl_Input.H>

#include <deque>
#include <functional>
#include <string>

// The input line's own box style: text 16 pixels in from the left and 12
// from the right, a flat fill and a divider along the top. It takes the
// toolkit's first free box type: numbers past the toolkit's own range are
// not valid box types.
constexpr Fl_Boxtype INPUT_LINE_BOX = FL_FREE_BOXTYPE;

// The key code of the current key event, with keys of the numeric keypad
// reported as keypad keys whatever the NumLock state (the toolkit turns
// them into cursor keys when NumLock is off).
int keypad_aware_event_key();

class InputLine : public Fl_Input {
public:
    InputLine(int x, int y, int w, int h);

    int handle(int event) override;
    void draw() override;

    // Clears the text when the mode changes; characters are then masked.
    void set_password_mode(bool on);
    bool password_mode() const { return password_; }
    // Shown at the right while the line is empty.
    void set_placeholder(const std::string &text);
    const std::string &placeholder() const { return placeholder_; }
    // While on, key presses are queued (as their terminal sequences, else
    // as their typed text) instead of edited.
    void set_raw_key_mode(bool on);
    bool raw_key_mode() const { return raw_; }

    // Colours from the current theme, text in the output font at one point
    // above the output size.
    void restyle(int output_font_size);

    // The terminal sequence of a key code and modifier state; "" when the
    // key has none (it is then ordinary typing).
    std::function<std::string(int key, int state)> key_translator;
    // Runs a key's sequence (bindings, editing functions, scrolling keys);
    // true when it took the key.
    std::function<bool(const std::string &sequence)> key_handler;
    // Enter: the line's text.
    std::function<void(const std::string &text)> enter_handler;
    // Ctrl+C with nothing selected in the line; true when something (the
    // output view's selection) was copied.
    std::function<bool()> copy_handler;
    // Whether the key being pressed is a main-menu shortcut; such keys are
    // left to the menu bar.
    std::function<bool()> menu_shortcut_test;

    std::deque<unsigned char> raw_keys;

private:
    int handle_key();
    int handle_paste();

    bool password_ = false;
    bool raw_ = false;
    std::string placeholder_;
};
