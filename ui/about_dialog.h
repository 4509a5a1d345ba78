// The about window: the program's name and version and where help is.
#pragma once

class Fl_Double_Window;

// Builds the window (not shown); the caller owns it.
Fl_Double_Window *make_about_window();
// Shows it modally until closed.
void about_dialog();
