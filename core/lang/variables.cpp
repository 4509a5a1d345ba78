/*
 * Keeps the named and numbered variables of both kinds and maps each variable index to its
 * storage. A named record sits in three structures at once: its kind's hash chain for var_lookup,
 * its kind's list in descending name order, and the slots table, whose entry index + 50 points at
 * its number or text. var_create and var_delete keep all three in step, and var_delete moves the
 * highest index into the freed one so indexes stay contiguous. Numbered variables -50..-1 live in
 * static arrays, and 0..9 in the current parameter frame. variables_init makes the table lazily
 * and turns storage held before start-up into the built-in text variables.
 */
#include "core/lang/variables.h"

#include <ctype.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"
#include "core/lang/arguments.h"
#include "core/lang/expr.h"
#include "core/base/trace.h"
#include "core/text/literal.h"
#include "core/base/nametable.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core/text/text.h"

// Slot s of the table belongs to variable index s - 50: slots 0..49 are the
// global numbered variables, 50..59 the parameters (reached through the
// current frame instead, so they stay empty here), 60 and up the named ones.
// The i-th named number and the i-th named text share slot 60 + i.
enum { NUMBERED_SLOTS = 60, FIRST_CAPACITY = 100 };

// Pointers, not values: each half points into a NamedVar record or into the global arrays.
struct VarSlot {
    long *number;
    DynStr *text;
};

static VarSlot *slots;
// Counted per kind; the table holds NUMBERED_SLOTS entries more than this.
static int capacity;  // named variables each kind may hold
// counts[kind] named variables use indexes 10 through 9 + counts[kind] with no gaps.
static int counts[2];
static NamedVar *buckets[2][NAME_BUCKETS];
static NamedVar *lists[2];
// Variables -50..-1, variable n at entry n + 50.
static long global_numbers[-NUMVAR_MIN];
static DynStr global_texts[-NUMVAR_MIN];
static bool global_literal[-NUMVAR_MIN];
// Remembered so these two records are recognized as built-ins and given no literal flag.
static NamedVar *builtin_prompt;
static NamedVar *builtin_last_line;

static bool is_name_start(char c) { return isalpha((unsigned char)c) || c == '_'; }
static bool is_word_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

bool var_valid_name(const char *name, int length)
{
    if (length <= 0 || !is_name_start(name[0]))
        return false;
    for (int i = 1; i < length; i++)
        if (!is_word_char(name[i]))
            return false;
    return true;
}

DynStr *numvar_text(int n)
{
    // 0..9 go to the running frame; -1 reaches global entry 49.
    if (n >= 0)
        return &param_frame()->text[n];
    return &global_texts[n - NUMVAR_MIN];
}

long *numvar_number(int n)
{
    if (n >= 0)
        return &param_frame()->number[n];
    return &global_numbers[n - NUMVAR_MIN];
}

static int bucket_of(const char *name, int length)
{
    // name_hash takes a terminated string: names under 128 bytes are copied to the stack, longer
    // ones to the heap.
    char small[128];
    if (length < (int)sizeof small) {
        memcpy(small, name, (size_t)length);
        small[length] = 0;
        return name_hash(small);
    }
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy)
        return 0;  // every bucket is searched the same way; only speed suffers
    memcpy(copy, name, (size_t)length);
    copy[length] = 0;
    int bucket = name_hash(copy);
    free(copy);
    return bucket;
}

static bool name_is(const NamedVar *v, const char *name, int length)
{
    // strncmp alone would match a stored name that only starts with these bytes; the terminator
    // check makes the length exact, and a query holding a NUL is rejected.
    return strncmp(v->name, name, (size_t)length) == 0 && v->name[length] == 0 &&
           memchr(name, 0, (size_t)length) == NULL;
}

NamedVar *var_lookup(const char *name, int length, int kind)
{
    if (trace_hook)  // a test's record of the variables read
        trace_hook(TRACE_VARIABLE, name, length);
    // Before variables_init nothing exists, so a lookup finds nothing without creating the table.
    if (!slots)
        return NULL;
    for (NamedVar *v = buckets[kind][bucket_of(name, length)]; v; v = v->hash_next)
        if (name_is(v, name, length))
            return v;
    return NULL;
}

DynStr *var_find_text(const char *name, int length)
{
    NamedVar *v = var_lookup(name, length, VAR_TEXT);
    return v ? &v->text : NULL;
}

long *var_find_number(const char *name, int length)
{
    NamedVar *v = var_lookup(name, length, VAR_NUMBER);
    return v ? &v->number : NULL;
}

