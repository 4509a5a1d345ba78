/*
 * Runs the input line editor: a fixed buffer with a length and cursor, a ring of command history,
 * a ring of recently typed words and a growing list of static words (command names first), plus
 * the table of named editing functions. edit_run_function is the entry for functions: it clamps
 * the cursor around each one and records it in edit_last_function, which word completion, line
 * completion and the case functions read to tell a repeated key press from a fresh one.
 * history_add both stores a line and feeds its longer words into the recent ring. edit_init must
 * run after the command list exists for command names to be offered; edit_reset keeps those names.
 */
#include "core/kinds/edit.h"

#include <stdlib.h>
#include <string.h>

#include "core/base/hooks.h"
#include "core/lang/command_names.h"
#include "core/base/callbacks.h"
#include "core/screen/message.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/base/state.h"
#include "core/text/text.h"

// Always NUL-terminated at edit_length, which stays at most EDIT_SIZE - 1; splice and
// edit_set_bytes keep both rules.
char edit_buffer[EDIT_SIZE];
int edit_length;
int edit_cursor;
// Set to EDIT_COMMAND by edit_init and edit_reset, and to each function's number after it runs.
int edit_last_function;

char prefix_text[EDIT_SIZE];

// ---- stores ------------------------------------------------------------

static char *history[HISTORY_SLOTS];
// The slot the next history_add fills; history_entry(1) is the slot just before it.
static int history_write;
// The slot shown by &prev-line and &next-line; equal to history_write when nothing is being
// recalled.
static int history_recall;

// The recent words form a ring of doubly linked slots. A new word goes into
// the head slot and the head moves one slot back, so walking forward from
// the head meets the words from newest to oldest, and the head slot itself
// holds the oldest word once the ring is full.
struct RecentWord {
    // Owned copy, or null for a slot not yet used or recycled.
    char *word;
    // Indexes into recent[], not pointers.
    int next, prev;
    bool deduplicated;  // older copies of this word were removed
};
static RecentWord recent[WORD_SLOTS];
static int recent_head;
// The ring is linked on first use, by edit_init, words_add_recent or words_clear_recent.
static bool recent_linked;

// Owned copies; the first static_builtin entries are the command names and edit_reset frees only
// those after them.
static char **static_words;
static int static_count, static_capacity;
static int static_builtin;  // the command names at the front

// ---- small helpers -----------------------------------------------------

