// Text patterns with &n/$n wildcards, matched leftmost without
// backtracking, and the mark patterns read by the same matcher.
#include "core/patterns/text_pattern.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/patterns/captured.h"
#include "core/lang/substitute.h"
#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/base/state.h"
#include "core/text/text.h"

// ---- text patterns ----------------------------------------------------------

enum ParseMode { PARSE_ACTION, PARSE_MARK };

// Cuts the pattern into pieces. Action patterns are escaped text: a
// backslash keeps the character after it literal and literal pieces are
// unescaped; mark patterns are already unescaped and have bare wildcards.
static int parse_pattern(TextPattern *tp, const char *text, int mode)
{
    // The literal buffer gets 2n+2 bytes: each pattern byte is copied at most once, and each
    // literal piece gets a NUL after it, one per flush, of which there are at most n+1. Pieces are
    // capped at n+2 because every piece consumes at least one byte of the pattern.
    int n = (int)strlen(text);
    tp->literals = (char *)malloc((size_t)n * 2 + 2);
    tp->pieces = (PatternPiece *)malloc(sizeof(PatternPiece) * ((size_t)n + 2));
    if (!tp->literals || !tp->pieces) {
        core_error = ERR_NO_MEMORY;
        return -1;
    }
    const char *p = text;
    // A leading '^' only pins the first piece when that piece is a literal; match_pieces checks it
    // at i == 0, and mark_pattern_search refuses any start other than 0.
    if (*p == '^') {
        tp->anchored = 1;
        p++;
    }
    int used = 0;       // bytes of tp->literals in use
    int raw_start = 0;  // where the literal being collected begins
    // In action mode the raw bytes, backslashes included, are unescaped in place, and the piece
    // keeps whatever length unescape returns, which may be shorter. `used` is rewound to just past
    // the result, so the next literal starts right after its NUL. A run that unescapes to nothing
    // adds no piece but still leaves its NUL.
    auto flush = [&]() {
        int raw = used - raw_start;
        if (raw <= 0)
            return;
        int length = raw;
        if (mode == PARSE_ACTION) {
            tp->literals[used] = 0;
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
        // A backslash run and the byte after it are copied raw, so an escaped '&' or '$' never
        // starts a wildcard; unescaping happens later in flush. A trailing backslash copies only
        // the backslashes.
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
        // '&' takes any text; '$' takes text without delimiters, as match_pieces enforces.
        int kind = *p == '&' ? PIECE_ANY : PIECE_WORD;
        int index = 0;
        if (mode == PARSE_ACTION) {
            // A missing digit is not a parse failure (0 is returned): the pattern is flagged, and
            // the message is printed each time a match is attempted.
            if (!isdigit((unsigned char)p[1])) {
                tp->bad = 1;
                tp->bad_at = (int)(p - text);
                return 0;
            }
            const char *d = p + 1;
            long value = 0;
            while (isdigit((unsigned char)*d)) {
                // Accumulation stops once the value reaches 100, so a long run of digits cannot
                // overflow. For example, "&12" gives 12, and both it and "&0" set `never`.
                if (value < 100)
                    value = value * 10 + (*d - '0');
                d++;
            }
            if (value < 1 || value > 9)
                tp->never = 1;
            index = (int)value;
            flush();
            p = d;
        } else {
            // Mark wildcards are bare, so their index stays 0 and match_pieces stores no capture
            // for them.
            flush();
            p++;
        }
        tp->pieces[tp->count++] = {kind, index, 0, 0};
    }
    flush();
    return 0;
}

int text_pattern_prepare(TextPattern *tp, const char *pattern)
{
    memset(tp, 0, sizeof *tp);
    tp->source = text_dup(pattern);
    if (!tp->source)
        return -1;
    // A pattern with brace forms is not parsed now; text_pattern_match substitutes and parses it
    // afresh on every call.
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
    // Zeroing leaves the pattern empty, so freeing it again frees only null pointers.
    memset(tp, 0, sizeof *tp);
}

static bool is_delim(char c, const char *set, int set_length)
{
    // An empty delimiter set makes a '$' wildcard behave like '&'.
    return set_length > 0 && memchr(set, c, (size_t)set_length) != NULL;
}

// The matcher shared by actions and marks. Walks the pieces, searching each
// literal leftmost from where the previous one ended; a wildcard takes the
// text between its neighbours. Region: from the first piece's start to the
// end of the last literal, or the end of the line after a trailing wildcard.
static int match_pieces(const TextPattern *tp, const char *line, int length, int from, Capture *caps,
                        int *region_start, int *region_end)
{
    int set_length;
    const char *set = delim_set(&set_length);
    int pos = from;
    int pending = -1;  // the wildcard waiting for the next literal
    int start = -1;
    const PatternPiece *pc = tp->pieces;
    for (int i = 0; i < tp->count; i++) {
        if (pc[i].kind != PIECE_LITERAL) {
            // When two wildcards are adjacent, the earlier one gets an empty capture at the
            // current position, and the region starts there.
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
        if (i == 0 && tp->anchored) {
            if (lit_length > length - pos || memcmp(line + pos, lit, (size_t)lit_length) != 0)
                return 0;
            found = pos;
        } else {
            // bytes_find returns an offset relative to line+pos, or a negative value when the
            // literal is absent.
            found = bytes_find(line + pos, length - pos, lit, lit_length);
            if (found < 0)
                return 0;
            found += pos;
        }
        if (pending >= 0) {
            int cap_start = pos;
            // A word wildcard fails if a delimiter lies in its gap, unless it is the first piece
            // of an unanchored pattern. Then it keeps only the text after the last delimiter. With
            // ' ' as a delimiter, "$1 there" on "say hi there" captures "hi" (4..6).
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
            if (start < 0)
                start = cap_start;
            pending = -1;
        } else if (start < 0) {
            start = found;
        }
        pos = found + lit_length;
    }
    int end = pos;
    // A trailing wildcard runs to the end of the line, a word wildcard to the first delimiter.
    // Either way the region itself ends at the line end.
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
    // With no pieces at all (an empty pattern), the match succeeds at `from` with an empty region.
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
    // `pattern + at` points at the '&' or '$' that lacks its digit.
    core_message("#error: bad action pattern \"%s\"\n#missing digit after \"%s\"\n", pattern, pattern + at);
}

static int match_prepared(TextPattern *tp, const char *source, const char *line, int length, Capture *caps)
{
    if (tp->bad) {
        report_bad(source, tp->bad_at);
        return 0;
    }
    if (tp->never)
        return 0;
    // Captures are cleared first, so a group the pattern never names reads as empty.
    for (int i = 0; i < CAPTURE_COUNT; i++)
        caps[i] = {0, 0};
    if (!match_pieces(tp, line, length, 0, caps, NULL, NULL))
        return 0;
    // Capture 0 is the whole line, not the matched region.
    caps[0] = {0, length};
    return 1;
}

int text_pattern_match(TextPattern *tp, const char *line, int length, Capture *caps)
{
    if (!tp->dynamic)
        return match_prepared(tp, tp->source, line, length, caps);
    // Substitution reports failure through core_error, so a change in its value across the calls
    // is what signals an error.
    int before = core_error;
    DynStr text = pattern_substitute_braces(NULL, tp->source, (int)strlen(tp->source));
    if (core_error != before) {
        dynstr_free(text);
        return 0;
    }
    // When literal_holds accepts the substituted text, it is reformed through
    // pattern_take_captured with FORM_TEXT before being parsed.
    if (literal_holds(text, dynstr_len(text))) {
        DynStr quoted = pattern_take_captured(NULL, text, dynstr_len(text), FORM_TEXT);
        dynstr_free(text);
        text = quoted;
        if (core_error != before) {
            // quoting took it past the length limit: a pattern cut short
            // would match lines the whole one does not
            report_error();
            dynstr_free(text);
            return 0;
        }
    }
    // A temporary pattern is parsed and freed on each call, so a dynamic pattern costs a full
    // parse for every line.
    TextPattern now;
    memset(&now, 0, sizeof now);
    int matched = 0;
    if (parse_pattern(&now, dynstr_text(text), PARSE_ACTION) == 0)
        matched = match_prepared(&now, dynstr_text(text), line, length, caps);
    text_pattern_free(&now);
    dynstr_free(text);
    return matched;
}

int mark_pattern_search(const TextPattern *tp, const char *line, int length, int from, int *start, int *end)
{
    if (from > length)
        return 0;
    // An anchored mark pattern can match only when the search starts at the line's beginning.
    if (tp->anchored && from != 0)
        return 0;
    return match_pieces(tp, line, length, from, NULL, start, end);
}

int text_pattern_key(const TextPattern *tp, const char **key, int *key_length)
{
    if (tp->dynamic || tp->bad || tp->never)
        return 0;
    // The key is the longest literal piece, the earliest one on a tie. Every match must contain
    // it. The pointer refers into tp->literals and stays valid until text_pattern_free.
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

bool mark_pattern_has_wildcard(const char *pattern) { return strpbrk(pattern, "&$") != NULL; }

bool mark_pattern_has_adjacent_wildcards(const char *pattern)
{
    // For such pairs match_pieces gives the first wildcard an empty capture.
    for (const char *p = pattern; *p; p++)
        if ((*p == '&' || *p == '$') && (p[1] == '&' || p[1] == '$'))
            return true;
    return false;
}

// ---- brace forms in patterns -------------------------------------------------

bool pattern_has_brace_forms(const char *text)
{
    return strstr(text, "${") || strstr(text, "@{") || strstr(text, "#{");
}

DynStr pattern_substitute_braces(DynStr out, const char *text, int length)
{
    out = substitute_forms(out, text, length, NULL, SUBST_BRACES);
    // The substituted text is returned even when an error was reported here; callers judge success
    // by core_error.
    if (error_stops())
        report_error();
    return out;
}