// Doubles what each kind may hold; false with error 24 or 15 when it cannot.
static bool grow_slots(void)
{
    // Both checks keep 2 * capacity + 60 slots representable, as an int and as a byte count for
    // realloc.
    if (capacity > (INT_MAX - NUMBERED_SLOTS) / 2 ||
        (size_t)(2 * capacity + NUMBERED_SLOTS) > SIZE_MAX / sizeof(VarSlot)) {
        core_error = ERR_TOO_MANY_VARIABLES;
        return false;
    }
    // Capacity 100 grows to 200 and the table from 160 to 260 slots; only the 100 new slots are
    // zeroed, and the old ones keep their pointers.
    int new_capacity = 2 * capacity;
    int old_size = NUMBERED_SLOTS + capacity;
    int new_size = NUMBERED_SLOTS + new_capacity;
    VarSlot *grown = (VarSlot *)realloc(slots, sizeof(VarSlot) * (size_t)new_size);
    if (!grown) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return false;
    }
    memset(grown + old_size, 0, sizeof(VarSlot) * (size_t)(new_size - old_size));
    slots = grown;
    capacity = new_capacity;
    return true;
}

static void set_slot_half(int index, int kind, NamedVar *v)
{
    // Each slot has a number half and a text half, so the i-th named number and the i-th named
    // text share it while existing independently.
    VarSlot *slot = &slots[index - NUMVAR_MIN];
    if (kind == VAR_NUMBER)
        slot->number = v ? &v->number : NULL;
    else
        slot->text = v ? &v->text : NULL;
}

