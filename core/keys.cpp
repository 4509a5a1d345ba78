/*
 * Keeps the key bindings in one singly linked list sorted by name. Each binding maps a byte
 * sequence from the terminal either to an editing function with optional argument text or to a
 * command text. The #bind, #rebind, #rebindall, #key and #keyedit commands parse their arguments
 * and get the key in one of two ways: captured from the terminal, or converted from escaped text
 * by text_to_sequence (sequence_to_text writes that text form back). They then change the list
 * through bind_add, set_content and set_sequence, storing a definition only when its line reads
 * back as one instruction. core_run_key_binding is the entry point from the line editor: it finds
 * the binding, loads the caller's line into the edit state, runs the binding and copies the edited
 * line and cursor back. run_depth limits how deeply bindings can run each other.
 */
#include "core/keys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/cmd_handlers.h"
#include "core/core.h"
#include "core/defs.h"
#include "core/dispatch.h"
#include "core/edit.h"
#include "core/logs.h"
#include "core/menu_keys.h"
#include "core/output.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/text.h"
#include "core/speech.h"

// Head of the list, kept in ascending strcmp order of names by bind_add; names are unique because
// bind_add removes any binding with the same name first.
KeyBinding *bind_list;

// A binding whose command presses its own key (#bind x=#key x) would
// otherwise recurse until the stack runs out.
enum { KEY_RUN_DEPTH_MAX = 99 };
// Number of bind_run calls currently active, counting nested ones.
static int run_depth;

// ---- the list ----------------------------------------------------------------

static void free_binding(KeyBinding *b)
{
    // text may be null; name and sequence are always set on a listed binding.
    free(b->name);
    free(b->sequence);
    free(b->text);
    free(b);
}

// Linear, case-sensitive exact match on the name; null when no binding has it.
KeyBinding *bind_find(const char *name)
{
    for (KeyBinding *b = bind_list; b; b = b->next)
        if (strcmp(b->name, name) == 0)
            return b;
    return NULL;
}

// Walks the link pointers, so removing the head and removing an inner binding are the same step; a
// binding not found in the list is neither unlinked nor freed.
void bind_delete(KeyBinding *binding)
{
    for (KeyBinding **link = &bind_list; *link; link = &(*link)->next)
        if (*link == binding) {
            *link = binding->next;
            free_binding(binding);
            return;
        }
}

void bind_clear(void)
{
    while (bind_list) {
        KeyBinding *b = bind_list;
        bind_list = b->next;
        free_binding(b);
    }
}

// Copies exactly n bytes and adds a NUL, so a sequence holding zero bytes is kept whole by its
// length while text still reads as a C string; null on allocation failure.
static char *copy_bytes(const char *bytes, int n)
{
    char *copy = (char *)malloc((size_t)n + 1);
    if (copy) {
        memcpy(copy, bytes, (size_t)n);
        copy[n] = 0;
    }
    return copy;
}

// A length of 0 or less means the sequence is NUL-terminated and strlen measures it. All three
// copies are made before the list is touched, so an allocation failure leaves any binding of the
// same name as it was. On success the old binding is replaced and the new one is inserted in name
// order.
KeyBinding *bind_add(const char *name, const char *sequence, int length, int function, const char *text)
{
    if (length <= 0)
        length = (int)strlen(sequence);
    KeyBinding *b = (KeyBinding *)calloc(1, sizeof *b);
    if (b) {
        b->name = copy_bytes(name, (int)strlen(name));
        b->sequence = copy_bytes(sequence, length);
        b->text = text ? copy_bytes(text, (int)strlen(text)) : NULL;
    }
    if (!b || !b->name || !b->sequence || (text && !b->text)) {
        if (b)
            free_binding(b);
        // Failure sets ERR_NO_MEMORY and reports it; the caller gets null.
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    b->length = length;
    b->function = function;
    // After this, any pointer a caller still holds to the old binding of this name is dangling.
    KeyBinding *old = bind_find(name);
    if (old)
        bind_delete(old);
    // Example: with "Down" then "Left" in the list, inserting "KP2" passes "Down" ("D" < "K") and
    // stops before "Left".
    KeyBinding **link = &bind_list;
    while (*link && strcmp((*link)->name, name) < 0)
        link = &(*link)->next;
    b->next = *link;
    *link = b;
    return b;
}

// Walks the whole list on every call.
int keys_count(void)
{
    int n = 0;
    for (KeyBinding *b = bind_list; b; b = b->next)
        n++;
    return n;
}

// Replaces what a binding does.
static bool set_content(KeyBinding *b, int function, const char *text)
{
    // The copy is made before the old text is freed, so a failed allocation leaves the binding
    // unchanged; a null text removes the argument.
    char *copy = NULL;
    if (text && !(copy = copy_bytes(text, (int)strlen(text)))) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return false;
    }
    free(b->text);
    b->text = copy;
    b->function = function;
    return true;
}

