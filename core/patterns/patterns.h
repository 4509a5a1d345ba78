// The pattern languages of actions, prompts, marks and substitutions: text
// patterns with &n/$n wildcards (matched leftmost, without backtracking),
// regular expressions through PCRE2, and an index
// that picks, per line, the text-pattern actions whose literal text occurs
// in it.
#pragma once
#include <stdint.h>

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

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

// The brace forms ${..}, @{..} and #{..} of a pattern substituted into out;
// the error code is set on failure.
DynStr pattern_substitute_braces(DynStr out, const char *text, int length);
bool pattern_has_brace_forms(const char *text);

// A regular expression compiled with PCRE2's native interface, through its
// JIT compiler where the machine allows it. Syntax, flags, captures and
// error messages are those of the library's POSIX layer, which the
// definitions files were written against.
struct Regex;
enum { REGEX_ICASE = 1, REGEX_NOTBOL = 2 };

// Compiles an expression; on failure prints "#regexp error: %s\n" and
// returns null. `message_size` bounds the library's message (0: ask the
// library for the size it needs).
Regex *regex_new(const char *expression, int flags, int message_size);
void regex_free(Regex *re);
// Runs the expression on a NUL-terminated subject asking for `wanted`
// sub-matches (at most 10); m[i] gets offsets into the subject, a start of
// -1 for a group that took no part. Returns 1 on a match.
int regex_match(const Regex *re, const char *subject, int wanted, Capture *m, int flags);
// The number of groups of the expression.
int regex_groups(const Regex *re);
// What a prefilter needs to know of an expression: its text, its flags, a
// number never given to another expression of this process, and whether it
// can match an empty string (a lower bound of 0 on the length it matches).
const char *regex_source(const Regex *re);
int regex_flags(const Regex *re);
unsigned long regex_serial(const Regex *re);
bool regex_may_match_empty(const Regex *re);

// Compiled code made elsewhere (marks) gets the JIT too, and is run through
// the same fallback to the interpreter when the JIT's stack runs out.
void regex_code_jit(pcre2_code *code);
// pcre2_match's result.
int regex_code_match(const pcre2_code *code, const char *subject, int length, int offset, uint32_t options,
                     pcre2_match_data *match_data);

// The slash form "/expression/flags" of #act and #sub. The end of the form
// beginning at p (*p == '/'): just past its flag letters, or null when the
// expression has no closing '/' (one after a backslash does not close it).
const char *slash_form_end(const char *p);
// Compiles a whole slash form (flag i: ignore case). Null when it is not
// one or its expression is longer than `expression_max`, both silently, or
// after regex_new reported the library's message.
Regex *slash_form_compile(const char *form, int expression_max);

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

// ---- literal index --------------------------------------------------------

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
