// The printer of the core's own messages: errors, system-call failures and
// the notices commands print, each making room on a line the prompt holds.
#pragma once

// Prints a core message (marks the prompt and input line disturbed first).
void core_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the error code's message in the core's standard form.
void report_error(void);
// The system's text for an error number, trailing dots and blanks removed.
const char *system_error_text(int number);
void report_system_error(const char *name);
[[noreturn]] void fatal_system_error(const char *name);
// A command's file name holding captured text: prints "#<command>: received
// text cannot name a file or a program" and sets error 5; true then.
bool literal_names_refused(const char *command, const char *name);