// Same ordering as set_content: the old sequence is freed only after the copy succeeded.
static bool set_sequence(KeyBinding *b, const char *sequence, int length)
{
    char *copy = copy_bytes(sequence, length);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return false;
    }
    free(b->sequence);
    b->sequence = copy;
    b->length = length;
    return true;
}

// ---- defaults ------------------------------------------------------------------

struct DefaultKey {
    const char *name;
    const char *sequence;
    // 0 makes bind_add measure the sequence with strlen.
    int length;  // 0: a text
    int function;
    const char *text;
};

static const DefaultKey default_editing[] = {
    {"LF", "\n", 0, EDIT_ENTER_LINE, NULL},
    {"Ret", "\r", 0, EDIT_ENTER_LINE, NULL},
    {"BS", "\b", 0, EDIT_DEL_CHAR_LEFT, NULL},
    {"Del", "\177", 0, EDIT_DEL_CHAR_LEFT, NULL},
    {"Tab", "\t", 0, EDIT_COMPLETE_WORD, NULL},
    {"C-a", "\001", 0, EDIT_BEGIN_OF_LINE, NULL},
    {"C-b", "\002", 0, EDIT_PREV_CHAR, NULL},
    {"C-d", "\004", 0, EDIT_DEL_CHAR_RIGHT, NULL},
    {"C-e", "\005", 0, EDIT_END_OF_LINE, NULL},
    {"C-f", "\006", 0, EDIT_NEXT_CHAR, NULL},
    {"C-k", "\013", 0, EDIT_KILL_TO_EOL, NULL},
    {"C-l", "\014", 0, EDIT_REDRAW_LINE, NULL},
    {"C-n", "\016", 0, EDIT_NEXT_LINE, NULL},
    {"C-p", "\020", 0, EDIT_PREV_LINE, NULL},
    {"C-t", "\024", 0, EDIT_TRANSPOSE, NULL},
    {"C-w", "\027", 0, EDIT_TO_HISTORY, NULL},
    {"M-Tab", "\033\t", 0, EDIT_COMPLETE_LINE, NULL},
    {"M-b", "\033b", 0, EDIT_PREV_WORD, NULL},
    {"M-d", "\033d", 0, EDIT_DEL_WORD_RIGHT, NULL},
    {"M-f", "\033f", 0, EDIT_NEXT_WORD, NULL},
    {"M-k", "\033k", 0, EDIT_REDRAW_LINE_NOPROMPT, NULL},
    {"M-t", "\033t", 0, EDIT_TRANSPOSE_WORDS, NULL},
    {"M-u", "\033u", 0, EDIT_UPCASE_WORD, NULL},
    {"M-l", "\033l", 0, EDIT_DOWNCASE_WORD, NULL},
    {"M-BS", "\033\b", 0, EDIT_DEL_WORD_LEFT, NULL},
    {"M-Del", "\033\177", 0, EDIT_DEL_WORD_LEFT, NULL},
    {"Left", "\033[D", 0, EDIT_PREV_CHAR, NULL},
    {"Right", "\033[C", 0, EDIT_NEXT_CHAR, NULL},
    {"Up", "\033[A", 0, EDIT_PREV_LINE, NULL},
    {"Down", "\033[B", 0, EDIT_NEXT_LINE, NULL},
};

