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
