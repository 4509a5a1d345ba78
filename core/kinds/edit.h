// The edit buffer behind the input line, the line-editing functions that key
// bindings run on it, the command history and the word stores used for
// completion.
#pragma once

enum { EDIT_SIZE = 4096, HISTORY_SLOTS = 2048, WORD_SLOTS = 4096 };

extern char edit_buffer[EDIT_SIZE];
extern int edit_length;
extern int edit_cursor;
// What every new input line starts with (#prefix).
extern char prefix_text[EDIT_SIZE];

// The editing functions, numbered from 1 in the order of their names
// (edit_function_name). 0 stands for a binding that runs a command.
enum EditFunction {
    EDIT_COMMAND = 0,
    EDIT_ENTER_LINE,
    EDIT_COMPLETE_WORD,
    EDIT_COMPLETE_LINE,
    EDIT_DEL_CHAR_LEFT,
    EDIT_DEL_CHAR_RIGHT,
    EDIT_PREV_CHAR,
    EDIT_PREV_LINE,
    EDIT_NEXT_CHAR,
    EDIT_NEXT_LINE,
    EDIT_TO_HISTORY,
    EDIT_CLEAR_LINE,
    EDIT_REDRAW_LINE,
    EDIT_REDRAW_LINE_NOPROMPT,
    EDIT_BEGIN_OF_LINE,
    EDIT_END_OF_LINE,
    EDIT_KILL_TO_EOL,
    EDIT_TRANSPOSE,
    EDIT_TRANSPOSE_WORDS,
    EDIT_SUSPEND,
    EDIT_DEL_WORD_LEFT,
    EDIT_DEL_WORD_RIGHT,
    EDIT_PREV_WORD,
    EDIT_UPCASE_WORD,
    EDIT_DOWNCASE_WORD,
    EDIT_NEXT_WORD,
    EDIT_INSERT_STRING,
    EDIT_FUNCTION_COUNT,
};

// Which function ran last (EDIT_COMMAND also when none did or the line was
// changed elsewhere); repeated completion and case changes depend on it.
extern int edit_last_function;

// "&enter-line" and so on; null outside 1..EDIT_FUNCTION_COUNT-1.
const char *edit_function_name(int function);
// The function of exactly that name (`length` bytes, -1: up to the NUL),
// or 0 when there is none.
int edit_function_find(const char *name, int length);
// Runs an editing function on the edit buffer with its argument (used by
// &insert-string; may be null) and remembers it as the last one.
void edit_run_function(int function, const char *arg);

void edit_init(void);
// Puts text into the edit buffer (at most `limit` bytes), cursor at `cursor`
// (clamped to the text).
void edit_set(const char *text, int limit, int cursor);
// Puts bytes into the edit buffer (at most 4095), cursor clamped.
void edit_set_bytes(const char *text, int length, int cursor);
// Adds a line to the history and its words to the recent words; the recall
// position goes to the newest end. Returns the new write index.
int history_add(const char *text);
// The history entry `back` lines before the write index (1 = newest), or null.
const char *history_entry(int back);
int history_write_index(void);
int history_recall_index(void);
// The recall position goes back to the newest end.
void history_recall_reset(void);
// Adds one word to the recent words (words of 2 bytes or less are ignored
// by the callers that split lines).
void words_add_recent(const char *word, int length);
// Forgets the recent words.
void words_clear_recent(void);
void words_add_static(const char *word);
int words_static_count(void);
const char *words_static(int i);
// Calls fn for every recent word, from the oldest to the newest.
void words_recent_each(void (*fn)(const char *word, void *data), void *data);
// Forgets the history, the recent words and the static words added after
// the command names; for a fresh session (and tests).
void edit_reset(void);
// Hands the edit buffer to slot 3 of the callbacks.
void edit_show(void);
