// Key bindings: the byte sequences a terminal would send for keys, bound to
// a command or to a line-editing function, and the commands that define,
// capture, list and run them.
#pragma once
#include "core/base/dynstr.h"

struct KeyBinding {
    KeyBinding *next;
    char *name;
    char *sequence;  // `length` bytes (NUL allowed), with a NUL after them
    int length;
    int function;    // EDIT_COMMAND: `text` is a command; else an editing function
    char *text;      // the command, or the function's argument; may be null
};

// Sorted by name in ascending byte order.
extern KeyBinding *bind_list;

// Adds a binding (replacing one of the same name); length 0 takes the
// sequence as a NUL-terminated text. Null when memory runs out (reported).
KeyBinding *bind_add(const char *name, const char *sequence, int length, int function, const char *text);
KeyBinding *bind_find(const char *name);
// Replace what a binding does, or its key; false when memory runs out
// (reported).
bool bind_set_content(KeyBinding *binding, int function, const char *text);
bool bind_set_sequence(KeyBinding *binding, const char *sequence, int length);
void bind_delete(KeyBinding *binding);
void bind_clear(void);
// Both default sets: the editing keys and the keypad walking keys.
void bind_defaults(void);
void keys_install_default_editing(void);
void keys_install_default_keypad(void);
int keys_count(void);

// The binding of exactly this sequence, else for a cursor key the binding
// of the same key in the other cursor-key mode (ESC [ X and ESC O X).
KeyBinding *bind_lookup(const char *sequence, int length);

// The readable form of a sequence, as #bind takes it back (in a static
// buffer, valid until the next call).
const char *sequence_to_text(const char *bytes, int length);
// Parses the readable form up to an unescaped '=' or the end into `out`
// (at most `capacity` bytes); returns where it stopped.
const char *text_to_sequence(const char *text, char *out, int capacity, int *length);
// Asks the player to press the key for binding `name` and reads its bytes
// through the GUI's key capture. Returns the length, or -1 when no usable
// key came (the reason is printed). `out` holds KEY_CAPTURE_MAX bytes.
enum { KEY_CAPTURE_MAX = 19 };
int key_capture_prompt(const char *name, char *out);

// The binding as the command that defines it: "#bind name sequence=..."
// (for the definitions file and the definitions managers).
DynStr bind_definition(DynStr out, const KeyBinding *binding);