static const DefaultKey default_keypad[] = {
    {"KP2", "\033Or", 0, EDIT_COMMAND, "s"},
    {"KP3", "\033Os", 0, EDIT_COMMAND, "d"},
    {"KP4", "\033Ot", 0, EDIT_COMMAND, "w"},
    {"KP5", "\033Ou", 0, EDIT_COMMAND, "exits"},
    {"KP6", "\033Ov", 0, EDIT_COMMAND, "e"},
    {"KP7", "\033Ow", 0, EDIT_COMMAND, "look"},
    {"KP8", "\033Ox", 0, EDIT_COMMAND, "n"},
    {"KP9", "\033Oy", 0, EDIT_COMMAND, "u"},
};

// bind_add failures are not checked: a failed entry is skipped and the later ones are still added.
// Because bind_add replaces by name, installing again restores these names and leaves every other
// binding in place.
static void install(const DefaultKey *keys, int count)
{
    for (int i = 0; i < count; i++)
        bind_add(keys[i].name, keys[i].sequence, keys[i].length, keys[i].function, keys[i].text);
}

void keys_install_default_editing(void)
{
    install(default_editing, (int)(sizeof default_editing / sizeof default_editing[0]));
}

void keys_install_default_keypad(void)
{
    install(default_keypad, (int)(sizeof default_keypad / sizeof default_keypad[0]));
}

// The two tables share no name, so neither install overrides the other.
void bind_defaults(void)
{
    keys_install_default_editing();
    keys_install_default_keypad();
}

// ---- lookup and running -----------------------------------------------------------

KeyBinding *bind_lookup(const char *sequence, int length)
{
    // An exact byte match of the same length wins first, taking the first binding in name order;
    // only when none matches is the other cursor-key form tried. The sequence[2] test keeps strchr
    // from matching the string's terminating NUL.
    if (!sequence || length <= 0)
        return NULL;
    for (KeyBinding *b = bind_list; b; b = b->next)
        if (b->length == length && memcmp(b->sequence, sequence, (size_t)length) == 0)
            return b;
    // Cursor keys, Home and End arrive in either cursor-key mode.
    if (length == 3 && sequence[0] == 27 && (sequence[1] == '[' || sequence[1] == 'O') &&
        sequence[2] && strchr("ABCDHF", sequence[2])) {
        // Flips the second byte, so ESC O A finds a binding stored as ESC [ A, and the reverse;
        // only the final letters A, B, C, D, H and F qualify.
        char other = sequence[1] == '[' ? 'O' : '[';
        for (KeyBinding *b = bind_list; b; b = b->next)
            if (b->length == 3 && b->sequence[0] == 27 && b->sequence[1] == other && b->sequence[2] == sequence[2])
                return b;
    }
    return NULL;
}

// With key echo on, an unfinished prompt is removed from the screen and the command is printed
// highlighted on its own line, as if it had been typed; out_column is reset because that line has
// ended. The dispatcher gets a private copy, freed afterwards.
static void run_command(const char *command)
{
    if (opt(OPT_KEYECHO)) {
        const char *prompt = dynstr_text(*prompt_text);
        if (*prompt && prompt_is_unfinished(prompt))
            prompt_remove();
        speech_echo_begin();
        out_text(hilite_start);
        out_text(command);
        out_text(hilite_end);
        out_char('\n');
        speech_echo_end();
        out_column = 0;
    }
    record_line(edit_buffer);
    char *copy = text_dup(command);
    if (!copy) {
        report_system_error("malloc");
        return;
    }
    dispatch_instruction(copy, 1, 0, 1);
    free(copy);
}

// The limit is checked before anything runs: 99 nested runs are allowed, and the 100th sets
// ERR_STACK_OVERFLOW and does nothing. For example, #bind x=#key x stops after 99 levels.
void bind_run(KeyBinding *binding)
{
    if (run_depth >= KEY_RUN_DEPTH_MAX) {
        core_error = ERR_STACK_OVERFLOW;
        report_error();
        return;
    }
    // The binding may delete itself (#bind x= run by x): keep what runs.
    int function = binding->function;
    char *text = binding->text ? text_dup(binding->text) : NULL;
    if (binding->text && !text) {
        report_system_error("malloc");
        return;
    }
    run_depth++;
    if (function == EDIT_COMMAND) {
        run_command(text ? text : "");
        // Marks a command as the last thing run, the same value core_run_key_binding sets to
        // restart repetition.
        edit_last_function = EDIT_COMMAND;
    } else {
        edit_run_function(function, text);
    }
    run_depth--;
    free(text);
}

