// Quick answers to which literal keys may occur in a line, before the
// patterns holding them are tried.
#pragma once
#include <stdint.h>

// A quick test before searching a line for many needles: the line's byte
// pairs are stamped into a table; a needle whose pairs are not all there
// cannot occur (a needle of one byte always may).
enum { PAIR_TABLE = 4096, NEEDLE_PAIRS = 8 };
struct LineFilter {
    uint8_t generation;
    uint8_t stamps[PAIR_TABLE];
};
struct NeedleFilter {
    int count;
    uint16_t pairs[NEEDLE_PAIRS];
};
static inline unsigned byte_pair_index(unsigned char a, unsigned char b) { return (a & 63u) << 6 | (b & 63u); }
void needle_filter_make(NeedleFilter *filter, const char *needle, int length);
// The filter of a line, reused while the same text is asked for again (the
// substitutions and then the marks of one printed line). Valid until the
// next call.
const LineFilter *line_filter_of(const char *text, int length);
static inline bool line_filter_admits(const LineFilter *line, const NeedleFilter *needle)
{
    for (int i = 0; i < needle->count; i++)
        if (line->stamps[needle->pairs[i]] != line->generation)
            return false;
    return true;
}

// An index over the literal keys of many patterns, answering which keys may
// occur in a line: each key is filed under its rarest 4-byte piece, which a
// line is scanned for; shorter keys are searched directly. A reported key
// may still be absent (the pattern match decides); a key that occurs is
// always reported.
struct LiteralIndex;

LiteralIndex *literal_index_new(void);
void literal_index_free(LiteralIndex *index);
// Adds a key for the pattern with this ordinal (before literal_index_build).
void literal_index_add(LiteralIndex *index, const char *key, int length, int ordinal);
void literal_index_build(LiteralIndex *index);
// Puts into `out` (capacity grows as needed) the ordinals of every pattern
// whose key may occur in the text, each once; returns the count. `out` and
// `capacity` are owned by the caller and reused between calls.
int literal_index_search(LiteralIndex *index, const char *text, int length, int **out, int *capacity);
