// The dispatcher: cuts a line into instructions, substitutes parameters and
// variables, expands aliases, runs # commands and sends everything else.
#pragma once
#include "core/screen/message.h"

// Runs the first instruction of `line` and returns where the next one
// begins (or the end), or null when an error stops the line.
//   silent      do not echo text sent to the MUD
//   substitute  replace $0..$9 and @0..@9 (alias and action bodies)
//   late        replace ${...}, @{...}, #{...} and named variables
// The line is modified while the instruction runs and restored afterwards.
char *dispatch_instruction(char *line, int silent, int substitute, int late);
// Levels of dispatching running now (the bound is NESTING_MAX).
int dispatch_nesting(void);
// Repeat counts (#n and #do) run at most REPEAT_MAX times, the bound #while
// and #for have on their loops; repeats nested inside repeats share it, so
// their counts multiplied stay within it too and a typo never freezes the
// window. The largest count a repeat may have here and now:
enum { REPEAT_MAX = 10000 };
long repeat_room(void);
// Dispatches `body` `count` times (at most repeat_room()) with the flags
// given, until an error stops it.
void repeat_dispatch(char *body, long count, int silent, int substitute, int late);
// Dispatches every instruction of a copy of `text`; returns the error code.
int run_line(const char *text, int silent);
void dispatch_init(void);
// One byte per character of the text: the low six bits hold the definition
// depth at which the character is substituted, bit 0x40 marks protected
// characters (inside parentheses). Null with error 15, or with error 3 for a
// text nested too deep to walk; the caller frees it.
unsigned char *nesting_marks(char *text, int length);
enum { MARK_DEPTH = 0x3f, MARK_PROTECTED = 0x40 };
// Replaces the brace forms ${n}, @{n}, ${name}, @{name} and #{expr} of the
// text where its nesting marks say depth 0 (everywhere when `marks` is
// null), appending to out. A #{ without its } prints "#{}: " and sets
// error 10; the caller reports errors.
#include "core/base/dynstr.h"
DynStr substitute_brace_forms(DynStr out, const char *text, int length, const unsigned char *marks);
