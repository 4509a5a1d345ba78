// The core's output channel: one terminal-style byte stream (text, CR, LF,
// backspace, ANSI sequences) gathered in a buffer and handed to the GUI in
// blocks through slot 0 of the callbacks.
#pragma once
#include <stdarg.h>

#include "core/screen/message.h"

enum { OUT_BUFFER_SIZE = 8192 };

// Screen model (its size is in state.h). Columns count from 0 inside the core.
extern int wrap_width;
extern int out_column;
extern int line_counter;
// Set when something was printed over the prompt or the typed line; the next
// tick redraws them. A negative prompt flag is sticky.
extern int prompt_disturbed;
extern int input_disturbed;
void mark_disturbed(int state);

// Input highlight (#hilite); the end text defaults to the attribute reset.
extern char hilite_start[64];
extern char hilite_end[64];
// No input highlight, as at start.
void out_reset(void);

// Set by the receive path while a line from the MUD is being printed, so
// substitutions apply.
extern bool printing_received;

void out_bytes(const char *bytes, int n);
void out_text(const char *text);
void out_char(char c);
// Returns the formatted length, 0 for an empty result, -1 on failure.
int out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int out_vprintf(const char *format, va_list args);
void out_flush(void);
void out_goto_column(int col);
void out_goto_column_if_moved(int col);
void out_wrapped(const char *text);
int key_capture(int wait);
// Bytes printed so far, handed over or still buffered: equal values mean
// nothing was printed in between.
long long out_position(void);
