/*
 * Key bindings live in a singly linked list sorted by name, and each node owns heap copies of its
 * name, its sequence bytes and its optional text. bind_add is the one way in: the default tables
 * go through it as well, and it replaces any binding of the same name. bind_lookup maps the bytes
 * a terminal sent to a binding. sequence_to_text and text_to_sequence convert between those bytes
 * and the readable form, bind_definition uses the first to write the #bind line that recreates a
 * binding, and key_capture_prompt reads a pressed key's bytes from the GUI.
 */
#include "core/kinds/keys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"
#include "core/kinds/edit.h"
#include "core/kinds/menu_keys.h"
#include "core/kinds/logs.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

KeyBinding *bind_list;

// ---- the list ----------------------------------------------------------------

static void free_binding(KeyBinding *b)
{
    free(b->name);
    free(b->sequence);
    free(b->text);
    free(b);
}

KeyBinding *bind_find(const char *name)
{
    // Names are unique because bind_add removes any older binding of the same name.
    for (KeyBinding *b = bind_list; b; b = b->next)
        if (strcmp(b->name, name) == 0)
            return b;
    return NULL;
}

void bind_delete(KeyBinding *binding)
{
    // Walking the links through a pointer to pointer lets the head be removed without a special
    // case; a binding not in the list is left alone and not freed.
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

static char *copy_bytes(const char *bytes, int n)
{
    // One extra byte holds a NUL, so even a sequence containing NUL bytes is terminated after its
    // length.
    char *copy = (char *)malloc((size_t)n + 1);
    if (copy) {
        memcpy(copy, bytes, (size_t)n);
        copy[n] = 0;
    }
    return copy;
}

KeyBinding *bind_add(const char *name, const char *sequence, int length, int function, const char *text)
{
    // A sequence holding NUL bytes needs an explicit length; zero or negative falls back to
    // strlen.
    if (length <= 0)
        length = (int)strlen(sequence);
    KeyBinding *b = (KeyBinding *)calloc(1, sizeof *b);
    if (b) {
        b->name = copy_bytes(name, (int)strlen(name));
        b->sequence = copy_bytes(sequence, length);
        b->text = text ? copy_bytes(text, (int)strlen(text)) : NULL;
    }
    // calloc zeroed the fields, so free_binding can run on a partly filled node.
    if (!b || !b->name || !b->sequence || (text && !b->text)) {
        if (b)
            free_binding(b);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    b->length = length;
    b->function = function;
    // The old binding goes only after every copy succeeded, so running out of memory leaves it in
    // place.
    KeyBinding *old = bind_find(name);
    if (old)
        bind_delete(old);
    KeyBinding **link = &bind_list;
    // Inserts before the first name not less than the new one; "C-b" goes between "C-a" and "C-d",
    // and in byte order every uppercase letter sorts before every lowercase one.
    while (*link && strcmp((*link)->name, name) < 0)
        link = &(*link)->next;
    b->next = *link;
    *link = b;
    return b;
}

int keys_count(void)
{
    int n = 0;
    for (KeyBinding *b = bind_list; b; b = b->next)
        n++;
    return n;
}

// Replaces what a binding does.
bool bind_set_content(KeyBinding *b, int function, const char *text)
{
    // The copy is made before the old text is freed, so a failure leaves the binding unchanged; a
    // null text clears it.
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

bool bind_set_sequence(KeyBinding *b, const char *sequence, int length)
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
    // 0 makes bind_add take the sequence as NUL-terminated text.
    int length;  // 0: a text
    int function;
    const char *text;
};

// Several keys share a function, such as BS and Del, and Meta keys are ESC followed by the key's
// byte; bind_add sorts by name, so the order of this table does not matter.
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

// Bound to commands, whose text is sent when the key is pressed.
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

static void install(const DefaultKey *keys, int count)
{
    // A failed bind_add has already been reported, and the loop goes on with the next key.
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

void bind_defaults(void)
{
    // The two tables share no name, so neither set replaces the other; bindings already present
    // stay unless a default has their name.
    keys_install_default_editing();
    keys_install_default_keypad();
}

// ---- lookup and running -----------------------------------------------------------

KeyBinding *bind_lookup(const char *sequence, int length)
{
    if (!sequence || length <= 0)
        return NULL;
    // When two bindings share a sequence, the one whose name sorts first wins.
    for (KeyBinding *b = bind_list; b; b = b->next)
        if (b->length == length && memcmp(b->sequence, sequence, (size_t)length) == 0)
            return b;
    // Cursor keys, Home and End arrive in either cursor-key mode.
    if (length == 3 && sequence[0] == 27 && (sequence[1] == '[' || sequence[1] == 'O') &&
        sequence[2] && strchr("ABCDHF", sequence[2])) {
        // A received ESC O A with no exact binding finds "Up" through its ESC [ A sequence.
        char other = sequence[1] == '[' ? 'O' : '[';
        for (KeyBinding *b = bind_list; b; b = b->next)
            if (b->length == 3 && b->sequence[0] == 27 && b->sequence[1] == other && b->sequence[2] == sequence[2])
                return b;
    }
    return NULL;
}

// ---- text forms of sequences ----------------------------------------------------------

const char *sequence_to_text(const char *bytes, int length)
{
    // The worst case is four output bytes for one input byte ("\ooo") plus the NUL; if growing
    // fails the result is "".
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
        // '=' is escaped because text_to_sequence stops at an unescaped '='; the `c &&` check is
        // needed because strchr would match NUL against the terminator.
        if (c == '^' || c == '\\' || (c && strchr("{}();\"=", c))) {
            // a backslash is escaped too, or it would swallow what follows
            // when the text is read back
            *p++ = '\\';
            *p++ = (char)c;
        } else if (c == 127) {
            *p++ = '^';
            *p++ = '?';
        } else if (c >= 128) {
            // A size of 5 covers the backslash, three octal digits and the NUL, and p advances by
            // the 4 printed; 233 becomes "\351".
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

const char *text_to_sequence(const char *text, char *out, int capacity, int *length)
{
    int n = 0;
    const char *p = text;
    while (*p && *p != '=') {
        int byte = -1;
        // "^[" reads back as 27 and "^?" as 127; other bytes after a caret, such as a lowercase
        // "^a", produce no byte but are still consumed, and a lone trailing caret is consumed
        // alone.
        if (*p == '^') {
            // '@' too: NUL is written "^@" and must read back
            if (p[1] >= '@' && p[1] <= '_')
                byte = p[1] & 31;
            else if (p[1] == '?')
                byte = 127;
            p += p[1] ? 2 : 1;
        } else if (*p == '\\') {
            // Only three octal digits form a byte ("\351" is 233, masked to 8 bits); otherwise the
            // backslash takes the next byte literally, so "\=" yields '=' without ending the
            // parse.
            if (is_octal(p[1]) && is_octal(p[2]) && is_octal(p[3])) {
                byte = ((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0')) & 255;
                p += 4;
            } else if (p[1]) {
                byte = (unsigned char)p[1];
                p += 2;
            } else {
                p++;
            }
        } else {
            byte = (unsigned char)*p++;
        }
        // Bytes past capacity are parsed but dropped, so the returned pointer still reaches the
        // '=' or the end.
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
    // The first byte is waited for with argument 0, and later calls with 100 collect the rest
    // until one fails or KEY_CAPTURE_MAX bytes are held; every path after the first call ends with
    // key_capture(-1), and out is not NUL-terminated.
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
    // A first byte that is printable, such as a plain 'a', is refused; control bytes, ESC
    // sequences and bytes of 127 and above are accepted.
    if ((unsigned char)out[0] >= 32 && (unsigned char)out[0] <= 126) {
        core_message("#that is not a redefinable key.\n");
        return -1;
    }
    return n;
}

// ---- the #bind line ------------------------------------------------------------------

DynStr bind_definition(DynStr out, const KeyBinding *b)
{
    // KP8 gives "#bind KP8 ^[Ox=n"; an editing function is written by name, followed by a space
    // and its argument when it has one.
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
