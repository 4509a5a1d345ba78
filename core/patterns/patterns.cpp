/*
 * Matches lines against the patterns of actions and marks, and compiles and runs regular
 * expressions for the rest of the core. parse_pattern cuts a text pattern once into literal and
 * wildcard pieces, which match_pieces walks. A pattern holding brace forms is instead substituted
 * at each match, has its captured text quoted by pattern_take_captured, and is parsed afresh.
 * Regular expressions are compiled with PCRE2, JIT-compiled where the library allows, and matched
 * into one match block that all of them share, so a caller must read its results before the next
 * match. The byte-pair line filter and the literal index let callers skip patterns whose literal
 * keys cannot occur in a line; the index must be built after every key is added and before it is
 * searched.
 */
#include "core/patterns/patterns.h"

// This must come before the PCRE2 header, which uses it to select the 8-bit code unit functions
// and types used throughout this file.
#define PCRE2_CODE_UNIT_WIDTH 8
// only for the messages of refused expressions
#include <pcre2posix.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdint.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/run/dispatch.h"
#include "core/lang/substitute.h"
#include "core/lang/expr.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"

// ---- text patterns ----------------------------------------------------------

enum ParseMode { PARSE_ACTION, PARSE_MARK };

// Cuts the pattern into pieces. Action patterns are escaped text: a
// backslash keeps the character after it literal and literal pieces are
// unescaped; mark patterns are already unescaped and have bare wildcards.
static int parse_pattern(TextPattern *tp, const char *text, int mode)
{
    // Each source byte is copied into literals at most once, plus one terminator for each flushed
    // literal, hence 2n+2 bytes; there can be at most one piece per byte, hence n+2 pieces. If an
    // allocation fails, any buffer already taken stays in tp for text_pattern_free.
    int n = (int)strlen(text);
    tp->literals = (char *)malloc((size_t)n * 2 + 2);
    tp->pieces = (PatternPiece *)malloc(sizeof(PatternPiece) * ((size_t)n + 2));
    if (!tp->literals || !tp->pieces) {
        core_error = ERR_NO_MEMORY;
        return -1;
    }
    const char *p = text;
    // A leading '^' anchors the first literal to the start position; it belongs to no piece.
    if (*p == '^') {
        tp->anchored = 1;
        p++;
    }
    int used = 0;       // bytes of tp->literals in use
    int raw_start = 0;  // where the literal being collected begins
    // Closes the literal collected since raw_start. In action mode it unescapes the literal in
    // place, records it if any bytes remain, then writes a terminator and starts the next literal
    // after it. Example: "hi &1 there" gives the literal "hi " at offset 0 with its terminator at
    // 3, then wildcard 1, then " there" from offset 4.
    auto flush = [&]() {
        int raw = used - raw_start;
        if (raw <= 0)
            return;
        int length = raw;
        if (mode == PARSE_ACTION) {
            tp->literals[used] = 0;
            // The terminator written just before lets unescape work on a NUL-ended string. The
            // length it returns replaces the raw one, and used moves back to the end of the
            // unescaped bytes.
            length = unescape(tp->literals + raw_start, raw);
        }
        if (length > 0) {
            tp->pieces[tp->count++] = {PIECE_LITERAL, 0, raw_start, length};
            used = raw_start + length;
        } else {
            used = raw_start;
        }
        tp->literals[used++] = 0;
        raw_start = used;
    };
    while (*p) {
        // A backslash run and the byte after it are kept raw, so an escaped '&' or '$' stays
        // literal text; the unescape in flush then removes the backslashes.
        if (mode == PARSE_ACTION && *p == '\\') {
            while (*p == '\\')
                tp->literals[used++] = *p++;
            if (*p)
                tp->literals[used++] = *p++;
            continue;
        }
        if (*p != '&' && *p != '$') {
            tp->literals[used++] = *p++;
            continue;
        }
        // '&' takes any text; '$' takes text that holds no delimiter.
        int kind = *p == '&' ? PIECE_ANY : PIECE_WORD;
        int index = 0;
        if (mode == PARSE_ACTION) {
            // In action patterns a wildcard must carry a number. Without a digit the pattern is
            // marked bad, the position is kept for the message, and parsing stops with a zero
            // return, because no allocation failed.
            if (!isdigit((unsigned char)p[1])) {
                tp->bad = 1;
                tp->bad_at = (int)(p - text);
                return 0;
            }
            const char *d = p + 1;
            long value = 0;
            // Digits stop accumulating once the value reaches 100, so a long run such as
            // "&99999999999" cannot overflow; every digit is still consumed.
            while (isdigit((unsigned char)*d)) {
                if (value < 100)
                    value = value * 10 + (*d - '0');
                d++;
            }
            // A number outside 1 to 9 (e.g. "&0" or "&12") makes a pattern that never matches, but
            // parsing still finishes.
            if (value < 1 || value > 9)
                tp->never = 1;
            index = (int)value;
            flush();
            p = d;
        } else {
            // Mark patterns have bare wildcards with index 0, and match_pieces never stores index
            // 0 as a capture.
            flush();
            p++;
        }
        tp->pieces[tp->count++] = {kind, index, 0, 0};
    }
    flush();
    return 0;
}