static bool ascii_alnum(unsigned char c)
{
    // Movement and deletion by word use ASCII letters and digits only, so every byte of a
    // multi-byte character counts as a separator.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Case changes and case-blind comparisons touch ASCII letters only: bytes of
// multi-byte characters must never change.
static unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
static unsigned char ascii_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Completion, word transposing and case changes split words at the configured delimiter set
// instead; an empty set makes the whole line one word.
static bool is_delim(char c)
{
    int n;
    const char *set = delim_set(&n);
    return n > 0 && memchr(set, c, (size_t)n) != NULL;
}

// Replaces `remove` bytes at `at` by `n` bytes of text. The caller keeps the
// result within the buffer.
static void splice(int at, int remove, const char *text, int n)
{
    // The tail moves together with its terminating NUL (the +1). Example: "abcd", splice(1, 2,
    // "X", 1) moves "d\0" to index 2, copies X to index 1 and leaves "aXd" with length 3.
    memmove(edit_buffer + at + n, edit_buffer + at + remove, (size_t)(edit_length - at - remove + 1));
    if (n > 0)
        memcpy(edit_buffer + at, text, (size_t)n);
    edit_length += n - remove;
}

// Callers pass EDIT_SIZE to mean the end of the line.
static int clamp_cursor(int cursor) { return cursor < 0 ? 0 : (cursor > edit_length ? edit_length : cursor); }

// ---- setting up ----------------------------------------------------------

static void link_ring(void)
{
    // Slot i links to i+1 and i-1 modulo WORD_SLOTS, so new words start going into slot 0 and then
    // count down.
    for (int i = 0; i < WORD_SLOTS; i++) {
        recent[i].next = (i + 1) % WORD_SLOTS;
        recent[i].prev = (i + WORD_SLOTS - 1) % WORD_SLOTS;
    }
    recent_head = 0;
    recent_linked = true;
}

void edit_init(void)
{
    if (!recent_linked)
        link_ring();
    // Command names are added only on a first call with an empty list; static_builtin then marks
    // how many there are.
    if (static_count == 0) {
        for (CommandEntry *e = command_list; e; e = e->next) {
            // "17" and the expression row exist only for #help
            if (!e->name[0] || (e->name[0] >= '0' && e->name[0] <= '9'))
                continue;
            char word[256];
            // Each command name is offered with a leading '#'.
            word[0] = '#';
            copy_limited(word + 1, e->name, sizeof word - 2);
            words_add_static(word);
        }
        static_builtin = static_count;
    }
    edit_last_function = EDIT_COMMAND;
}

void words_clear_recent(void)
{
    for (int i = 0; i < WORD_SLOTS; i++) {
        free(recent[i].word);
        recent[i].word = NULL;
        recent[i].deduplicated = false;
    }
    // Relinking restores the initial order, so the next word goes into slot 0 again.
    link_ring();
}

void edit_reset(void)
{
    for (int i = 0; i < HISTORY_SLOTS; i++) {
        free(history[i]);
        history[i] = NULL;
    }
    history_write = history_recall = 0;
    words_clear_recent();
    // Frees added words from the end down to the command names.
    while (static_count > static_builtin)
        free(static_words[--static_count]);
    edit_set("", 0, 0);
    edit_last_function = EDIT_COMMAND;
}

// Negative lengths become 0 and longer ones are cut to EDIT_SIZE - 1; memmove lets text point into
// edit_buffer itself. The cursor is clamped after the length is set, so passing EDIT_SIZE puts it
// at the end.
void edit_set_bytes(const char *text, int length, int cursor)
{
    if (length < 0)
        length = 0;
    if (length > EDIT_SIZE - 1)
        length = EDIT_SIZE - 1;
    if (length > 0)
        memmove(edit_buffer, text, (size_t)length);
    edit_buffer[length] = 0;
    edit_length = length;
    edit_cursor = clamp_cursor(cursor);
}

void edit_set(const char *text, int limit, int cursor)
{
    // Null text counts as empty; limit caps how many of its bytes are taken.
    int n = text ? (int)strlen(text) : 0;
    if (n > limit)
        n = limit;
    edit_set_bytes(text ? text : "", n, cursor);
}

void edit_show(void)
{
    if (callbacks && callbacks->set_input)
        callbacks->set_input(edit_buffer, edit_cursor);
}

// ---- words ----------------------------------------------------------------

void words_add_recent(const char *word, int length)
{
    // word need not be NUL-terminated: exactly length bytes are copied. The head slot's old word
    // (the oldest once the ring is full) is freed, then the head moves to its prev. Example on a
    // fresh ring: A goes into slot 0 and B into slot WORD_SLOTS-1, so walking next from the head
    // meets B, then A. On allocation failure the word is dropped and the ring is unchanged.
    if (!recent_linked)
        link_ring();
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return;
    }
    memcpy(copy, word, (size_t)length);
    copy[length] = 0;
    RecentWord *slot = &recent[recent_head];
    free(slot->word);
    slot->word = copy;
    slot->deduplicated = false;
    recent_head = slot->prev;
}

// Takes slot i out of the word order and puts it, empty, where the next new
// word goes, so removing duplicates never shrinks the ring.
static void recycle_slot(int i)
{
    free(recent[i].word);
    recent[i].word = NULL;
    recent[i].deduplicated = false;
    // The head is already where the next word goes; emptying it is enough.
    if (i == recent_head)
        return;
    recent[recent[i].prev].next = recent[i].next;
    recent[recent[i].next].prev = recent[i].prev;
    // The slot is relinked between the head and the newest word and becomes the head, so the
    // newest-to-oldest order of the remaining words is unchanged.
    int after = recent[recent_head].next;
    recent[i].prev = recent_head;
    recent[i].next = after;
    recent[recent_head].next = i;
    recent[after].prev = i;
    recent_head = i;
}

