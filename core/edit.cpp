/*
 * Keeps the input line and its cursor, a ring of history lines, a ring of recent words and a
 * growable list of static words. edit_init links the recent-word ring and seeds the static words
 * with "#" plus each command name, so it must run before any recent word is added. edit_enter_line
 * echoes, logs, and then sends or dispatches the line. It records the line in the history, whose
 * words feed the recent ring, and then loads the next input.
 */
#include "core/edit.h"

#include <stdlib.h>
#include <string.h>

#include "core/commands.h"
#include "core/conn.h"
#include "core/core.h"
#include "core/dispatch.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/state.h"
#include "core/text.h"

char edit_buffer[EDIT_SIZE];
int edit_length;
int edit_cursor;

// Owned copies; history_write is the slot filled next, so after HISTORY_SLOTS lines the oldest is
// overwritten.
static char *history[HISTORY_SLOTS];
static int history_write;
static int history_recall;

struct RecentWord {
    char *word;
    int next, prev;
    bool deduplicated;
};
static RecentWord recent[WORD_SLOTS];
static int recent_head;

static char **static_words;
static int static_count, static_capacity;

char prefix_text[EDIT_SIZE];

void edit_init(void)
{
    // Each slot links to its neighbours with wraparound: slot 0's prev is WORD_SLOTS-1.
    for (int i = 0; i < WORD_SLOTS; i++) {
        recent[i].next = (i + 1) % WORD_SLOTS;
        recent[i].prev = (i + WORD_SLOTS - 1) % WORD_SLOTS;
    }
    recent_head = 0;
    // Seeds only on the first call, so calling again adds no duplicate names; commands with an
    // empty name or no handler are skipped.
    if (static_count == 0)
        for (CommandEntry *e = command_list; e; e = e->next) {
            if (!e->name[0] || !e->handler)
                continue;
            char word[256];
            word[0] = '#';
            copy_limited(word + 1, e->name, sizeof word - 2);
            words_add_static(word);
        }
}

// A null text gives an empty buffer; the cursor is clamped to 0..n, so a cursor of EDIT_SIZE lands
// at the end.
void edit_set(const char *text, int limit, int cursor)
{
    int n = text ? (int)strlen(text) : 0;
    if (n > limit)
        n = limit;
    if (n > EDIT_SIZE - 1)
        n = EDIT_SIZE - 1;
    memcpy(edit_buffer, text ? text : "", (size_t)n);
    edit_buffer[n] = 0;
    edit_length = n;
    edit_cursor = cursor < 0 ? 0 : (cursor > n ? n : cursor);
}

void edit_show(void)
{
    if (callbacks && callbacks->set_input)
        callbacks->set_input(edit_buffer, edit_cursor);
}

void words_add_recent(const char *word, int length)
{
    // Copies exactly length bytes, so word needs no terminator.
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return;
    }
    memcpy(copy, word, (size_t)length);
    copy[length] = 0;
    // The head slot's old word is freed and replaced, and the head moves to prev. Words are
    // therefore stored walking backwards round the ring, and each slot is reused after WORD_SLOTS
    // additions.
    RecentWord *slot = &recent[recent_head];
    free(slot->word);
    slot->word = copy;
    slot->deduplicated = false;
    recent_head = slot->prev;
}

void words_add_static(const char *word)
{
    // Capacity doubles from 16 (16, 32, 64…); if growth fails, the word is dropped and the count
    // is unchanged.
    if (static_count == static_capacity) {
        int capacity = static_capacity ? static_capacity * 2 : 16;
        char **grown = (char **)realloc(static_words, sizeof(char *) * (size_t)capacity);
        if (!grown) {
            core_error = ERR_NO_MEMORY;
            report_system_error("malloc");
            return;
        }
        static_words = grown;
        static_capacity = capacity;
    }
    char *copy = text_dup(word);
    if (!copy) {
        report_system_error("malloc");
        return;
    }
    static_words[static_count++] = copy;
}

