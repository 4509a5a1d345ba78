// How captured text is written into each pattern form.
#pragma once

#include "core/base/dynstr.h"

// The forms a pattern is written in, as far as escaping goes: a text
// pattern of actions and prompts (backslash escapes, wildcards, anchor,
// brace forms), an expression of the '%' kind (unescaped once, then
// compiled), a slash form /expression/ or a mark expression (compiled as
// written), and a mark text (unescaped once; bare & and $ are wildcards).
enum PatternForm { FORM_TEXT, FORM_REGEX, FORM_SLASH, FORM_MARK_REGEX };

// Copies a pattern with every region of captured text replaced by text of
// that form which matches exactly the captured bytes, so that nothing a
// server sent is ever wildcard, anchor, brace form or expression syntax,
// and the result reads back the same from the definitions file.
DynStr pattern_take_captured(DynStr out, const char *text, int length, int form);
// The captured bytes alone, written for the form (no region markers).
DynStr pattern_quote(DynStr out, const char *bytes, int length, int form);
