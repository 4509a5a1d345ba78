// Variables: numbered ones (-50..9, where 0..9 are the parameters of the
// running alias or action) and named ones. Each kind (number, written @, and
// text, written $) has its own namespace. Numbers are 32-bit and wrap; they
// are kept in longs so the parameter frames can be shared, but every value
// stored through this module lies in the int32 range.
#pragma once
#include "core/base/dynstr.h"

enum { NUMVAR_MIN = -50, NUMVAR_MAX = 9 };

enum VarKind { VAR_NUMBER = 0, VAR_TEXT = 1 };

// A named variable. Records never move while they exist, so pointers to
// their number or text stay valid until the variable is deleted.
struct NamedVar {
    char *name;
    int index;  // 10 and up, contiguous per kind
    long number;
    DynStr text;
    bool literal;  // the text holds captured text (core/text/literal.h)
    NamedVar *hash_next;
    NamedVar *next;  // the kind's name list, descending byte order
};

// Storage of a numbered variable; n must lie in -50..9.
DynStr *numvar_text(int n);
long *numvar_number(int n);

// Whether a text variable (given by its storage, as numvar_text, var_text
// and var_find_text return it) holds text captured from a received line,
// which is substituted as a literal region. $prompt and $last_line always do.
bool var_text_is_literal(const DynStr *storage);
void var_text_set_literal(DynStr *storage, bool literal);
// Appends a text variable's value escaped as the definitions file writes a
// quoted text; captured text goes as a region, so reading it back gives a
// variable that still holds captured text.
DynStr var_text_for_save(DynStr out, DynStr *storage);

// Storage of a named variable, or null when no variable of that kind and
// name exists. A text variable that exists may still hold a null DynStr.
DynStr *var_find_text(const char *name, int length);
long *var_find_number(const char *name, int length);

NamedVar *var_lookup(const char *name, int length, int kind);
// A new variable (number 0, no text) with the next index of its kind; null
// with the error code set (15 reported, or 24) when it cannot be made.
NamedVar *var_create(const char *name, int length, int kind);
// Removes a variable; the one with the kind's highest index takes over its
// index so the indexes stay contiguous.
void var_delete(NamedVar *var, int kind);
// The slot halves of a variable index (-50 and up); null for an unused index.
long *var_number(int index);
DynStr *var_text(int index);
// True for a letter or '_' followed by letters, digits and '_'.
bool var_valid_name(const char *name, int length);

// The kind's list, in descending byte order of names.
NamedVar *var_list(int kind);
// Calls fn for every variable of the kind in ascending name order.
void var_walk_ascending(int kind, void (*fn)(NamedVar *var, void *user), void *user);
// The built-in text variables prompt and last_line cannot be deleted.
bool var_is_builtin(const NamedVar *var, int kind);
// True for the names of session variables set from out-of-band data
// (gmcp_, msdp_ and mssp_ followed by anything): they are not saved.
bool oob_variable_name(const char *name);
// Deletes every named variable except the built-ins and the values received
// out of band (oob_variable_name), and clears the numbered variables
// -50..-1 (#reset var, a new definitions file).
void variables_reset(void);

// Creates the slot table and the built-in variables, and points prompt_text
// and last_line_text at the storage of $prompt and $last_line.
void variables_init(void);

// Truncates a value to the 32-bit range the language computes in.
static inline long wrap32(long long value) { return (long)(int)(unsigned)(unsigned long long)value; }
