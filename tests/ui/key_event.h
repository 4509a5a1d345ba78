// Key presses as the toolkit reports them, for GUI tests.
#pragma once

#include <FL/Fl.H>

#include <string>

// Sets the toolkit's current event to a press of `key` that typed `text`
// with modifier `state`; the text stays valid until the next call.
inline void set_key_event(int key, const std::string &text = "", int state = 0) {
    static std::string held;
    held = text;
    Fl::e_keysym = key;
    Fl::e_original_keysym = key;
    Fl::e_state = state;
    Fl::e_text = &held[0];
    Fl::e_length = static_cast<int>(held.size());
}
