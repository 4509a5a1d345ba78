// The bound on nesting. Blocks in braces, aliases, actions firing actions,
// #exe, repeat counts and the control commands all nest the dispatcher;
// a runaway script or a line nested thousands of braces deep must end in a
// message, not in a stack overflow that takes the window with it.
#pragma once

// Levels of nested dispatching allowed. Ninety-nine nested aliases (the
// parameter stack's own bound) with blocks and loops in their bodies stay
// well inside it, while every level keeps a copy of the text it runs, so
// the bound also caps the memory a deep line can take.
enum { NESTING_MAX = 500 };

// Whether the stack is close to running out below the caller (sanitizer
// builds and small thread stacks hold fewer levels than NESTING_MAX).
bool nesting_stack_low(void);
// Bytes of stack left below the caller, or -1 when the stack is unknown.
long nesting_stack_left(void);
// Sets error 3 ("stack overflow") and clears the parameter stack, as a
// parameter frame beyond the last one does; callers then skip their pop.
void nesting_fail(void);
// The deepest nesting of braces in the text (backslash runs and quoted
// texts skipped, as the dispatcher reads them).
int nesting_brace_depth(const char *text, int length);
