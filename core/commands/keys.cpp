// #bind, #rebind, #rebindall, #rebindALL, #key and #keyedit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/kinds/common.h"
#include "core/run/dispatch.h"
#include "core/kinds/edit.h"
#include "core/kinds/keys.h"
#include "core/kinds/menu_keys.h"
#include "core/run/key_run.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

// "#words name sequence=content".
static void print_binding(const char *words, const KeyBinding *b)
{
    // sequence_to_text gives the key in its escaped text form. An editing binding prints its
    // function name, then a space and the argument only when there is an argument.
    const char *sequence = sequence_to_text(b->sequence, b->length);
    if (b->function == EDIT_COMMAND)
        core_message("#%s %s %s=%s\n", words, b->name, sequence, b->text ? b->text : "");
    else
        core_message("#%s %s %s=%s%s%s\n", words, b->name, sequence, edit_function_name(b->function),
                     b->text ? " " : "", b->text ? b->text : "");
}

// The binding whose sequence agrees with `sequence` over the shorter of the
// two lengths: a terminal could not tell the two keys apart.
static KeyBinding *clashing(const char *sequence, int length, const KeyBinding *except)
{
    for (KeyBinding *b = bind_list; b; b = b->next) {
        // The match is on the shorter length, so one key being a prefix of the other counts.
        // Example: a bound "\e[A" clashes with a new "\e[" because n is 2. except lets rebind skip
        // the binding that is being changed.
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
    const char *space = strchr(value, ' ');
    int word = space ? (int)(space - value) : (int)strlen(value);
    // edit_function_find gives 0 when the first word (up to the first space or the end) names no
    // editing function. In that case the whole value, spaces included, is the command text.
    int function = edit_function_find(value, word);
    if (function == 0) {
        *text = value;
        return EDIT_COMMAND;
    }
    *text = space && space[1] ? space + 1 : NULL;
    return function;
}

static void list_bindings(bool editing)
{
    bool any = false;
    for (KeyBinding *b = bind_list; b; b = b->next) {
        // `editing` picks which half is listed: command bindings when false, editing-function
        // bindings when true. The header prints once, before the first match.
        if ((b->function != EDIT_COMMAND) != editing)
            continue;
        if (!any)
            core_message(editing ? "#line-editing keys:\n" : "#user-defined keys:\n");
        any = true;
        print_binding("bind", b);
        // menu_key_hiding names a menu shortcut that would take this key first. Such a binding is
        // still listed, but flagged.
        const char *hidden = menu_key_hiding(b);
        if (hidden)
            core_message("#  (never runs: the menu shortcut %s takes this key first)\n", hidden);
    }
    if (!any)
        core_message("#no key bindings defined right now.\n");
}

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
    // snprintf returns the length it wanted, which can be more than the buffer holds. The length
    // passed on is clamped to what was written, sizeof line - 1 at most.
    set_next_input(line, length < (int)sizeof line ? length : (int)sizeof line - 1);
}

// Does the binding's file line read back as one instruction? The name and
// the command are written as they are but the key in its escaped text
// form: a bracket or quote of the key as typed that hid a ';' of the
// command from the reader hides it no longer, and the line would end
// there when the file is read (or the shown form entered again).
static bool reads_back(const char *name, const char *sequence, int length, int function, const char *text)
{
    // A temporary binding on the stack lets the definition line be rendered and tested before any
    // real binding is created or changed.
    KeyBinding b = {NULL, (char *)name, (char *)sequence, length, function, (char *)text};
    DynStr line = bind_definition(NULL, &b);
    if (!line) {
        report_system_error("malloc");
        return false;
    }
    bool one = reads_as_one_instruction(line);
    if (!one) {
        // In the rendered line, '=' separates the key from the command, so the text after it is
        // the command the player should wrap in braces.
        core_message("#bind command holds a ';' outside braces, write it as {%s}\n", strchr(line, '=') + 1);
        core_error = ERR_SYNTAX;
    }
    dynstr_free(line);
    return one;
}

