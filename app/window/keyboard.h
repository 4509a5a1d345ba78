// Key presses as the byte sequences an xterm-like terminal would send, which
// is how the command core knows keys, and the input line's key handler that
// runs them: the player's bindings, the editing functions and the output
// view's scrolling keys.
#pragma once

#include <functional>
#include <string>

class InputLine;

// ESC "[" p f without modifiers (m = 1); else ESC "[" p-or-"1" ";" m f.
std::string csi_sequence(const std::string &p, char f, int m);

// The sequence of a key code and modifier state (the toolkit's codes: for
// character keys the unshifted character, lower case for letters); "" for a
// key with no terminal meaning here.
std::string key_sequence(int key, int state);

// What the key handler acts on besides the core. The scrolling hooks are
// the output view's; `escape` hides a shown find bar (clearing the view's
// selection, laying the window out again and focusing the line), and in
// any case clears the view's selection and follows the newest output.
struct KeyboardTargets {
    InputLine *input = nullptr;
    std::function<void()> page_up;
    std::function<void()> page_down;
    std::function<void()> follow;
    std::function<void()> escape;
};

void set_keyboard_targets(const KeyboardTargets &targets);

// The input line's key handler: true when the sequence was used.
bool handle_key_sequence(const std::string &sequence);

// Gives the line its translator (key_sequence) and key handler
// (handle_key_sequence) and makes it the target together with the hooks.
void connect_input_line(InputLine *input, KeyboardTargets targets);