// A pattern with brace forms is only flagged dynamic here: its text depends on values at match
// time, so text_pattern_match parses it on every call.
int text_pattern_prepare(TextPattern *tp, const char *pattern)
{
    // Zeroing first means text_pattern_free only ever sees NULL or owned pointers, even when
    // parsing stops part way.
    memset(tp, 0, sizeof *tp);
    tp->source = text_dup(pattern);
    if (!tp->source)
        return -1;
    if (pattern_has_brace_forms(pattern)) {
        tp->dynamic = 1;
        return 0;
    }
    return parse_pattern(tp, pattern, PARSE_ACTION);
}

int mark_pattern_prepare(TextPattern *tp, const char *pattern)
{
    memset(tp, 0, sizeof *tp);
    tp->source = text_dup(pattern);
    if (!tp->source)
        return -1;
    return parse_pattern(tp, pattern, PARSE_MARK);
}

void text_pattern_free(TextPattern *tp)
{
    free(tp->source);
    free(tp->literals);
    free(tp->pieces);
    // Zeroed after freeing, so a second call frees only NULL pointers.
    memset(tp, 0, sizeof *tp);
}

static bool is_delim(char c, const char *set, int set_length)
{
    // With an empty set, no byte is a delimiter.
    return set_length > 0 && memchr(set, c, (size_t)set_length) != NULL;
}

// Chooses up to NEEDLE_PAIRS pairs spread from the first pair of the needle to the last. A needle
// of 0 or 1 bytes gets none, so every line admits it.
void needle_filter_make(NeedleFilter *filter, const char *needle, int length)
{
    int pairs = length - 1;
    filter->count = 0;
    if (pairs <= 0)
        return;
    int take = pairs < NEEDLE_PAIRS ? pairs : NEEDLE_PAIRS;
    for (int k = 0; k < take; k++) {
        // spread over the needle: the first pair, the last pair and between
        int i = take == 1 ? 0 : (int)((long)k * (pairs - 1) / (take - 1));
        filter->pairs[filter->count++] = (uint16_t)byte_pair_index((unsigned char)needle[i], (unsigned char)needle[i + 1]);
    }
}

// The returned table is static. It is rebuilt whenever the text differs from the last cached text.
const LineFilter *line_filter_of(const char *text, int length)
{
    enum { CACHED_MAX = 1024 };
    static LineFilter filter;
    static char cached[CACHED_MAX];
    static int cached_length = -1;
    if (length == cached_length && memcmp(text, cached, (size_t)length) == 0)
        return &filter;
    // Stamping with a new generation avoids clearing the table for every line. The clear happens
    // only when the 8-bit counter wraps, after 255 generations.
    if (++filter.generation == 0) {
        memset(filter.stamps, 0, sizeof filter.stamps);
        filter.generation = 1;
    }
    uint8_t generation = filter.generation;
    for (int i = 0; i + 1 < length; i++)
        filter.stamps[byte_pair_index((unsigned char)text[i], (unsigned char)text[i + 1])] = generation;
    if (length <= CACHED_MAX) {
        // word by word: short copies are the common case here
        int i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t w;
            memcpy(&w, text + i, 8);
            memcpy(cached + i, &w, 8);
        }
        for (; i < length; i++)
            cached[i] = text[i];
        cached_length = length;
    } else {
        // A line over 1024 bytes drops the cache, so that a repeat of the previous short text is
        // not answered with this line's stamps.
        cached_length = -1;
    }
    return &filter;
}

