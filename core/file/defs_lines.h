// The lines of a definitions file as loading reads them, shared by the
// loader and the pass that reads a file without running it.
#pragma once
#include "core/base/dynstr.h"

// Where the next line starts, and its number.
struct DefsLineReader {
    const char *p, *end;
    int number;  // of the physical line at p, from 1
};

// The next line of the file as written: from *raw, `*length` bytes without
// its final line feed, taking in the lines a backslash at the end joins to
// it. Returns 0 at the end, 1 for a line, 2 for a last line without a
// newline. *number is the number of its first physical line.
int defs_next_line(DefsLineReader *r, const char **raw, int *length, int *number);
// The line as it runs: a backslash right before a line end joins the next
// line to this one (backslash + CR + LF becomes three spaces, backslash + LF
// two), and a CR before the LF goes. False when it grows beyond the length
// limit.
bool defs_join_line(const char *raw, int length, DynStr *line);
