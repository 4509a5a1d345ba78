// Brackle's icon on its windows: the pictures of desktop/icons, built into
// the program so that a window from the build folder has it too.
#pragma once

class Fl_Window;

// PNG files, defined by the build (window_icon_data.cpp).
extern const unsigned char window_icon_48[];
extern const int window_icon_48_size;
extern const unsigned char window_icon_128[];
extern const int window_icon_128_size;

// The window class that menus and docks match against the desktop entry's
// StartupWMClass.
extern const char *const kWindowClass;

// Gives the window the icon and the window class; call before show().
// A picture that cannot be decoded is left out.
void set_window_icon(Fl_Window *window);