// The first time a recent word is offered, its older copies go, so cycling
// through candidates never offers one word twice.
static void remove_older_copies(int slot)
{
    // Runs once per slot until that slot receives a new word.
    if (recent[slot].deduplicated)
        return;
    recent[slot].deduplicated = true;
    const char *word = recent[slot].word;
    // Walks from the offered word toward older ones, stopping at the head or at an empty slot;
    // next is saved first because recycle_slot relinks i.
    int i = recent[slot].next;
    while (i != recent_head && recent[i].word) {
        int next = recent[i].next;
        if (strcmp(recent[i].word, word) == 0)
            recycle_slot(i);
        i = next;
    }
    // The loop never visits the head slot, which can still hold the oldest word; the offered slot
    // itself is never removed.
    if (recent[recent_head].word && recent_head != slot && strcmp(recent[recent_head].word, word) == 0)
        recycle_slot(recent_head);
}

void words_recent_each(void (*fn)(const char *word, void *data), void *data)
{
    if (!recent_linked)
        return;
    // The head slot holds the oldest word when the ring is full, so it comes first.
    if (recent[recent_head].word)
        fn(recent[recent_head].word, data);
    // oldest to newest: backwards from the slot before the head
    int newest = recent[recent_head].next;
    int last = newest;
    int count = 0;
    // Counts the filled run after the head and ends on the first empty slot (or the head); walking
    // prev from there goes oldest to newest. Example: A then B added to a fresh ring gives fn(A),
    // then fn(B).
    while (last != recent_head && recent[last].word && count < WORD_SLOTS) {
        last = recent[last].next;
        count++;
    }
    for (int i = recent[last].prev; count > 0; i = recent[i].prev, count--)
        fn(recent[i].word, data);
}

