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

// Asks for a file with the system's save dialog, writes the view's text
// there and reports the result in the status bar for 4 seconds.
void save_output();