// The matcher shared by actions and marks. Walks the pieces, searching each
// literal leftmost from where the previous one ended; a wildcard takes the
// text between its neighbours. Region: from the first piece's start to the
// end of the last literal, or the end of the line after a trailing wildcard.
static int match_pieces(const TextPattern *tp, const char *line, int length, int from, Capture *caps,
                        int *region_start, int *region_end)
{
    // Example: the pieces "You see ", &1, " here" on "You see a sword here." capture "a sword" as
    // 1, and the region runs from 0 to the end of " here". A pending wildcard is settled by the
    // next literal found, by the next wildcard (as an empty capture), or by the end of the line.
    int set_length;
    const char *set = delim_set(&set_length);
    int pos = from;
    int pending = -1;  // the wildcard waiting for the next literal
    int start = -1;
    const PatternPiece *pc = tp->pieces;
    for (int i = 0; i < tp->count; i++) {
        if (pc[i].kind != PIECE_LITERAL) {
            // When two wildcards have no literal between them, the earlier one takes nothing and
            // the later one gets the text. The region starts here if nothing has matched yet.
            if (pending >= 0 && caps && pc[pending].index > 0 && pc[pending].index < CAPTURE_COUNT)
                caps[pc[pending].index] = {pos, 0};
            if (pending >= 0 && start < 0)
                start = pos;
            pending = i;
            continue;
        }
        const char *lit = tp->literals + pc[i].offset;
        int lit_length = pc[i].length;
        int found;
        // An anchored first literal must sit exactly at the start position, not anywhere after it.
        if (i == 0 && tp->anchored) {
            if (lit_length > length - pos || memcmp(line + pos, lit, (size_t)lit_length) != 0)
                return 0;
            found = pos;
        } else {
            // The search takes the leftmost occurrence and never backtracks: if a later literal
            // fails after this choice, the whole pattern fails instead of trying a later
            // occurrence of this literal.
            found = bytes_find(line + pos, length - pos, lit, lit_length);
            if (found < 0)
                return 0;
            found += pos;
        }
        if (pending >= 0) {
            int cap_start = pos;
            // A '$' may span no delimiter. Only a leading '$' of an unanchored pattern may start
            // later, just after the last delimiter. Example, with space as a delimiter: "$ says"
            // on "the guard says" captures "guard".
            if (pc[pending].kind == PIECE_WORD) {
                int last = -1;
                for (int k = pos; k < found; k++)
                    if (is_delim(line[k], set, set_length))
                        last = k;
                if (last >= 0) {
                    // only a word that begins an unanchored pattern may drop
                    // the words before it
                    if (pending != 0 || tp->anchored)
                        return 0;
                    cap_start = last + 1;
                }
            }
            if (caps && pc[pending].index > 0 && pc[pending].index < CAPTURE_COUNT)
                caps[pc[pending].index] = {cap_start, found - cap_start};
            // The region begins where the capture begins, so text dropped before a leading '$'
            // lies outside it.
            if (start < 0)
                start = cap_start;
            pending = -1;
        } else if (start < 0) {
            start = found;
        }
        // The next literal is searched from the end of this one, so literals never overlap.
        pos = found + lit_length;
    }
    int end = pos;
    // A trailing wildcard runs to the end of the line. '&' captures all of it, while '$' captures
    // only up to the first delimiter; the region still ends at the end of the line in both cases.
    if (pending >= 0) {
        int cap_end = length;
        if (pc[pending].kind == PIECE_WORD)
            for (int k = pos; k < length; k++)
                if (is_delim(line[k], set, set_length)) {
                    cap_end = k;
                    break;
                }
        if (caps && pc[pending].index > 0 && pc[pending].index < CAPTURE_COUNT)
            caps[pc[pending].index] = {pos, cap_end - pos};
        if (start < 0)
            start = pos;
        end = length;
    }
    // A pattern with no pieces matches at the start position with an empty region.
    if (start < 0)
        start = from;
    if (region_start)
        *region_start = start;
    if (region_end)
        *region_end = end;
    return 1;
}

static void report_bad(const char *pattern, int at)
{
    core_message("#error: bad action pattern \"%s\"\n#missing digit after \"%s\"\n", pattern, pattern + at);
}

// For actions: a bad pattern reports its error at every match attempt. Capture 0 becomes the whole
// line, not the matched region, and captures left unset stay {0, 0}.
static int match_prepared(TextPattern *tp, const char *source, const char *line, int length, Capture *caps)
{
    if (tp->bad) {
        report_bad(source, tp->bad_at);
        return 0;
    }
    if (tp->never)
        return 0;
    for (int i = 0; i < CAPTURE_COUNT; i++)
        caps[i] = {0, 0};
    if (!match_pieces(tp, line, length, 0, caps, NULL, NULL))
        return 0;
    caps[0] = {0, length};
    return 1;
}

