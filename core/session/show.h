// Showing what the server sent: a line with the substitutions and marks of
// the kinds applied, and the pending text on the last line.
#pragma once

// Prints a line; text being received (printing_received) gets the
// substitutions first, every line the marks.
void print_line(const char *text, int newline);
// Prints the pending text as the unfinished last line.
void prompt_show(void);
// Redraws the pending text when output erased or overtook it.
void prompt_redraw_if_disturbed(void);
