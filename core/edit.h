// The edit buffer behind the input line, the command history and the word
// stores used for completion.
#pragma once

enum { EDIT_SIZE = 4096, HISTORY_SLOTS = 2048, WORD_SLOTS = 4096 };

extern char edit_buffer[EDIT_SIZE];
extern int edit_length;
extern int edit_cursor;

void edit_init(void);
// Puts text into the edit buffer (at most `limit` bytes), cursor at `cursor`.
void edit_set(const char *text, int limit, int cursor);
// Runs the buffer as an entered line (echo, record, send or dispatch,
// history) and prepares the next input line.
void edit_enter_line(void);
// Adds a line to the history and its words to the recent words; returns
// the new write index.
int history_add(const char *text);
// The history entry `back` lines before the write index (1 = newest), or null.
const char *history_entry(int back);
int history_write_index(void);
// Adds one word to the recent words (words of 2 bytes or less are ignored
// by the callers that split lines).
void words_add_recent(const char *word, int length);
void words_add_static(const char *word);
int words_static_count(void);
const char *words_static(int i);
// Hands the edit buffer to slot 3 of the callbacks.
void edit_show(void);
