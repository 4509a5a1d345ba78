// The shell's side of loading a definitions file Brackle did not write: the
// core hands over the question (slot 12), and once the core's work of the
// moment is done, the dialog asks it and the answer goes back to the core.
#pragma once

#include <string>

// Slot 12: keeps the question (texts in the session encoding) and shows
// the dialog from the event loop.
void on_ask_load(const char *file, const char *summary);
// Whether a question waits for the player or is on screen.
bool load_question_open();
// The menu's "Open definitions…" or a saved server switched to `file` and
// the core is asking: the answer makes it the window's file in settings.ini.
void load_question_opening(const std::string &file);
