// Reading command text for substitution. One scanner walks the syntax of
// instructions (top-level ';', braces, parentheses, double quotes, escape
// runs and literal regions of captured text, core/text/literal.h) and gives
// every character a mark: the definition depth at which it is substituted
// and whether it is protected. The dispatcher's substitution passes and
// the action text of the definitions file both read these marks, so the
// two can never disagree on what a text means. Captured text is stepped
// over whole by every walk here: it never opens a form, a block or a quote.
#pragma once

#include "core/base/dynstr.h"

// One byte per character of the text: the low six bits hold the definition
// depth at which the character is substituted, bit 0x40 marks protected
// characters (inside parentheses). Null with error 15, or with error 3 for a
// text nested too deep to walk; the caller frees it.
unsigned char *nesting_marks(char *text, int length);
enum { MARK_DEPTH = 0x3f, MARK_PROTECTED = 0x40 };
// The same marks for a text that is only read, never run (the action text):
// where the text nests deeper than the dispatcher goes, the walk stops and
// the rest keeps depth 0, and no error is set. Null only when memory is
// short; the caller frees it.
unsigned char *nesting_marks_read(const char *text, int length);

// The forms a substitution pass expands, in the order the dispatcher runs
// them (each pass reads the text the one before produced):
//   SUBST_PARAMETERS  $0..$9 and @0..@9 of the running frame ($^n anywhere)
//   SUBST_BRACES      ${n}, @{n}, ${name}, @{name} and #{expr}
//   SUBST_NAMED       $name, @name, $^name, $^{name}
enum { SUBST_PARAMETERS = 1, SUBST_BRACES = 2, SUBST_NAMED = 4 };
// Replaces the forms of the set where the text's marks say depth 0
// (everywhere when `marks` is null; $name also needs the character
// unprotected), appending to out. A #{ without its } prints "#{}: " and
// sets error 10; the caller reports errors.
DynStr substitute_forms(DynStr out, const char *text, int length, const unsigned char *marks, int forms);
// The $n or @n form at p: where it ends, or null when none stands there.
// n is 0..9, written with any number of digits ($02 is $2); *caret tells
// the $^n form, substituted at any depth.
const char *substitute_parameter_at(const char *p, const char *end, int *index, bool *caret);
// One pass of substitute_forms over s with marks computed first; s is
// replaced by the result, or left as it was when an error stops the pass.
DynStr substitute_pass(DynStr s, int forms);
// Removes one level of escaping from the parts of s at definition depth 0.
DynStr substitute_unescape_outer(DynStr s);
