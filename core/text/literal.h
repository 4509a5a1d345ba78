// Text captured from a received line ($0..$9 of actions and prompts, the
// aliases' words taken from it, $prompt, $last_line and text variables set
// from any of them) travels through command text as a literal region:
// LIT_OPEN, the bytes, LIT_CLOSE, where a marker byte inside the text is
// preceded by LIT_ESCAPE. Every scanner of the command language steps over
// a region whole, so the text never splits an instruction, opens or closes
// a brace, a parenthesis or a quote, names a variable, starts a command or
// becomes a file or program argument. The consumers at the end (sending,
// printing, storing in a variable) take the markers out again.
#pragma once
#include <string.h>

#include "core/base/dynstr.h"

enum { LIT_OPEN = 1, LIT_CLOSE = 2, LIT_ESCAPE = 3 };

// Appends the text as one literal region. NUL bytes are left out: a
// region never holds one.
DynStr literal_append(DynStr out, const char *text, int length);
// Every reader takes an opening byte without its closing one for a region
// that holds the rest of the text: nothing after it is ever syntax.
//
// p is at LIT_OPEN: the position after its LIT_CLOSE, or the terminating
// NUL of an unclosed region.
const char *literal_skip(const char *p);
char *literal_skip(char *p);
// The same within [text, end): where the region starting at `at` ends
// (`end` for an unclosed one).
int literal_skip_in(const char *text, int at, int end);
// One region (closed or not, from its LIT_OPEN) as literal_append writes
// it: closed, its marker bytes escaped. The bytes it holds are the same.
DynStr literal_closed_copy(const char *region, int length);
// Writes the region of s[from..] that runs to its end as
// literal_closed_copy does; true when it was unclosed.
bool literal_close_last(DynStr *s, int from);
// True when the bytes hold a literal region.
static inline bool literal_holds(const char *text, int length)
{
    return length > 0 && memchr(text, LIT_OPEN, (size_t)length) != nullptr;
}
// Removes the markers in place (the text of every region stays); returns
// the new length. `inside`, when given, receives one flag per byte of the
// result: true for bytes that came from a region.
int literal_strip(char *text, int length, bool *inside = nullptr);
// Removes one level of backslash escapes outside the regions and the
// markers of the regions, in one pass, so that a byte an escape produces
// (\\001) is never taken for a marker. Returns the new length. `inside`,
// when given, receives one flag per byte of the result, as literal_strip.
int literal_unescape(char *text, int length, bool *had_region, bool *inside = nullptr);
// The same with the regions kept as they are (markers included), for a
// text that is to be read as commands again; a backslash right before a
// region goes. Returns the new length.
int literal_unescape_outside(char *text, int length);
// Strips a DynStr in place; true when it held a region.
bool literal_strip_dynstr(DynStr s);
