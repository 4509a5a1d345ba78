// Substitutions: text from the MUD shown differently. Every occurrence of a
// text (or match of a regular expression) is replaced before marks apply;
// actions still see the line as it came.
#pragma once
#include "core/base/dynstr.h"
#include "core/patterns/patterns.h"

struct Subst {
    char *text;         // as written: plain text or /expression/flags
    char *replacement;  // $0..$9 name groups of an expression
    int text_length;
    Regex *regex;  // the slash form
    NeedleFilter filter;
    Subst *next;
};

// In definition order.
extern Subst *subst_list;

// Applies every substitution to *line in order: 1 changed, 0 unchanged,
// -1 on failure (error code set, *line unchanged).
int subst_apply(DynStr *line);
// "#sub text = replacement" ("#sub text =" when the replacement is empty).
DynStr sub_text(DynStr out, const Subst *sub);
// Appends a replacement in the form the file writes: leading blanks and
// marker bytes as captured text, so reading it back gives the same.
DynStr sub_append_replacement(DynStr out, const char *replacement);
void subs_clear(void);
// The substitution of exactly this text (as written), or null.
Subst *sub_find(const char *text);
void sub_remove(Subst *sub);
// A new substitution of the text's `length` bytes, at the end of the list,
// in place of an old one of the same text; it takes the regular expression
// of the slash form. Reports a lack of memory (error set).
void sub_define(const char *text, int length, const char *replacement, Regex *regex);