// For a dynamic pattern, the braces are substituted now, captured regions in the result are quoted
// as text-pattern bytes, and the result is parsed into a temporary pattern that is freed after
// this one match.
int text_pattern_match(TextPattern *tp, const char *line, int length, Capture *caps)
{
    if (!tp->dynamic)
        return match_prepared(tp, tp->source, line, length, caps);
    // Any change of core_error during substitution counts as failure, and the line does not match.
    int before = core_error;
    DynStr text = pattern_substitute_braces(NULL, tp->source, (int)strlen(tp->source));
    if (core_error != before) {
        dynstr_free(text);
        return 0;
    }
    // Without this quoting, a captured "&" or "$" would be read as a wildcard.
    if (literal_holds(text, dynstr_len(text))) {
        DynStr quoted = pattern_take_captured(NULL, text, dynstr_len(text), FORM_TEXT);
        dynstr_free(text);
        text = quoted;
    }
    TextPattern now;
    memset(&now, 0, sizeof now);
    int matched = 0;
    if (parse_pattern(&now, dynstr_text(text), PARSE_ACTION) == 0)
        matched = match_prepared(&now, dynstr_text(text), line, length, caps);
    text_pattern_free(&now);
    dynstr_free(text);
    return matched;
}

// Marks search from a given position, so a line can be searched for repeated hits. An anchored
// mark can match only from position 0, and a start past the end of the line never matches.
int mark_pattern_search(const TextPattern *tp, const char *line, int length, int from, int *start, int *end)
{
    if (from > length)
        return 0;
    if (tp->anchored && from != 0)
        return 0;
    return match_pieces(tp, line, length, from, NULL, start, end);
}

// The longest literal piece becomes the key for the literal index, and a tie keeps the first one.
// Dynamic, bad and never-matching patterns, and patterns without literals, give no key.
int text_pattern_key(const TextPattern *tp, const char **key, int *key_length)
{
    if (tp->dynamic || tp->bad || tp->never)
        return 0;
    int best = -1;
    for (int i = 0; i < tp->count; i++)
        if (tp->pieces[i].kind == PIECE_LITERAL && (best < 0 || tp->pieces[i].length > tp->pieces[best].length))
            best = i;
    if (best < 0)
        return 0;
    *key = tp->literals + tp->pieces[best].offset;
    *key_length = tp->pieces[best].length;
    return 1;
}

// Any '&' or '$' counts, whether escaped or not.
bool mark_pattern_has_wildcard(const char *pattern) { return strpbrk(pattern, "&$") != NULL; }

// True when one wildcard is followed directly by another, as in "&$" or "$$".
bool mark_pattern_has_adjacent_wildcards(const char *pattern)
{
    for (const char *p = pattern; *p; p++)
        if ((*p == '&' || *p == '$') && (p[1] == '&' || p[1] == '$'))
            return true;
    return false;
}

// ---- brace forms in patterns -------------------------------------------------

bool pattern_has_brace_forms(const char *text)
{
    // Only the three opening pairs are looked for; a closing brace is not checked.
    return strstr(text, "${") || strstr(text, "@{") || strstr(text, "#{");
}

// Substitution errors are reported here when error_stops says so. The string built so far is
// returned either way.
DynStr pattern_substitute_braces(DynStr out, const char *text, int length)
{
    out = substitute_forms(out, text, length, NULL, SUBST_BRACES);
    if (error_stops())
        report_error();
    return out;
}

// ---- captured text in patterns ---------------------------------------------

static DynStr append_hex(DynStr out, const char *prefix, unsigned char c)
{
    // Room for a one-byte prefix, 'x', two hex digits and the NUL.
    char digits[8];
    snprintf(digits, sizeof digits, "%sx%02x", prefix, c);
    return dynstr_append_text(out, digits);
}

static DynStr append_octal(DynStr out, unsigned char c)
{
    // A backslash and three octal digits; for example, byte 9 becomes "\011".
    char digits[8];
    snprintf(digits, sizeof digits, "\\%03o", c);
    return dynstr_append_text(out, digits);
}