void words_add_static(const char *word)
{
    if (static_count == static_capacity) {
        // Capacity starts at 16 and doubles; on failure the word is dropped and the array kept.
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

// ---- history ----------------------------------------------------------------

int history_write_index(void) { return history_write; }
int history_recall_index(void) { return history_recall; }
void history_recall_reset(void) { history_recall = history_write; }

// back = 1 is the most recent entry: with history_write at 0 it reads slot HISTORY_SLOTS-1. Unused
// slots give null.
const char *history_entry(int back)
{
    if (back < 1 || back > HISTORY_SLOTS)
        return NULL;
    return history[(history_write - back + HISTORY_SLOTS) % HISTORY_SLOTS];
}

// Returns the new write index, or the old one unchanged when the copy fails.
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
    // Recalling starts from the newest end again; otherwise the first
    // &prev-line after a loaded or #put line would overwrite that line.
    history_recall = history_write;
    int set_length;
    const char *set = delim_set(&set_length);
    const char *p = text;
    const char *end = text + strlen(text);
    // Splits the line at delimiter bytes and adds every piece of more than two bytes not starting
    // with '#'. Example with a space delimiter: "look at door" adds "look", then "door" (newest),
    // and skips "at"; runs of delimiters give empty pieces, also skipped.
    while (p < end) {
        int at = set_length > 0 ? bytes_find_in_set(p, (int)(end - p), set, set_length) : -1;
        int n = at < 0 ? (int)(end - p) : at;
        if (n > 2 && p[0] != '#')
            words_add_recent(p, n);
        p += n + 1;
    }
    return history_write;
}

// ---- completion ----------------------------------------------------------------

enum { FROM_RECENT, FROM_STATIC, FROM_HEAD, FROM_NOWHERE };

// The completion in progress: where its candidate came from and how many
// bytes it put after the typed word.
static bool word_active;
// word_at is a ring slot while word_from is FROM_RECENT and an index into static_words while it is
// FROM_STATIC; word_inserted is how many bytes to take back on the next press.
static int word_from, word_at, word_inserted;

// The candidate after (from, at), advancing both; null when none is left.
static const char *next_candidate(int *from, int *at)
{
    switch (*from) {
    case FROM_RECENT: {
        int i = *at < 0 ? recent[recent_head].next : recent[*at].next;
        if (i != recent_head && recent[i].word) {
            *at = i;
            return recent[i].word;
        }
        *from = FROM_STATIC;
        *at = -1;
    }
        [[fallthrough]];
    case FROM_STATIC:
        if (*at + 1 < static_count) {
            *at += 1;
            return static_words[*at];
        }
        *from = FROM_HEAD;
        [[fallthrough]];
    case FROM_HEAD:
        *from = FROM_NOWHERE;
        *at = recent_head;
        if (recent[recent_head].word)
            return recent[recent_head].word;
        [[fallthrough]];
    default:
        return NULL;
    }
}

// Only the first n bytes are compared; text shorter than n fails on its NUL.
static bool starts_ignoring_case(const char *text, const char *prefix, int n)
{
    for (int i = 0; i < n; i++)
        if (!text[i] || ascii_lower((unsigned char)text[i]) != ascii_lower((unsigned char)prefix[i]))
            return false;
    return true;
}

// The typed word runs from the last delimiter to the cursor. Only the candidate's remaining bytes
// are inserted, so typed letters keep their case. Example: typing "lo" with recent words "look"
// then "long": the first press inserts "ok", word_inserted becomes 2; the next press moves the
// cursor back 2, resumes after "look", and replaces "ok" with "ng".
static void ef_complete_word(const char *)
{
    int previous = 0;
    if (edit_last_function == EDIT_COMPLETE_WORD && word_active) {
        previous = word_inserted;
        if (previous > edit_cursor)
            previous = edit_cursor;
        edit_cursor -= previous;
    } else {
        word_active = false;
        word_from = FROM_RECENT;
        word_at = -1;
    }
    int start = edit_cursor;
    while (start > 0 && !is_delim(edit_buffer[start - 1]))
        start--;
    int typed = edit_cursor - start;
    // The length without the previous insertion, for the fit check below.
    int base = edit_length - previous;
    const char *found = NULL;
    int from = word_from, at = word_at;
    while (const char *candidate = next_candidate(&from, &at)) {
        int n = (int)strlen(candidate);
        // A candidate must be longer than the typed word, fit in the buffer after replacing the
        // earlier insertion, and start with the typed bytes case-blind.
        if (n > typed && base + n - typed < EDIT_SIZE &&
            starts_ignoring_case(candidate, edit_buffer + start, typed)) {
            found = candidate;
            break;
        }
    }
    // Nothing left: the earlier insertion is removed, leaving what was typed, and the next press
    // starts again from the newest recent word.
    if (!found) {
        splice(edit_cursor, previous, NULL, 0);
        word_active = false;
        return;
    }
    if (from == FROM_RECENT)
        remove_older_copies(at);  // the candidate's own slot stays where it is
    int rest = (int)strlen(found) - typed;
    splice(edit_cursor, previous, found + typed, rest);
    edit_cursor += rest;
    word_active = true;
    word_from = from;
    word_at = at;
    word_inserted = rest;
}

static char line_prefix[EDIT_SIZE];
static int line_prefix_length, line_start, line_match;

// The first press saves the whole line, not just the part before the cursor, as the prefix. Each
// press walks back to the next older entry starting with it (byte for byte, case-sensitive) and
// shows it with the cursor at the end; after the oldest match the saved line comes back, and the
// next press starts the cycle over.
static void ef_complete_line(const char *)
{
    if (edit_last_function != EDIT_COMPLETE_LINE) {
        memcpy(line_prefix, edit_buffer, (size_t)edit_length);
        line_prefix_length = edit_length;
        line_start = line_match = history_write;
    }
    // Walking back from the previous match always reaches the starting slot
    // before it could come back to that match.
    for (int i = (line_match + HISTORY_SLOTS - 1) % HISTORY_SLOTS;; i = (i + HISTORY_SLOTS - 1) % HISTORY_SLOTS) {
        if (i == line_start) {
            edit_set_bytes(line_prefix, line_prefix_length, EDIT_SIZE);
            line_match = line_start;
            return;
        }
        const char *entry = history[i];
        if (entry && (int)strlen(entry) >= line_prefix_length &&
            memcmp(entry, line_prefix, (size_t)line_prefix_length) == 0) {
            edit_set(entry, EDIT_SIZE - 1, EDIT_SIZE);
            line_match = i;
            return;
        }
    }
}

// ---- history recall -----------------------------------------------------------

static void recall(int step)
{
    int target = (history_recall + step + HISTORY_SLOTS) % HISTORY_SLOTS;
    if (!history[target])
        return;
    // an unfinished line, or edits to a recalled one, are kept
    char *&slot = history[history_recall];
    if (!slot || strcmp(slot, edit_buffer) != 0) {
        char *copy = text_dup(edit_buffer);
        if (!copy) {
            report_system_error("malloc");
            return;
        }
        free(slot);
        slot = copy;
    }
    history_recall = target;
    edit_set(history[target], EDIT_SIZE - 1, EDIT_SIZE);
}

static void ef_prev_line(const char *) { recall(-1); }
static void ef_next_line(const char *) { recall(1); }

static void ef_to_history(const char *)
{
    // An empty line is not stored; history_add also resets the recall index.
    if (edit_length == 0)
        return;
    history_add(edit_buffer);
    history_recall = history_write;
    edit_set("", 0, 0);
}

static void ef_clear_line(const char *)
{
    // An empty line leaves the recall index where it is.
    if (edit_length == 0)
        return;
    edit_set("", 0, 0);
    history_recall = history_write;
}

// ---- characters and words -------------------------------------------------------

// Entering sends or dispatches the line, above the editor: the table reaches it
// through the hook.
static void ef_enter_line(const char *) { core_hooks.enter_line(); }

static void ef_del_char_left(const char *)
{
    if (edit_cursor == 0)
        return;
    edit_cursor--;
    splice(edit_cursor, 1, NULL, 0);
}

static void ef_del_char_right(const char *)
{
    if (edit_cursor < edit_length)
        splice(edit_cursor, 1, NULL, 0);
}

static void ef_prev_char(const char *)
{
    if (edit_cursor > 0)
        edit_cursor--;
}

static void ef_next_char(const char *)
{
    if (edit_cursor < edit_length)
        edit_cursor++;
}

static void ef_begin_of_line(const char *) { edit_cursor = 0; }
static void ef_end_of_line(const char *) { edit_cursor = edit_length; }

// Truncates by moving the terminator to the cursor; the cursor stays.
static void ef_kill_to_eol(const char *)
{
    edit_length = edit_cursor;
    edit_buffer[edit_length] = 0;
}

// Skips separators, then one word. Example: "go north" with the cursor at 2 ends at 8.
static int next_word_end(int i)
{
    while (i < edit_length && !ascii_alnum((unsigned char)edit_buffer[i]))
        i++;
    while (i < edit_length && ascii_alnum((unsigned char)edit_buffer[i]))
        i++;
    return i;
}

static int prev_word_start(int i)
{
    while (i > 0 && !ascii_alnum((unsigned char)edit_buffer[i - 1]))
        i--;
    while (i > 0 && ascii_alnum((unsigned char)edit_buffer[i - 1]))
        i--;
    return i;
}

static void ef_next_word(const char *) { edit_cursor = next_word_end(edit_cursor); }
static void ef_prev_word(const char *) { edit_cursor = prev_word_start(edit_cursor); }

static void ef_del_word_right(const char *)
{
    // Deletes from the cursor to the end of the next word; the cursor stays.
    int end = next_word_end(edit_cursor);
    splice(edit_cursor, end - edit_cursor, NULL, 0);
}

static void ef_del_word_left(const char *)
{
    int start = prev_word_start(edit_cursor);
    // Deletes from the start of the previous word up to the cursor, which moves to that start.
    splice(start, edit_cursor - start, NULL, 0);
    edit_cursor = start;
}

static void swap_bytes(int a, int b)
{
    char c = edit_buffer[a];
    edit_buffer[a] = edit_buffer[b];
    edit_buffer[b] = c;
}

// At the end of the line the last two bytes swap and the cursor stays; elsewhere the byte before
// the cursor swaps with the one under it and the cursor moves right. Example: "abc" with the
// cursor at 1 gives "bac", cursor 2.
static void ef_transpose(const char *)
{
    if (edit_cursor == 0 || edit_length < 2)
        return;
    if (edit_cursor >= edit_length)
        swap_bytes(edit_length - 2, edit_length - 1);
    else
        swap_bytes(edit_cursor - 1, edit_cursor);
    if (edit_cursor < edit_length)
        edit_cursor++;
}

static void ef_transpose_words(const char *)
{
    // Fewer than three bytes before the cursor cannot hold two words and a separator.
    if (edit_cursor < 3)
        return;
    // The second word is the one holding or ending at the cursor, the first the one before it.
    int end2 = edit_cursor;
    while (end2 < edit_length && !is_delim(edit_buffer[end2]))
        end2++;
    int start2 = end2;
    while (start2 > 0 && !is_delim(edit_buffer[start2 - 1]))
        start2--;
    if (start2 == end2) {
        // the cursor stands after delimiters: take the word before them
        while (end2 > 0 && is_delim(edit_buffer[end2 - 1]))
            end2--;
        start2 = end2;
        while (start2 > 0 && !is_delim(edit_buffer[start2 - 1]))
            start2--;
    }
    int end1 = start2;
    while (end1 > 0 && is_delim(edit_buffer[end1 - 1]))
        end1--;
    int start1 = end1;
    while (start1 > 0 && !is_delim(edit_buffer[start1 - 1]))
        start1--;
    // Without two words, nothing changes.
    if (start1 == end1 || start2 == end2)
        return;
    // The span is rebuilt as second word, separators, first word, then written back at start1; its
    // length is unchanged, so the rest of the line stays. Example: "get sword" with the cursor at
    // 6 gives "sword get", cursor 9.
    char pair[EDIT_SIZE];
    int n = 0;
    memcpy(pair + n, edit_buffer + start2, (size_t)(end2 - start2));
    n += end2 - start2;
    memcpy(pair + n, edit_buffer + end1, (size_t)(start2 - end1));
    n += start2 - end1;
    memcpy(pair + n, edit_buffer + start1, (size_t)(end1 - start1));
    n += end1 - start1;
    memcpy(edit_buffer + start1, pair, (size_t)n);
    edit_cursor = end2;
}

// The first press converts the word at or before the cursor (back over delimiters, then over the
// word, then forward to the next delimiter); pressing the same key again converts the whole line.
// The cursor never moves. Example: "say HELLO" with the cursor at the end, downcased, gives "say
// hello".
static void change_case(int function, unsigned char (*convert)(unsigned char))
{
    int from = 0, to = edit_length;
    if (edit_last_function != function) {
        from = edit_cursor;
        while (from > 0 && is_delim(edit_buffer[from - 1]))
            from--;
        while (from > 0 && !is_delim(edit_buffer[from - 1]))
            from--;
        to = from;
        while (to < edit_length && !is_delim(edit_buffer[to]))
            to++;
    }
    for (int i = from; i < to; i++)
        edit_buffer[i] = (char)convert((unsigned char)edit_buffer[i]);
}

static void ef_upcase_word(const char *) { change_case(EDIT_UPCASE_WORD, ascii_upper); }
static void ef_downcase_word(const char *) { change_case(EDIT_DOWNCASE_WORD, ascii_lower); }

static void ef_insert_string(const char *arg)
{
    if (!arg || !*arg)
        return;
    char *text = text_dup(arg);
    if (!text) {
        report_system_error("malloc");
        return;
    }
    // The argument is unescaped in a copy; the insertion is cut to the free room in the buffer.
    int n = unescape(text, (int)strlen(text));
    // A single control byte or DEL is dropped, as is any single byte when fewer than three bytes
    // of room are left.
    if (n == 1 && ((unsigned char)text[0] < ' ' || text[0] == 127 || edit_length > EDIT_SIZE - 3)) {
        free(text);
        return;
    }
    if (n > EDIT_SIZE - 1 - edit_length)
        n = EDIT_SIZE - 1 - edit_length;
    if (n > 0) {
        splice(edit_cursor, 0, text, n);
        edit_cursor += n;
    }
    free(text);
}

// ---- output-side functions ------------------------------------------------------

static void ef_redraw_line(const char *)
{
    if (dynstr_len(*prompt_text) > 0)
        prompt_remove();  // only while it is still the last thing shown
    out_text(hilite_end);
}

static void ef_redraw_line_noprompt(const char *)
{
    out_text(hilite_end);
    out_char('\n');
    // The column count restarts after the line feed.
    out_column = 0;
}

static void ef_suspend(const char *) { core_message("#suspend is not supported.\n"); }

// ---- the table ------------------------------------------------------------------

struct EditFunctionRow {
    const char *name;
    void (*run)(const char *arg);
};

// A row's position is its function number, which edit_last_function stores and which must agree
// with the EDIT_* values compared against it; row 0 is empty so 0 means no function.
static const EditFunctionRow functions[EDIT_FUNCTION_COUNT] = {
    {NULL, NULL},
    {"&enter-line", ef_enter_line},
    {"&complete-word", ef_complete_word},
    {"&complete-line", ef_complete_line},
    {"&del-char-left", ef_del_char_left},
    {"&del-char-right", ef_del_char_right},
    {"&prev-char", ef_prev_char},
    {"&prev-line", ef_prev_line},
    {"&next-char", ef_next_char},
    {"&next-line", ef_next_line},
    {"&to-history", ef_to_history},
    {"&clear-line", ef_clear_line},
    {"&redraw-line", ef_redraw_line},
    {"&redraw-line-noprompt", ef_redraw_line_noprompt},
    {"&begin-of-line", ef_begin_of_line},
    {"&end-of-line", ef_end_of_line},
    {"&kill-to-eol", ef_kill_to_eol},
    {"&transpose", ef_transpose},
    {"&transpose-words", ef_transpose_words},
    {"&suspend", ef_suspend},
    {"&del-word-left", ef_del_word_left},
    {"&del-word-right", ef_del_word_right},
    {"&prev-word", ef_prev_word},
    {"&upcase-word", ef_upcase_word},
    {"&downcase-word", ef_downcase_word},
    {"&next-word", ef_next_word},
    {"&insert-string", ef_insert_string},
};

const char *edit_function_name(int function)
{
    return function > 0 && function < EDIT_FUNCTION_COUNT ? functions[function].name : NULL;
}

// Matches exactly length bytes, case-sensitive; length < 0 means name is NUL-terminated. Example:
// "&prev-line" gives 7. No match, or null, gives 0.
int edit_function_find(const char *name, int length)
{
    if (!name)
        return 0;
    if (length < 0)
        length = (int)strlen(name);
    for (int f = 1; f < EDIT_FUNCTION_COUNT; f++)
        if ((int)strlen(functions[f].name) == length && memcmp(functions[f].name, name, (size_t)length) == 0)
            return f;
    return 0;
}

void edit_run_function(int function, const char *arg)
{
    // Invalid numbers do nothing and leave edit_last_function unchanged.
    if (function <= 0 || function >= EDIT_FUNCTION_COUNT)
        return;
    // Other code can set edit_cursor directly, so it is clamped before each function as well as
    // after.
    edit_cursor = clamp_cursor(edit_cursor);
    functions[function].run(arg);
    edit_cursor = clamp_cursor(edit_cursor);
    edit_last_function = function;
}
