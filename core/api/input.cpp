// The entry points of the input line: what a key is bound to, running a
// binding, and the keys the shell's menus take first.
#include <string.h>

#include "core/core.h"
#include "core/base/state.h"
#include "core/kinds/edit.h"
#include "core/kinds/keys.h"
#include "core/kinds/menu_keys.h"
#include "core/run/key_run.h"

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
static int returned_length = -1;
static int returned_cursor;

int core_run_key_binding(const char *sequence, int length, char *buffer, int size, int *cursor)
{
    KeyBinding *b = bind_lookup(sequence, length);
    if (!b || !buffer || size <= 0 || !cursor)
        return 0;
    int n = (int)strnlen(buffer, (size_t)size);
    if (n != returned_length || *cursor != returned_cursor || memcmp(buffer, returned_text, (size_t)n) != 0)
        edit_last_function = EDIT_COMMAND;
    current_conn = default_conn;
    core_error = 0;
    edit_set_bytes(buffer, n < EDIT_SIZE - 2 ? n : EDIT_SIZE - 2, *cursor);
    bind_run(b);
    // A command's showing form (#alias x, #bind KP8, ...) lands in the line
    // now rather than after the next line the player enters.
    if (next_input[0]) {
        edit_set(next_input, EDIT_SIZE - 1, EDIT_SIZE);
        next_input[0] = 0;
    }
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

void core_set_menu_keys(const CoreMenuKey *keys, int count)
{
    menu_keys_clear();
    for (int i = 0; keys && i < count; i++)
        menu_keys_add(keys[i].sequence, keys[i].length, keys[i].shortcut, keys[i].item);
}