// "#bind name sequence=value": the key given as text, no question asked.
static void bind_typed_sequence(const char *name, const char *typed)
{
    int capacity = (int)strlen(typed) + 1;
    char *sequence = (char *)malloc((size_t)capacity);
    if (!sequence) {
        report_system_error("malloc");
        return;
    }
    int length;
    const char *stop = text_to_sequence(typed, sequence, capacity, &length);
    // The key text must stop at '=', have something after it and decode to at least one byte.
    // "#bind x key=" is a syntax error on this path, while in bind_value an empty value deletes.
    if (*stop != '=' || !stop[1] || length == 0) {
        core_message("#syntax error: \"#bind %s %s\"\n", name, sequence_to_text(sequence, length));
        free(sequence);
        return;
    }
    const char *value = stop + 1;
    // Looked up before bind_add, so that the message can tell a redefinition from a new binding.
    bool existed = bind_find(name) != NULL;
    const char *text;
    int function = parse_content(value, &text);
    if (!reads_back(name, sequence, length, function, text)) {
        free(sequence);
        return;
    }
    KeyBinding *b = bind_add(name, sequence, length, function, text);
    // The message echoes the key as it was typed, up to the '=', not in its decoded form.
    if (b && opt(OPT_INFO))
        core_message("#%s: %s %.*s=%s\n", existed ? "redefined key" : "new key binding", name,
                     (int)(stop - typed), typed, value);
    if (b && opt(OPT_INFO))  // not while loading the definitions file, which turns it off
        menu_key_warn(b);
    free(sequence);
}

static void bind_value(const char *name, const char *value)
{
    KeyBinding *b = bind_find(name);
    // An empty value deletes the named binding. The binding is printed before bind_delete, while b
    // is still valid.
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
    // An existing binding keeps its key and gets only new content. The key prompt below is reached
    // only for a new name.
    if (b) {
        if (!reads_back(name, b->sequence, b->length, function, text))
            return;
        if (bind_set_content(b, function, text) && opt(OPT_INFO))
            core_message("#redefined key: %s %s=%s\n", b->name, sequence_to_text(b->sequence, b->length), value);
        return;
    }
    char sequence[KEY_CAPTURE_MAX];
    // key_capture_prompt asks for the key to be pressed. A negative length means no key was taken,
    // and nothing is bound.
    int length = key_capture_prompt(name, sequence);
    if (length < 0)
        return;
    // A newly captured key is checked against every existing binding. A clash shows the other
    // binding and adds nothing.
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
    if (*p == '=') {
        // "#bind =x" has an empty name, and it is refused before the '=' is cut off.
        if (p == name) {
            // a binding needs a name to be shown, changed or deleted by
            core_message("#syntax error: \"#bind %s\"\n", name);
            return;
        }
        *p = 0;
        bind_value(name, p + 1);
        return;
    }
    // Without '=', the name ends at the first blank. What follows is a typed key with its value.
    char *rest = skip_spaces(p);
    *p = 0;
    // With nothing after the name, "edit" lists the editing bindings, and any other name puts that
    // binding's definition into the input line.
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
    // A typed key is decoded into a heap buffer sized from its text. A captured key goes into the
    // stack buffer. `sequence != captured` at the end tells which of the two to free.
    char captured[KEY_CAPTURE_MAX];
    char *sequence = captured;
    int length;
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
    // b is passed as the exception, so a binding never clashes with its own current key.
    KeyBinding *other = clashing(sequence, length, b);
    bool changed = false;
    if (other)
        print_binding("key already bound as:", other);
    else if (reads_back(b->name, sequence, length, b->function, b->text) &&
             (changed = bind_set_sequence(b, sequence, length)) && opt(OPT_INFO))
        print_binding("redefined key:", b);
    if (changed && opt(OPT_INFO))
        menu_key_warn(b);
    if (sequence != captured)
        free(sequence);
    return changed;
}

void cmd_rebind(char *arg)
{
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
    // An empty rest makes rebind prompt for the key to be pressed.
    rebind(b, rest);
}

// Control characters and Meta+letter keys are the same on every terminal;
// #rebindall leaves them alone.
static bool same_everywhere(const KeyBinding *b)
{
    // A single byte up to 31 is a control key. Two bytes, ESC (27) followed by a letter or digit,
    // are a Meta key.
    if (b->length == 1 && (signed char)b->sequence[0] <= 31)
        return true;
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
        // Each binding is captured again in list order. The first one that ends without a change
        // (no key taken, a clash, a refused line) stops the whole walk.
        if (!rebind(b, ""))
            return;
    }
}

void cmd_rebindall(char *arg) { rebind_every(false); }
void cmd_rebindALL(char *arg) { rebind_every(true); }

void cmd_key(char *arg)
{
    char *name = skip_spaces(arg);
    char *p = name;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    *p = 0;
    // A missing name does nothing and prints nothing.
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
        // The argument starts right after the one blank that ends the name. A name followed by
        // nothing, or by a single blank only, gets a null argument.
        if (p[1])
            argument = p + 1;
    }
    // The name has been cut at its first blank above, so the whole token is what gets looked up.
    int function = edit_function_find(name, -1);
    if (!function) {
        core_message("#no such editing function: \"%s\"\n", name);
        return;
    }
    edit_run_function(function, argument);
}