NamedVar *var_create(const char *name, int length, int kind)
{
    if (!slots)
        variables_init();
    // No check for an existing name is made; a new record goes in front of any same-name one, both
    // in its bucket and in the list.
    if (counts[kind] >= capacity && !grow_slots())
        return NULL;
    NamedVar *v = (NamedVar *)calloc(1, sizeof(NamedVar));
    char *copy = (char *)malloc((size_t)length + 1);
    if (!v || !copy) {
        free(v);
        free(copy);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    memcpy(copy, name, (size_t)length);
    copy[length] = 0;
    v->name = copy;
    // Indexes start at NUMVAR_MAX + 1, so the first named variable of a kind gets index 10 and
    // slot 60.
    v->index = NUMVAR_MAX + 1 + counts[kind];
    counts[kind]++;
    set_slot_half(v->index, kind, v);

    int bucket = name_hash(copy);
    v->hash_next = buckets[kind][bucket];
    buckets[kind][bucket] = v;

    // descending order: before the first name that is less or equal
    NamedVar **link = &lists[kind];
    while (*link && strcmp((*link)->name, copy) > 0)
        link = &(*link)->next;
    v->next = *link;
    *link = v;
    return v;
}

// These recover the record from a pointer to its number or text field; valid only for storage
// inside a NamedVar.
static NamedVar *record_of_number(long *p) { return (NamedVar *)(void *)((char *)p - offsetof(NamedVar, number)); }
static NamedVar *record_of_text(DynStr *p) { return (NamedVar *)(void *)((char *)p - offsetof(NamedVar, text)); }

// The literal flag of a text variable's storage; null for the built-ins,
// which are always literal.
static bool *literal_flag(DynStr *storage)
{
    // Storage is told apart by address: the global array, then a parameter frame, and anything
    // else is taken as a named record.
    if (storage >= &global_texts[0] && storage < &global_texts[-NUMVAR_MIN])
        return &global_literal[storage - global_texts];
    if (ParamFrame *f = param_frame_of(storage))
        return &f->literal[storage - f->text];
    NamedVar *v = record_of_text(storage);
    if (v == builtin_prompt || v == builtin_last_line)
        return NULL;
    return &v->literal;
}

bool var_text_is_literal(const DynStr *storage)
{
    if (!storage)
        return false;
    bool *flag = literal_flag(const_cast<DynStr *>(storage));
    // Null storage is not literal; no flag means a built-in.
    return !flag || *flag;
}

void var_text_set_literal(DynStr *storage, bool literal)
{
    if (bool *flag = storage ? literal_flag(storage) : NULL)
        *flag = literal;
}

DynStr var_text_for_save(DynStr out, DynStr *storage)
{
    int n = dynstr_len(*storage);
    // Empty or plain text is escaped directly; captured text is first wrapped as a region so
    // escaping keeps its boundaries.
    if (n == 0 || !var_text_is_literal(storage))
        return escape_for_save(out, *storage, n, true);
    DynStr region = literal_append(NULL, *storage, n);
    out = escape_keeping_regions(out, region, dynstr_len(region));
    dynstr_free(region);
    return out;
}

void var_delete(NamedVar *v, int kind)
{
    int bucket = name_hash(v->name);
    // The bucket is computed from the stored name, the same string hashed when the record was
    // created.
    for (NamedVar **link = &buckets[kind][bucket]; *link; link = &(*link)->hash_next)
        if (*link == v) {
            *link = v->hash_next;
            break;
        }
    NamedVar **link = &lists[kind];
    while (*link && *link != v)
        link = &(*link)->next;
    // A record missing from the list is reported, but deletion still goes on.
    if (*link) {
        *link = v->next;
    } else {
        core_message("#internal error, selflookup_sortednode(\"%s\") failed!\n", v->name);
        core_error = ERR_INTERNAL;
    }

    // the variable with the highest index moves into the freed one
    int last_index = NUMVAR_MAX + counts[kind];
    VarSlot *last_slot = &slots[last_index - NUMVAR_MIN];
    NamedVar *last = kind == VAR_NUMBER ? (last_slot->number ? record_of_number(last_slot->number) : NULL)
                                        : (last_slot->text ? record_of_text(last_slot->text) : NULL);
    if (last && last != v) {
        last->index = v->index;
        set_slot_half(v->index, kind, last);
    }
    set_slot_half(last_index, kind, NULL);
    counts[kind]--;

    if (v == builtin_prompt)
        builtin_prompt = NULL;
    if (v == builtin_last_line)
        builtin_last_line = NULL;
    // Pointers that var_find_text, var_find_number or the slots gave to this record are invalid
    // from here on.
    free(v->name);
    dynstr_free(v->text);
    free(v);
}

long *var_number(int index)
{
    if (index < NUMVAR_MIN)
        return NULL;
    if (index <= NUMVAR_MAX)
        return numvar_number(index);
    // Indexes past the table give null; inside it, an unused half is already null.
    if (!slots || index - NUMVAR_MIN >= NUMBERED_SLOTS + capacity)
        return NULL;
    return slots[index - NUMVAR_MIN].number;
}

DynStr *var_text(int index)
{
    if (index < NUMVAR_MIN)
        return NULL;
    if (index <= NUMVAR_MAX)
        return numvar_text(index);
    if (!slots || index - NUMVAR_MIN >= NUMBERED_SLOTS + capacity)
        return NULL;
    return slots[index - NUMVAR_MIN].text;
}

NamedVar *var_list(int kind) { return lists[kind]; }

void var_walk_ascending(int kind, void (*fn)(NamedVar *var, void *user), void *user)
{
    // The descending list is reversed in place and restored afterwards, so while fn runs
    // var_list(kind) is in ascending order.
    lists[kind] = list_reverse(lists[kind]);
    for (NamedVar *v = lists[kind]; v; v = v->next)
        fn(v, user);
    lists[kind] = list_reverse(lists[kind]);
}

bool var_is_builtin(const NamedVar *v, int kind)
{
    return kind == VAR_TEXT && v && (v == builtin_prompt || v == builtin_last_line);
}

// A naming rule of the store, so it lives with it rather than with the decoder.
bool oob_variable_name(const char *name)
{
    return !strncmp(name, "gmcp_", 5) || !strncmp(name, "msdp_", 5) || !strncmp(name, "mssp_", 5);
}

void variables_reset(void)
{
    for (int kind = VAR_NUMBER; kind <= VAR_TEXT; kind++) {
        NamedVar *next;
        for (NamedVar *v = lists[kind]; v; v = next) {
            // next is read first because var_delete frees the record; the index moves var_delete
            // makes do not touch the list links.
            next = v->next;
            // what the server sent belongs to the session, like $prompt
            if (!var_is_builtin(v, kind) && !oob_variable_name(v->name))
                var_delete(v, kind);
        }
    }
    // Only -50..-1 are cleared; the parameter frames are left alone.
    for (int i = 0; i < -NUMVAR_MIN; i++) {
        global_numbers[i] = 0;
        global_literal[i] = false;
        dynstr_free(global_texts[i]);
        global_texts[i] = NULL;
    }
}

static NamedVar *create_builtin(const char *name, DynStr *old_storage)
{
    // Failing to create a built-in ends the program.
    NamedVar *v = var_create(name, (int)strlen(name), VAR_TEXT);
    if (!v)
        fatal_system_error("malloc");
    // whatever was stored before start-up is carried over
    v->text = *old_storage;
    *old_storage = NULL;
    // The record now owns what was stored before, and the old holder is emptied; with nothing
    // stored, an empty DynStr with room for 99 bytes is made, so a built-in never holds null.
    if (!v->text) {
        v->text = dynstr_new(99);
        if (!v->text)
            fatal_system_error("malloc");
    }
    return v;
}

void variables_init(void)
{
    // A repeated call does nothing; var_create also calls it lazily.
    if (slots)
        return;
    capacity = FIRST_CAPACITY;
    // 100 per kind plus 60 numbered slots makes 160; slots 50..59 stay null, since parameters are
    // read from the frame.
    slots = (VarSlot *)calloc((size_t)(NUMBERED_SLOTS + capacity), sizeof(VarSlot));
    if (!slots)
        fatal_system_error("malloc");
    for (int i = 0; i < -NUMVAR_MIN; i++) {
        slots[i].number = &global_numbers[i];
        slots[i].text = &global_texts[i];
    }
    // Created first, the built-ins take text indexes 10 and 11; prompt_text and last_line_text are
    // then pointed at their storage, so later writes through them reach the variables.
    builtin_prompt = create_builtin("prompt", prompt_text);
    builtin_last_line = create_builtin("last_line", last_line_text);
    prompt_text = &builtin_prompt->text;
    last_line_text = &builtin_last_line->text;
}

