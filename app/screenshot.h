// Scripted pictures of the program: with BRACKLE_SHOT set, start-up plays
// the steps of BRACKLE_SHOT_INPUT (typed lines, key presses, settings),
// optionally opens a window, waits, writes a PNG of the frontmost window to
// the file BRACKLE_SHOT names and ends the process. The same mode drives the
// program's end-to-end tests.
#pragma once

#include <string>
#include <vector>

// Plays the steps, then arms the picture. Run once by the start-up timer.
void run_screenshot_mode();

// BRACKLE_SHOT_INPUT cut at every "|"; empty steps are kept.
std::vector<std::string> split_steps(const std::string &input);

// One synthetic key press: the toolkit key code, modifier state and typed
// text, decoded from a name such as "C-Up", "S-Tab", "KP8" or "é".
struct ShotKey {
    int key = 0;
    int state = 0;
    std::string text;
};
ShotKey parse_key_name(const std::string &name);

// Delivers the key press named to the main window as if it were typed.
void press_key(const std::string &name);

// The view's whole text, ending with a line feed unless empty, as saving
// the output writes it; false when the file cannot be written.
bool write_view_text(const std::string &path);

// The state line printed on standard output for BRACKLE_SHOT_DUMP.
std::string shot_state_line();

// Writes 8-bit RGB rows (line_bytes apart, `depth` bytes a pixel: 3 RGB,
// 4 RGBA, 1 grey) as a PNG file; false when it cannot be written.
bool write_png(const std::string &path, const unsigned char *pixels, int w, int h, int depth,
               int line_bytes);

// Renders a window into an image of its size and writes it as PNG.
bool write_window_png(class Fl_Window *window, const std::string &path);
