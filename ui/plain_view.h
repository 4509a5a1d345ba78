// A plain one-line command entry: typed text, a placeholder, a password
// mode and a raw-key queue, with the handlers the shell gives it. The full
// input line with key bindings takes its place.
#pragma once

#include <FL/Fl_Input.H>

#include <deque>
#include <functional>
#include <string>

class PlainInput : public Fl_Input {
public:
    PlainInput(int x, int y, int w, int h);

    int handle(int event) override;
    void draw() override;

    // Clears the text when the mode changes; characters are then masked.
    void set_password_mode(bool on);
    bool password_mode() const { return password_; }
    void set_placeholder(const std::string &text);
    const std::string &placeholder() const { return placeholder_; }
    // While on, key presses are queued as bytes instead of edited.
    void set_raw_key_mode(bool on);
    bool raw_key_mode() const { return raw_; }

    std::function<void(const std::string &)> enter_handler;
    // Whether the key being pressed is a main-menu shortcut; such keys are
    // left to the menu bar.
    std::function<bool()> menu_shortcut_test;
    std::deque<unsigned char> raw_keys;

private:
    bool password_ = false;
    bool raw_ = false;
    std::string placeholder_;
};
