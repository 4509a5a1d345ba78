// "Save output to file": the whole text of the output view as plain text,
// written to a file the player picks.
#pragma once

#include <ctime>
#include <string>

// The view's text, lines joined by LF and ending with one unless empty;
// `lines` (when given) gets the stored lines plus an unfinished last one.
// False when the file cannot be created or written.
bool write_output_file(const std::string &path, int *lines);

// The name the save dialog proposes: brackle-YYYY-MM-DD-HHMM.txt.
std::string default_output_name(const std::tm &local_time);

// Asks for a file with the system's save dialog, then save_output_to it.
void save_output();
// Writes the view's text to path and says in the status bar how that went,
// for 4 seconds ("Saved N lines" or "Could not write PATH").
void save_output_to(const std::string &path);
