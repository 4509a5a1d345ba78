// The command history kept between runs: every submitted line is appended
// to history.txt in the configuration folder as typed (UTF-8), and at start
// the last lines of the file are handed to the core's history and the file
// is trimmed to them.
#pragma once

#include <string>
#include <vector>

enum { HISTORY_KEPT_LINES = 1000 };

// Appends one line (and a LF) to the file; empty lines are not written.
// Errors are ignored: the history is a convenience.
void history_append_line(const std::string &path, const std::string &text);

// The last `keep` lines of the file, oldest first: one CR at a line's end
// removed, lines that are then empty skipped. The file is rewritten with
// exactly those lines, through a temporary file renamed over it, so a crash
// part-way never loses the history. A missing file gives no lines (and an
// empty file).
std::vector<std::string> history_trim_file(const std::string &path, size_t keep);