int words_static_count(void) { return static_count; }
const char *words_static(int i) { return i >= 0 && i < static_count ? static_words[i] : NULL; }

int history_write_index(void) { return history_write; }

// back 1 is the newest line; with history_write 0, back 1 reads slot 2047. Slots never filled give
// null.
const char *history_entry(int back)
{
    if (back < 1 || back > HISTORY_SLOTS)
        return NULL;
    return history[(history_write - back + HISTORY_SLOTS) % HISTORY_SLOTS];
}

int history_add(const char *text)
{
    char *copy = text_dup(text);
    if (!copy) {
        report_system_error("malloc");
        return history_write;
    }
    free(history[history_write]);
    history[history_write] = copy;
    history_write = (history_write + 1) % HISTORY_SLOTS;
    int set_length;
    const char *set = delim_set(&set_length);
    const char *p = text;
    const char *end = text + strlen(text);
    // Splits the line at delimiter bytes and records words longer than two bytes that do not start
    // with '#'. For example, with a space delimiter, "go north" adds only "north". An empty
    // delimiter set makes the rest one word.
    while (p < end) {
        int at = bytes_find_in_set(p, (int)(end - p), set, set_length);
        int n = (at < 0 || set_length == 0) ? (int)(end - p) : at;
        if (n > 2 && p[0] != '#')
            words_add_recent(p, n);
        p += n + 1;
    }
    return history_write;
}

// A prompt whose last visible character is none of these is unfinished:
// the typed line is then echoed on a line of its own.
static bool prompt_is_unfinished(const char *prompt)
{
    int n = (int)strlen(prompt);
    // trailing SGR sequences do not count
    for (;;) {
        // Strips trailing ESC [ digits ; : m sequences one after another, so "HP>\033[0m" counts
        // as ending with '>'.
        if (n > 0 && prompt[n - 1] == 'm') {
            int i = n - 2;
            while (i >= 0 && (prompt[i] == ';' || prompt[i] == ':' || (prompt[i] >= '0' && prompt[i] <= '9')))
                i--;
            if (i >= 1 && prompt[i] == '[' && prompt[i - 1] == 27) {
                n = i - 1;
                continue;
            }
        }
        break;
    }
    if (n == 0)
        return false;
    return !strchr(" \t>:?]})$#%*!|-", prompt[n - 1]);
}

void edit_enter_line(void)
{
    char line[EDIT_SIZE];
    // Works on a copy because edit_set below overwrites the buffer.
    memcpy(line, edit_buffer, (size_t)edit_length + 1);
    if (line_mode & LINE_MODE_NO_ECHO) {
        conn_send_line(current_conn, line);
        edit_set("", 0, 0);
        return;
    }
    const char *prompt = dynstr_text(*prompt_text);
    // Only for the default connection: the carriage return and erase-line make the echo start at
    // column 0.
    if (*prompt && current_conn == default_conn && prompt_is_unfinished(prompt))
        out_text("\r\033[K");
    out_text(hilite_start);
    out_text(line);
    out_text(hilite_end);
    out_char('\n');
    out_column = 0;
    logs_typed_line(line);
    // Empty lines, and in verbatim mode lines without a leading '#', go straight to the
    // connection; the rest run as commands.
    if (!line[0] || (verbatim_mode && line[0] != '#'))
        conn_send_line(current_conn, line);
    else
        run_line(line, 1);
    // Skips an empty line or a repeat of the newest entry; while the history is empty, even an
    // empty line is recorded.
    const char *last = history[(history_write + HISTORY_SLOTS - 1) % HISTORY_SLOTS];
    if (!last || (line[0] && strcmp(last, line) != 0))
        history_add(line);
    history_recall = history_write;
    // next_input supplies the following line once and is then cleared.
    if (next_input[0]) {
        edit_set(next_input, EDIT_SIZE - 1, EDIT_SIZE);
        next_input[0] = 0;
    } else {
        edit_set(prefix_text, EDIT_SIZE - 1, EDIT_SIZE);
    }
}