// Text patterns: a backslash makes the next byte ordinary, and a run of
// backslashes loses its first one; a run closed by a backquote keeps its
// length and leaves the byte after it free (the byte after a plain run
// would be taken with the run). Control bytes go in octal, which the
// pattern reads back as the byte.
static DynStr quote_text(DynStr out, const char *bytes, int length)
{
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c == '\\') {
            int run = 0;
            while (i + run < length && bytes[i + run] == '\\')
                run++;
            for (int k = 0; k < run; k++)
                out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, '`');
            // The loop's own increment then steps past the last backslash of the run.
            i += run - 1;
        } else if (c < ' ' || c == 127) {
            out = append_octal(out, c);
        } else if (isdigit(c) && i == 0) {
            // a digit right after the player's own & or $ would join
            // its wildcard number
            out = append_octal(out, c);
        } else if (strchr("&$@#{}()[];\"=^%:/", c) || ((c == ' ' || c == '\t') && i == length - 1)) {
            out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, (char)c);
        } else {
            out = dynstr_append_char(out, (char)c);
        }
    }
    return out;
}

// Regular expressions: every byte but letters, digits and bytes from 128
// up is quoted; a backslash, a slash, a backquote and control bytes as hex
// escapes, so that no backslash run or '/' of the text meets the readers
// of the command line. `escape` is what a backslash of the expression
// needs in front of it to survive one unescaping (the '%' form).
static DynStr quote_regex(DynStr out, const char *bytes, int length, const char *escape)
{
    // Example for FORM_REGEX: "." becomes "\\." and "/" becomes "\\x2f". With the empty escape of
    // the other forms they become "\." and "\x2f".
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (isalnum(c) || c >= 128) {
            out = dynstr_append_char(out, (char)c);
        } else if (c < ' ' || c == 127 || c == '\\' || c == '/' || c == '`') {
            out = dynstr_append_text(out, escape);
            out = append_hex(out, "\\", c);
        } else {
            out = dynstr_append_text(out, escape);
            out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, (char)c);
        }
    }
    return out;
}

DynStr pattern_quote(DynStr out, const char *bytes, int length, int form)
{
    // Only FORM_REGEX puts a backslash in front of each escape. The slash and mark expression
    // forms are compiled as written, so they get none.
    if (form == FORM_TEXT)
        return quote_text(out, bytes, length);
    return quote_regex(out, bytes, length, form == FORM_REGEX ? "\\" : "");
}

// Text outside captured regions is copied unchanged. Each region, from LIT_OPEN to where
// literal_skip_in ends it, is copied into its own string, stripped of its markers by
// literal_strip, and quoted for the form; a region that is empty after stripping adds nothing.
DynStr pattern_take_captured(DynStr out, const char *text, int length, int form)
{
    int at = 0;
    while (at < length) {
        const char *open = (const char *)memchr(text + at, LIT_OPEN, (size_t)(length - at));
        int stop = open ? (int)(open - text) : length;
        out = dynstr_append_bytes(out, text + at, stop - at);
        if (!open)
            break;
        int end = literal_skip_in(text, stop, length);
        DynStr bytes = dynstr_copy_bytes(NULL, text + stop, end - stop);
        int n = literal_strip(bytes, dynstr_len(bytes));
        out = pattern_quote(out, bytes, n, form);
        dynstr_free(bytes);
        at = end;
    }
    return out;
}

// ---- regular expressions -----------------------------------------------------

struct Regex {
    // One compiled expression, together with the source it was compiled from, which regex_source
    // returns.
    pcre2_code *code;
    char *source;
    int flags;
    int groups;
    // Taken from a counter that advances on each successful regex_new, so every compiled
    // expression gets a different serial.
    unsigned long serial;
    // True when PCRE2 reports a minimum match length of 0.
    bool may_match_empty;
};

// One match block serves every expression: the core runs on one thread,
// and callers want at most ten pairs.
enum { MATCH_PAIRS = 10 };
// Created on the first call and kept for the life of the program; it is NULL if creation failed,
// which regex_new checks. Every match overwrites the offsets of the previous one.
static pcre2_match_data *shared_match_data(void)
{
    static pcre2_match_data *data = pcre2_match_data_create(MATCH_PAIRS, NULL);
    return data;
}

void regex_code_jit(pcre2_code *code)
{
    // Without a JIT (the library or the machine lacks it) pcre2_match runs
    // the interpreter: nothing to report.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
}

// Takes the subject by explicit length and start offset, so it needs no NUL and may begin in the
// middle of a string.
int regex_code_match(const pcre2_code *code, const char *subject, int length, int offset, uint32_t options,
                     pcre2_match_data *match_data)
{
    int rc = pcre2_match(code, (PCRE2_SPTR)subject, (PCRE2_SIZE)length, (PCRE2_SIZE)offset, options, match_data, NULL);
    // The JIT's stack is smaller than what the interpreter may take from
    // the heap: an expression that needs more gets the interpreter's answer.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(code, (PCRE2_SPTR)subject, (PCRE2_SIZE)length, (PCRE2_SIZE)offset, options | PCRE2_NO_JIT,
                         match_data, NULL);
    return rc;
}

