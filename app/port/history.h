// The window's side of the kept history (app/store/history_file.h): typed
// lines in, in the window's encoding, and the kept lines to the core.
#pragma once

#include <string>

// The line typed in the input line goes to history.txt unless the server
// has echo off (a password is being typed).
void append_history(const std::string &text);
// Once at start, after the core is up: the kept lines to the core's history.
void load_history();
