// Greedy word wrapping of one output line into rows of a given column
// count, by display width. A space that does not fit ends its row and is
// dropped; a word that does not fit moves to the next row after the last
// space of its row; a word longer than a row is cut; zero-width
// characters stay with the character before them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Number of rows (at least 1). Text of at most `columns` bytes is one row
// without looking at it, and all-ASCII text takes a byte-wise path.
uint32_t wrap_row_count(std::string_view text, bool ascii, int columns);

// Byte offset where each row starts (the first is always 0).
void wrap_row_starts(std::string_view text, bool ascii, int columns,
                     std::vector<uint32_t> &starts);