// The message of a refused expression in the words players have always
// seen: those of the library's POSIX layer, which refuses exactly what the
// native compiler refuses.
static void report_compile_error(const char *expression, int flags, int message_size)
{
    // The expression is compiled again with the POSIX API only to obtain its message. With
    // message_size set, the text is cut to that size, at most 256 bytes; with 0, a buffer of the
    // full size is allocated.
    regex_t re;
    int code = regcomp(&re, expression, (flags & REGEX_ICASE) ? REG_ICASE : 0);
    if (code == 0) {
        // cannot happen: both compile with the same options
        regfree(&re);
        core_message("#regexp error: %s\n", "pattern error");
        return;
    }
    if (message_size > 0) {
        char message[256];
        if (message_size > (int)sizeof message)
            message_size = (int)sizeof message;
        regerror(code, &re, message, (size_t)message_size);
        core_message("#regexp error: %s\n", message);
        return;
    }
    size_t size = regerror(code, &re, NULL, 0);
    char *message = size ? (char *)malloc(size) : NULL;
    if (!message) {
        core_error = ERR_NO_MEMORY;
        report_system_error("regerror");
        return;
    }
    regerror(code, &re, message, size);
    core_message("#regexp error: %s\n", message);
    free(message);
}

// Returns NULL, after a message, when allocation or compiling fails. The serial counter advances
// only on success.
Regex *regex_new(const char *expression, int flags, int message_size)
{
    static unsigned long serials;
    Regex *r = (Regex *)calloc(1, sizeof *r);
    if (r)
        r->source = text_dup(expression);
    // Also fails when the shared match block could not be created, since no match could then run.
    if (!r || !r->source || !shared_match_data()) {
        free(r);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    int code;
    PCRE2_SIZE offset;
    r->code = pcre2_compile((PCRE2_SPTR)expression, PCRE2_ZERO_TERMINATED, (flags & REGEX_ICASE) ? PCRE2_CASELESS : 0,
                            &code, &offset, NULL);
    if (!r->code) {
        report_compile_error(expression, flags, message_size);
        free(r->source);
        free(r);
        return NULL;
    }
    regex_code_jit(r->code);
    uint32_t groups = 0, min_length = 0;
    pcre2_pattern_info(r->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    pcre2_pattern_info(r->code, PCRE2_INFO_MINLENGTH, &min_length);
    r->groups = (int)groups;
    r->may_match_empty = min_length == 0;
    // Only the case flag is kept; any other flag bits are dropped.
    r->flags = flags & REGEX_ICASE;
    r->serial = ++serials;
    return r;
}

void regex_free(Regex *r)
{
    if (!r)
        return;
    pcre2_code_free(r->code);
    free(r->source);
    free(r);
}

// Fills the wanted captures, at most ten; a group that took no part in the match, or lies beyond
// those set, becomes {-1, 0}. Returns 1 on a match, and 0 on no match or a matching error. The
// subject must be NUL-terminated, since its length comes from strlen. Example: an expression with
// two groups that matches gives rc 3, so with wanted 4, m[0] to m[2] are filled and m[3] is {-1,
// 0}.
int regex_match(const Regex *r, const char *subject, int wanted, Capture *m, int flags)
{
    pcre2_match_data *data = shared_match_data();
    if (wanted > MATCH_PAIRS)
        wanted = MATCH_PAIRS;
    int rc = regex_code_match(r->code, subject, (int)strlen(subject), 0, (flags & REGEX_NOTBOL) ? PCRE2_NOTBOL : 0,
                              data);
    if (rc < 0)
        return 0;
    // rc 0 means more groups matched than the ten pairs can hold; all ten are then set.
    int set = rc == 0 ? MATCH_PAIRS : rc;  // 0: more groups than pairs, all pairs filled
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data);
    for (int i = 0; i < wanted; i++) {
        if (i >= set || ov[2 * i] == PCRE2_UNSET)
            m[i] = {-1, 0};
        else
            m[i] = {(int)ov[2 * i], (int)(ov[2 * i + 1] - ov[2 * i])};
    }
    return 1;
}

int regex_groups(const Regex *r) { return r->groups; }
const char *regex_source(const Regex *r) { return r->source; }
int regex_flags(const Regex *r) { return r->flags; }
unsigned long regex_serial(const Regex *r) { return r->serial; }
bool regex_may_match_empty(const Regex *r) { return r->may_match_empty; }

const char *slash_form_end(const char *p)
{
    // p points at the opening '/'. The expression ends at the first '/' not preceded by a
    // backslash, and the letters after it are its flags. Example: "/a\/b/i rest" returns a pointer
    // to " rest"; an unclosed form returns NULL.
    const char *closing = p + 1;
    while (*closing && !(*closing == '/' && closing[-1] != '\\')) {
        if (*closing == LIT_OPEN) {  // captured text never closes the expression
            closing = literal_skip(closing);
            continue;
        }
        closing++;
    }
    if (!*closing)
        return NULL;
    const char *end = closing + 1;
    while (isalpha((unsigned char)*end))
        end++;
    return end;
}

Regex *slash_form_compile(const char *form, int expression_max)
{
    // The expression lies between the first and the last '/', so the flags are whatever follows
    // the last one, and an 'i' anywhere there makes it case-insensitive. Example: "/foo/i" gives
    // "foo" of length 3. Returns NULL for a form without two slashes or for an expression longer
    // than expression_max.
    const char *last = strrchr(form, '/');
    if (form[0] != '/' || last == form)
        return NULL;
    int length = (int)(last - form - 1);
    if (length > expression_max)
        return NULL;
    char *expression = (char *)malloc((size_t)length + 1);
    if (!expression) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    memcpy(expression, form + 1, (size_t)length);
    expression[length] = 0;
    // The message of a refused expression is capped at 256 bytes.
    Regex *re = regex_new(expression, strchr(last + 1, 'i') ? REGEX_ICASE : 0, 256);
    free(expression);
    return re;
}

// ---- literal index -------------------------------------------------------------

namespace {

// A piece is four bytes loaded as one uint32_t; the filter has 2^16 bits.
enum { GRAM = 4, FILTER_BITS = 16 };

struct GramSlot {
    uint32_t gram;
    int first;  // postings [first, first + count)
    int count;
};

uint32_t load_gram(const char *p)
{
    uint32_t g;
    memcpy(&g, p, sizeof g);
    return g;
}

// Both the filter bit (the top 16 bits) and the slot (the bits from 8 up) are taken from this
// product.
uint32_t gram_hash(uint32_t g) { return g * 0x9E3779B1u; }

}  // namespace

// Keys are collected with literal_index_add. literal_index_build turns them into the table, the
// postings and the short-key list and frees the key lists, and only then is the index searched.
struct LiteralIndex {
    // before literal_index_build
    std::vector<std::string> keys;
    std::vector<int> key_ordinals;
    // built: 4-byte pieces in an open-addressing table with a bit filter
    std::vector<uint64_t> filter;
    std::vector<GramSlot> slots;
    uint32_t slot_mask = 0;
    std::vector<int> postings;
    // keys shorter than a piece, searched directly
    std::vector<std::string> short_keys;
    std::vector<int> short_ordinals;
    // de-duplication of ordinals within one search
    std::vector<unsigned> seen;
    // seen holds, for each ordinal, the epoch of the last search that reported it, so an ordinal
    // reached through several pieces of one line is reported once.
    unsigned epoch = 0;
};

LiteralIndex *literal_index_new(void)
{
    LiteralIndex *index = new (std::nothrow) LiteralIndex;
    if (!index)
        core_error = ERR_NO_MEMORY;
    return index;
}

void literal_index_free(LiteralIndex *index) { delete index; }

// Ordinals double as positions in seen, which grows to reach each one.
void literal_index_add(LiteralIndex *index, const char *key, int length, int ordinal)
{
    index->keys.emplace_back(key, (size_t)length);
    index->key_ordinals.push_back(ordinal);
    if ((size_t)ordinal >= index->seen.size())
        index->seen.resize((size_t)ordinal + 1, 0);
}

// Linear probing from the hashed start returns the slot that holds this piece or the first empty
// one. The loop ends because the table is kept at least twice as large as the number of filed
// keys.
static GramSlot *find_slot(LiteralIndex *index, uint32_t g)
{
    uint32_t i = (gram_hash(g) >> 8) & index->slot_mask;
    for (;;) {
        GramSlot &slot = index->slots[i];
        if (slot.count == 0 || slot.gram == g)
            return &slot;
        i = (i + 1) & index->slot_mask;
    }
}

// Each key of four bytes or more is filed under exactly one piece, the one that appears least
// often among all keys' pieces. A line that holds the key therefore still reaches it through that
// piece.
void literal_index_build(LiteralIndex *index)
{
    // how many keys hold each piece, to file every key under its rarest one
    std::vector<uint32_t> grams;
    for (const std::string &k : index->keys)
        for (size_t i = 0; i + GRAM <= k.size(); i++)
            grams.push_back(load_gram(k.data() + i));
    std::sort(grams.begin(), grams.end());
    auto frequency = [&](uint32_t g) {
        auto range = std::equal_range(grams.begin(), grams.end(), g);
        return range.second - range.first;
    };
    std::vector<std::pair<uint32_t, int>> filed;  // piece, ordinal
    for (size_t k = 0; k < index->keys.size(); k++) {
        const std::string &key = index->keys[k];
        if (key.size() < GRAM) {
            index->short_keys.push_back(key);
            index->short_ordinals.push_back(index->key_ordinals[k]);
            continue;
        }
        uint32_t best = load_gram(key.data());
        long best_count = frequency(best);
        for (size_t i = 1; i + GRAM <= key.size(); i++) {
            uint32_t g = load_gram(key.data() + i);
            long count = frequency(g);
            if (count < best_count) {
                best = g;
                best_count = count;
            }
        }
        filed.push_back({best, index->key_ordinals[k]});
    }
    // Sorting makes the ordinals of each piece consecutive, which the slot's first/count range
    // relies on.
    std::sort(filed.begin(), filed.end());
    // Example: 5 keys give 16 slots, and 100 keys give 256.
    size_t capacity = 16;
    while (capacity < filed.size() * 2)
        capacity *= 2;
    index->slots.assign(capacity, GramSlot{0, 0, 0});
    index->slot_mask = (uint32_t)capacity - 1;
    index->filter.assign((1u << FILTER_BITS) / 64, 0);
    index->postings.clear();
    for (size_t i = 0; i < filed.size(); i++) {
        uint32_t g = filed[i].first;
        GramSlot *slot = find_slot(index, g);
        if (slot->count == 0) {
            slot->gram = g;
            slot->first = (int)index->postings.size();
            uint32_t bit = gram_hash(g) >> (32 - FILTER_BITS);
            index->filter[bit >> 6] |= 1ull << (bit & 63);
        }
        index->postings.push_back(filed[i].second);
        slot->count++;
    }
    index->keys.clear();
    index->keys.shrink_to_fit();
    index->key_ordinals.clear();
    index->key_ordinals.shrink_to_fit();
}

// Returns false only when growing `out` fails. The caller's buffer and count stay valid, and the
// search stops with what it has found so far.
static bool collect(LiteralIndex *index, int ordinal, int **out, int *capacity, int *found)
{
    if (index->seen[(size_t)ordinal] == index->epoch)
        return true;
    index->seen[(size_t)ordinal] = index->epoch;
    if (*found >= *capacity) {
        int grown = *capacity ? *capacity * 2 : 64;
        int *bigger = (int *)realloc(*out, sizeof(int) * (size_t)grown);
        if (!bigger)
            return false;
        *out = bigger;
        *capacity = grown;
    }
    (*out)[(*found)++] = ordinal;
    return true;
}

// Reports every key of four bytes or more whose filed piece occurs, and every shorter key that
// occurs in full, each ordinal once per search.
int literal_index_search(LiteralIndex *index, const char *text, int length, int **out, int *capacity)
{
    if (++index->epoch == 0) {
        std::fill(index->seen.begin(), index->seen.end(), 0u);
        index->epoch = 1;
    }
    int found = 0;
    if (!index->slots.empty()) {
        const uint64_t *filter = index->filter.data();
        for (int i = 0; i + GRAM <= length; i++) {
            uint32_t g = load_gram(text + i);
            uint32_t bit = gram_hash(g) >> (32 - FILTER_BITS);
            // A clear bit proves that no filed piece hashes there, so the table is not probed.
            if (!(filter[bit >> 6] & (1ull << (bit & 63))))
                continue;
            GramSlot *slot = find_slot(index, g);
            for (int k = 0; k < slot->count; k++)
                if (!collect(index, index->postings[(size_t)(slot->first + k)], out, capacity, &found))
                    return found;
        }
    }
    for (size_t k = 0; k < index->short_keys.size(); k++) {
        const std::string &key = index->short_keys[k];
        if (bytes_find(text, length, key.data(), (int)key.size()) >= 0 &&
            !collect(index, index->short_ordinals[k], out, capacity, &found))
            return found;
    }
    return found;
}
