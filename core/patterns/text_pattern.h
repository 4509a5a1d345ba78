// Text patterns of actions and prompts with &n/$n wildcards (matched
// leftmost, without backtracking), and the mark patterns with bare & and $
// that the same matcher reads.
#pragma once

#include "core/base/dynstr.h"

// A captured part of a line: byte offset and length (0 when empty).
struct Capture {
    int start;
    int length;
};
enum { CAPTURE_COUNT = 10 };

enum PieceKind { PIECE_LITERAL, PIECE_ANY, PIECE_WORD };

struct PatternPiece {
    int kind;    // PieceKind
    int index;   // wildcard number 1..9 (0 for literals and bare mark wildcards)
    int offset;  // literal bytes in TextPattern::literals
    int length;
};

// A text pattern cut into literal pieces and wildcards.
struct TextPattern {
    char *source;          // as written; kept for patterns prepared per line
    char *literals;        // unescaped literal bytes of every piece
    PatternPiece *pieces;
    int count;
    unsigned char anchored;
    unsigned char dynamic;  // holds ${..}, @{..} or #{..}: prepared again per line
    unsigned char bad;      // a wildcard without its digit: reported when tried
    unsigned char never;    // a wildcard number outside 1..9: never matches
    int bad_at;             // offset in source of the bad wildcard
};

// Prepares an action or prompt pattern (wildcards &n and $n). Returns 0, or
// -1 when memory runs out (error code set).
int text_pattern_prepare(TextPattern *tp, const char *pattern);
// Prepares a mark pattern: bare & and $ are the wildcards, a digit after
// them is ordinary text. The text is used as it stands (already unescaped).
int mark_pattern_prepare(TextPattern *tp, const char *pattern);
void text_pattern_free(TextPattern *tp);
// Matches a whole line; caps[0] is the line, caps[1..9] the wildcards.
// Returns 1 on a match.
int text_pattern_match(TextPattern *tp, const char *line, int length, Capture *caps);
// The leftmost match of a mark pattern at or after `from`: the region from
// the first literal or wildcard to the end of the last literal (a trailing
// wildcard runs to the end of the line). Returns 1 and the region.
int mark_pattern_search(const TextPattern *tp, const char *line, int length, int from, int *start, int *end);
// The longest literal piece of a pattern that can be indexed; 0 when the
// pattern must always be tried (dynamic, bad, or without literal text).
int text_pattern_key(const TextPattern *tp, const char **key, int *key_length);

// Two wildcards next to each other in a mark pattern?
bool mark_pattern_has_adjacent_wildcards(const char *pattern);
bool mark_pattern_has_wildcard(const char *pattern);

// The brace forms ${..}, @{..} and #{..} of a pattern substituted into out;
// the error code is set on failure.
DynStr pattern_substitute_braces(DynStr out, const char *text, int length);
bool pattern_has_brace_forms(const char *text);
