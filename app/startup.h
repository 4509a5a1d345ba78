// The decisions start-up takes from settings.ini and the command line, kept
// apart from the toolkit so they can be checked on their own.
#pragma once

#include <string>
#include <vector>

// Theme numbers: 0 "default", 1 "black", 2 "white".
int theme_from_setting(const std::string &name);
const char *theme_setting_name(int theme);

// The scrollback line limit raised to 1000 and lowered to 2000000.
int clamp_scrollback(int lines);

// An output font size kept to the range the View menu steps through, so a
// stray value never asks the toolkit for a font it cannot make.
int clamp_font_size(int size);

// Window sizes kept between the window's minimum and a size any display
// can back with a drawing buffer.
const int WINDOW_MAX_SIDE = 8192;
void clamp_window_size(int &w, int &h);

// True when an argument after the program name is "--new-window".
bool new_window_requested(int argc, char **argv);

// The arguments after the program name that do not begin with "-".
std::vector<std::string> positional_arguments(int argc, char **argv);

struct WorkArea {
    int x, y, w, h;
};

// Keeps a stored window position on the work area: at most 200 pixels from
// its right edge and 120 from its bottom, never left of or above it.
void clamp_window_position(int &x, int &y, const WorkArea &area);