// Returns 0 when no binding matches, 1 for a command, 2 for an editing function; *function_name is
// written only in the last case and only when non-null.
int core_key_binding_kind(const char *sequence, int length, const char **function_name)
{
    KeyBinding *b = bind_lookup(sequence, length);
    if (!b)
        return 0;
    if (b->function == EDIT_COMMAND)
        return 1;
    if (function_name)
        *function_name = edit_function_name(b->function);
    return 2;
}

// What the last key binding handed back: a different line or cursor coming
// in means the player edited in between, so repetition starts afresh.
static char returned_text[EDIT_SIZE];
// -1 can never equal a real length, so the first call always starts repetition afresh.
static int returned_length = -1;
static int returned_cursor;

// Returns 0 and leaves buffer and cursor untouched when no binding matches or an argument is
// unusable; otherwise it returns 1 with the edited line written back.
int core_run_key_binding(const char *sequence, int length, char *buffer, int size, int *cursor)
{
    KeyBinding *b = bind_lookup(sequence, length);
    if (!b || !buffer || size <= 0 || !cursor)
        return 0;
    // strnlen reads at most size bytes, so a buffer without a terminator is still bounded.
    int n = (int)strnlen(buffer, (size_t)size);
    if (n != returned_length || *cursor != returned_cursor || memcmp(buffer, returned_text, (size_t)n) != 0)
        edit_last_function = EDIT_COMMAND;
    // The binding runs against the default connection with no earlier error pending.
    current_conn = default_conn;
    core_error = 0;
    // At most EDIT_SIZE - 2 bytes of the caller's line are loaded into the edit state.
    edit_set_bytes(buffer, n < EDIT_SIZE - 2 ? n : EDIT_SIZE - 2, *cursor);
    bind_run(b);
    // A command's showing form (#alias x, #bind KP8, ...) lands in the line
    // now rather than after the next line the player enters.
    if (next_input[0]) {
        // next_input is cleared once moved, so it is not inserted a second time later.
        edit_set(next_input, EDIT_SIZE - 1, EDIT_SIZE);
        next_input[0] = 0;
    }
    // Truncates to what the caller's buffer holds and clamps the cursor: with size 10, an edit
    // length of 15 and cursor 12, nine bytes are copied and the cursor becomes 9.
    int out = edit_length < size - 1 ? edit_length : size - 1;
    memcpy(buffer, edit_buffer, (size_t)out);
    buffer[out] = 0;
    *cursor = edit_cursor < out ? edit_cursor : out;
    // edit_length < EDIT_SIZE, so the result always fits
    memcpy(returned_text, buffer, (size_t)out);
    returned_length = out;
    returned_cursor = *cursor;
    return 1;
}

// ---- text forms of sequences ----------------------------------------------------------

const char *sequence_to_text(const char *bytes, int length)
{
    // Returns a static buffer that is reused and grown, so each result is only valid until the
    // next call. Each byte takes at most four characters (a backslash and three octal digits) plus
    // one NUL. If growing fails, "" is returned and the old buffer is kept.
    static char *text;
    static int capacity;
    int need = length * 4 + 1;
    if (need > capacity) {
        char *grown = (char *)realloc(text, (size_t)need);
        if (!grown)
            return "";
        text = grown;
        capacity = need;
    }
    char *p = text;
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        // The c test keeps strchr from matching the terminating NUL. Byte 0 falls through to the
        // control branch and becomes "^@", and ESC becomes "^[".
        if (c == '^' || c == '\\' || (c && strchr("{}();\"=", c))) {
            // a backslash is escaped too, or it would swallow what follows
            // when the text is read back
            *p++ = '\\';
            *p++ = (char)c;
        } else if (c == 127) {
            *p++ = '^';
            *p++ = '?';
        } else if (c >= 128) {
            // Five bytes hold the backslash, three digits and the NUL; p advances by the four
            // written, e.g. 200 becomes "\310".
            p += snprintf(p, 5, "\\%03o", c);
        } else if (c < 32) {
            *p++ = '^';
            *p++ = (char)(c + 64);
        } else {
            *p++ = (char)c;
        }
    }
    *p = 0;
    return text;
}

static bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Reads up to the first unescaped '=' or the end and returns where it stopped. Bytes past capacity
// are parsed but dropped; *length counts only the bytes stored. Example: "^[[A=up" gives ESC '['
// 'A' with length 3 and returns a pointer to the '='.
const char *text_to_sequence(const char *text, char *out, int capacity, int *length)
{
    int n = 0;
    const char *p = text;
    while (*p && *p != '=') {
        int byte = -1;
        if (*p == '^') {
            // '@' too: NUL is written "^@" and must read back
            if (p[1] >= '@' && p[1] <= '_')
                byte = p[1] & 31;
            else if (p[1] == '?')
                byte = 127;
            // A '^' followed by anything outside '@'..'_' or '?' (lowercase letters included)
            // yields no byte but still consumes both characters; a '^' at the very end consumes
            // only itself.
            p += p[1] ? 2 : 1;
        } else if (*p == '\\') {
            if (is_octal(p[1]) && is_octal(p[2]) && is_octal(p[3])) {
                // Exactly three octal digits are taken, masked to one byte, so "\777" gives 255.
                byte = ((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0')) & 255;
                p += 4;
            } else if (p[1]) {
                // Any other escaped character stands for itself, including '=', '^' and '\'.
                byte = (unsigned char)p[1];
                p += 2;
            } else {
                p++;
            }
        } else {
            byte = (unsigned char)*p++;
        }
        if (byte >= 0 && n < capacity)
            out[n++] = (char)byte;
    }
    *length = n;
    return p;
}

// ---- key capture --------------------------------------------------------------------

int key_capture_prompt(const char *name, char *out)
{
    core_message("#please press the key \"%s\" : ", name);
    out_flush();
    // The first byte is read with argument 0 and later ones with 100, until key_capture returns a
    // negative value or KEY_CAPTURE_MAX bytes are held; key_capture(-1) is called on both ways
    // out. out must hold KEY_CAPTURE_MAX bytes.
    int c = key_capture(0);
    if (c < 0) {
        key_capture(-1);
        core_message("#unable to get key. Giving up.\n");
        return -1;
    }
    int n = 0;
    out[n++] = (char)c;
    while (n < KEY_CAPTURE_MAX && (c = key_capture(100)) >= 0)
        out[n++] = (char)c;
    key_capture(-1);
    for (int i = 0; i < n; i++) {
        unsigned char b = (unsigned char)out[i];
        if (b == 27)
            out_text("esc ");
        else if (b == ' ')
            out_text("space ");
        else if (b == 127)
            out_text("del ");
        else if (b >= 128)
            out_printf("\\%03o ", b);
        else if (b < 32)
            out_printf("^%c ", b + 64);
        else
            out_printf("%c ", b);
    }
    out_char('\n');
    out_column = 0;
    // A key whose first byte is printable ASCII (32..126) is refused after it has been echoed.
    if ((unsigned char)out[0] >= 32 && (unsigned char)out[0] <= 126) {
        core_message("#that is not a redefinable key.\n");
        return -1;
    }
    return n;
}

// ---- messages --------------------------------------------------------------------------

// "#words name sequence=content".
static void print_binding(const char *words, const KeyBinding *b)
{
    const char *sequence = sequence_to_text(b->sequence, b->length);
    if (b->function == EDIT_COMMAND)
        core_message("#%s %s %s=%s\n", words, b->name, sequence, b->text ? b->text : "");
    else
        core_message("#%s %s %s=%s%s%s\n", words, b->name, sequence, edit_function_name(b->function),
                     b->text ? " " : "", b->text ? b->text : "");
}

// Builds the same "#bind name key=content" text that show_binding puts into the input line. Every
// append may move the string, so out is reassigned each time.
DynStr bind_definition(DynStr out, const KeyBinding *b)
{
    out = dynstr_append_text(out, "#bind ");
    out = dynstr_append_text(out, b->name);
    out = dynstr_append_char(out, ' ');
    out = dynstr_append_text(out, sequence_to_text(b->sequence, b->length));
    out = dynstr_append_char(out, '=');
    if (b->function == EDIT_COMMAND) {
        out = dynstr_append_text(out, b->text ? b->text : "");
    } else {
        out = dynstr_append_text(out, edit_function_name(b->function));
        if (b->text) {
            out = dynstr_append_char(out, ' ');
            out = dynstr_append_text(out, b->text);
        }
    }
    return out;
}

// The binding whose sequence agrees with `sequence` over the shorter of the
// two lengths: a terminal could not tell the two keys apart.
static KeyBinding *clashing(const char *sequence, int length, const KeyBinding *except)
{
    for (KeyBinding *b = bind_list; b; b = b->next) {
        // Compares only the shorter length: an existing single ESC clashes with every sequence
        // that begins with ESC, arrow keys included. The binding given as except is skipped, which
        // lets #rebind keep or extend its own key.
        int n = b->length < length ? b->length : length;
        if (b != except && memcmp(b->sequence, sequence, (size_t)n) == 0)
            return b;
    }
    return NULL;
}

// A value whose first word is an editing function's name makes an editing
// binding, the rest after one space its argument; anything else is a command.
static int parse_content(const char *value, const char **text)
{
    // The first word runs up to the first space. edit_function_find returning 0 makes the whole
    // value a command, e.g. "look here" when "look" is no function name. For a function only one
    // space is skipped, so a second space stays in front of the argument, and a trailing space
    // alone gives a null argument.
    const char *space = strchr(value, ' ');
    int word = space ? (int)(space - value) : (int)strlen(value);
    int function = edit_function_find(value, word);
    if (function == 0) {
        *text = value;
        return EDIT_COMMAND;
    }
    *text = space && space[1] ? space + 1 : NULL;
    return function;
}

// Does the binding's file line read back as one instruction? The name and
// the command are written as they are but the key in its escaped text
// form: a bracket or quote of the key as typed that hid a ';' of the
// command from the reader hides it no longer, and the line would end
// there when the file is read (or the shown form entered again).
static bool reads_back(const char *name, const char *sequence, int length, int function, const char *text)
{
    // A temporary binding on the stack that points at the caller's strings, so nothing is
    // allocated except the line.
    KeyBinding b = {NULL, (char *)name, (char *)sequence, length, function, (char *)text};
    DynStr line = bind_definition(NULL, &b);
    if (!line) {
        report_system_error("malloc");
        return false;
    }
    // On failure the message shows the content after the line's first '=' wrapped in braces, and
    // core_error becomes ERR_SYNTAX.
    bool one = reads_as_one_instruction(line);
    if (!one) {
        core_message("#bind command holds a ';' outside braces, write it as {%s}\n", strchr(line, '=') + 1);
        core_error = ERR_SYNTAX;
    }
    dynstr_free(line);
    return one;
}

// ---- commands ---------------------------------------------------------------------------

static void list_bindings(bool editing)
{
    // With editing true only editing-function bindings are listed, otherwise only command
    // bindings; the header is printed just before the first one listed.
    bool any = false;
    for (KeyBinding *b = bind_list; b; b = b->next) {
        if ((b->function != EDIT_COMMAND) != editing)
            continue;
        if (!any)
            core_message(editing ? "#line-editing keys:\n" : "#user-defined keys:\n");
        any = true;
        print_binding("bind", b);
        const char *hidden = menu_key_hiding(b);
        if (hidden)
            core_message("#  (never runs: the menu shortcut %s takes this key first)\n", hidden);
    }
    if (!any)
        core_message("#no key bindings defined right now.\n");
}

// The definition is placed into the next input line rather than printed. snprintf may report more
// than fits, so the length passed on is clamped to the buffer minus its NUL.
static void show_binding(const char *name)
{
    KeyBinding *b = bind_find(name);
    if (!b) {
        core_message("#no such key: \"%s\"\n", name);
        return;
    }
    char line[CORE_PATH_MAX];
    const char *sequence = sequence_to_text(b->sequence, b->length);
    int length;
    if (b->function == EDIT_COMMAND)
        length = snprintf(line, sizeof line, "#bind %s %s=%s", b->name, sequence, b->text ? b->text : "");
    else
        length = snprintf(line, sizeof line, "#bind %s %s=%s%s%s", b->name, sequence,
                          edit_function_name(b->function), b->text ? " " : "", b->text ? b->text : "");
    set_next_input(line, length < (int)sizeof line ? length : (int)sizeof line - 1);
}

// "#bind name sequence=value": the key given as text, no question asked.
static void bind_typed_sequence(const char *name, const char *typed)
{
    // Each input character yields at most one byte, so strlen + 1 is always enough.
    int capacity = (int)strlen(typed) + 1;
    char *sequence = (char *)malloc((size_t)capacity);
    if (!sequence) {
        report_system_error("malloc");
        return;
    }
    int length;
    const char *stop = text_to_sequence(typed, sequence, capacity, &length);
    // Rejects a missing '=', nothing after it, or a key that decoded to no bytes.
    if (*stop != '=' || !stop[1] || length == 0) {
        core_message("#syntax error: \"#bind %s %s\"\n", name, sequence_to_text(sequence, length));
        free(sequence);
        return;
    }
    const char *value = stop + 1;
    // Checked before bind_add, which would remove the old binding of this name.
    bool existed = bind_find(name) != NULL;
    const char *text;
    int function = parse_content(value, &text);
    if (!reads_back(name, sequence, length, function, text)) {
        free(sequence);
        return;
    }
    KeyBinding *b = bind_add(name, sequence, length, function, text);
    if (b && opt(OPT_INFO))
        core_message("#%s: %s %.*s=%s\n", existed ? "redefined key" : "new key binding", name,
                     (int)(stop - typed), typed, value);
    if (b && opt(OPT_INFO))  // not while loading the definitions file, which turns it off
        menu_key_warn(b);
    free(sequence);
}

// An empty value deletes the named binding. An existing binding keeps its key and gets new
// content. A new name asks for a key press and refuses a key that clashes with any binding.
static void bind_value(const char *name, const char *value)
{
    KeyBinding *b = bind_find(name);
    if (!*value) {
        if (!b) {
            core_message("#no such key: \"%s\"\n", name);
            return;
        }
        if (opt(OPT_INFO))
            print_binding("deleting key binding:", b);
        bind_delete(b);
        return;
    }
    const char *text;
    int function = parse_content(value, &text);
    if (b) {
        if (!reads_back(name, b->sequence, b->length, function, text))
            return;
        if (set_content(b, function, text) && opt(OPT_INFO))
            core_message("#redefined key: %s %s=%s\n", b->name, sequence_to_text(b->sequence, b->length), value);
        return;
    }
    // Sized to what key_capture_prompt can write.
    char sequence[KEY_CAPTURE_MAX];
    int length = key_capture_prompt(name, sequence);
    if (length < 0)
        return;
    KeyBinding *other = clashing(sequence, length, NULL);
    if (other) {
        print_binding("key already bound as:", other);
        return;
    }
    if (!reads_back(name, sequence, length, function, text))
        return;
    b = bind_add(name, sequence, length, function, text);
    if (b && opt(OPT_INFO))
        core_message("#new key binding: %s %s=%s\n", name, sequence_to_text(sequence, length), value);
    if (b && opt(OPT_INFO))
        menu_key_warn(b);
}

// "#bind" lists command keys, "#bind edit" lists editing keys, "#bind name" shows one binding in
// the input line, "#bind name=value" defines by content and captured key, and "#bind name
// keytext=value" takes the key as text.
void cmd_bind(char *arg)
{
    if (definition_breaks_line("bind", arg))
        return;
    char *p = skip_spaces(arg);
    if (!*p) {
        list_bindings(false);
        return;
    }
    char *name = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '=')
        p++;
    // An '=' right after the name, with no space, selects the content form.
    if (*p == '=') {
        if (p == name) {
            // a binding needs a name to be shown, changed or deleted by
            core_message("#syntax error: \"#bind %s\"\n", name);
            return;
        }
        *p = 0;
        bind_value(name, p + 1);
        return;
    }
    // rest is found before the name is cut at p; cutting first would end the string there and make
    // rest always empty.
    char *rest = skip_spaces(p);
    *p = 0;
    if (*rest)
        bind_typed_sequence(name, rest);
    else if (strcmp(name, "edit") == 0)
        list_bindings(true);
    else
        show_binding(name);
}

// Gives a binding a new key, typed as text or captured; false when nothing
// changed.
static bool rebind(KeyBinding *b, const char *typed)
{
    char captured[KEY_CAPTURE_MAX];
    char *sequence = captured;
    int length;
    // Text after an unescaped '=' in the typed key is ignored.
    if (*typed) {
        int capacity = (int)strlen(typed) + 1;
        sequence = (char *)malloc((size_t)capacity);
        if (!sequence) {
            report_system_error("malloc");
            return false;
        }
        text_to_sequence(typed, sequence, capacity, &length);
        if (length == 0) {
            core_message("#syntax error: \"#rebind %s %s\"\n", b->name, typed);
            free(sequence);
            return false;
        }
    } else {
        length = key_capture_prompt(b->name, captured);
        if (length < 0)
            return false;
    }
    // A refused clash, a failed read-back or a failed copy all leave the binding's key unchanged
    // and return false.
    KeyBinding *other = clashing(sequence, length, b);
    bool changed = false;
    if (other)
        print_binding("key already bound as:", other);
    else if (reads_back(b->name, sequence, length, b->function, b->text) &&
             (changed = set_sequence(b, sequence, length)) && opt(OPT_INFO))
        print_binding("redefined key:", b);
    if (changed && opt(OPT_INFO))
        menu_key_warn(b);
    // Only the heap copy of a typed key is freed; a captured key lives on the stack.
    if (sequence != captured)
        free(sequence);
    return changed;
}

void cmd_rebind(char *arg)
{
    // The first word names the binding; anything after it is the key as text, and none means
    // capture.
    char *name = skip_spaces(arg);
    if (!*name) {
        core_message("#rebind: missing key.\n");
        return;
    }
    char *p = name;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    char *rest = skip_spaces(p);
    *p = 0;
    KeyBinding *b = bind_find(name);
    if (!b) {
        core_message("#no such key: \"%s\"\n", name);
        return;
    }
    rebind(b, rest);
}

// Control characters and Meta+letter keys are the same on every terminal;
// #rebindall leaves them alone.
static bool same_everywhere(const KeyBinding *b)
{
    // The signed comparison also counts bytes 128..255 as single keys left alone; Del (127) is
    // not, so it is asked for again.
    if (b->length == 1 && (signed char)b->sequence[0] <= 31)
        return true;
    // ESC followed by a letter or digit is skipped; ESC with Tab, BS or Del is not.
    if (b->length == 2 && b->sequence[0] == 27) {
        unsigned char c = (unsigned char)b->sequence[1];
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return false;
}

static void rebind_every(bool all)
{
    for (KeyBinding *b = bind_list; b; b = b->next) {
        if (!all && same_everywhere(b))
            continue;
        // The first refused or failed key stops the whole walk. The walk itself is safe to
        // continue because set_sequence does not change the name order.
        if (!rebind(b, ""))
            return;
    }
}

void cmd_rebindall(char *arg) { rebind_every(false); }
void cmd_rebindALL(char *arg) { rebind_every(true); }

// Only the first word counts; bind_run applies the same depth limit as pressing the key.
void cmd_key(char *arg)
{
    char *name = skip_spaces(arg);
    char *p = name;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    *p = 0;
    if (!*name)
        return;
    KeyBinding *b = bind_find(name);
    if (!b) {
        core_message("#no such key: \"%s\"\n", name);
        return;
    }
    bind_run(b);
}

void cmd_keyedit(char *arg)
{
    char *name = skip_spaces(arg);
    if (!*name)
        return;
    char *p = name;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    const char *argument = NULL;
    if (*p) {
        *p = 0;
        if (p[1])
            argument = p + 1;
    }
    // An unknown function name is reported and nothing runs.
    int function = edit_function_find(name, -1);
    if (!function) {
        core_message("#no such editing function: \"%s\"\n", name);
        return;
    }
    edit_run_function(function, argument);
}
