/*
 * Matches lines against action and mark patterns, substitutes variables into brace forms, wraps
 * POSIX regular expressions, and finds lines containing any of many literal keys. A pattern is cut
 * once into literal pieces and wildcards; match_pieces then finds each literal leftmost in turn
 * and gives the text between literals to the wildcards. Patterns with brace forms are kept as text
 * and are substituted and cut again on every match. The literal index is an Aho-Corasick
 * automaton: every key is added, then build flattens the trie and links failures, and only then
 * may it be searched.
 */
#include "core/patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2posix.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/dispatch.h"
#include "core/expr.h"
#include "core/output.h"
#include "core/state.h"
#include "core/text.h"
#include "core/variables.h"

// ---- text patterns ----------------------------------------------------------

enum ParseMode { PARSE_ACTION, PARSE_MARK };

// Letters, digits or underscore, as in variable names.
static bool is_word_char(char c) { return isalnum((unsigned char)c) || c == '_'; }
static bool is_name_start(char c) { return isalpha((unsigned char)c) || c == '_'; }

// Cuts the pattern into pieces. Action patterns are escaped text: a
// backslash keeps the character after it literal and literal pieces are
// unescaped; mark patterns are already unescaped and have bare wildcards.
static int parse_pattern(TextPattern *tp, const char *text, int mode)
{
    // Each literal byte plus a NUL per piece fits in twice the text length plus two; pieces number
    // at most one per byte plus two.
    int n = (int)strlen(text);
    tp->literals = (char *)malloc((size_t)n * 2 + 2);
    tp->pieces = (PatternPiece *)malloc(sizeof(PatternPiece) * ((size_t)n + 2));
    if (!tp->literals || !tp->pieces) {
        core_error = ERR_NO_MEMORY;
        return -1;
    }
    const char *p = text;
    // A leading caret anchors the first literal at the start of the line.
    if (*p == '^') {
        tp->anchored = 1;
        p++;
    }
    int used = 0;       // bytes of tp->literals in use
    int raw_start = 0;  // where the literal being collected begins
    // Closes the literal collected since raw_start: action text is unescaped in place and may
    // shrink, an empty literal adds no piece, and each kept literal is followed by a NUL.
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
        // A run of backslashes and the byte after them stay raw here so unescape decides their
        // meaning; a backslash before an ampersand keeps it literal.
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
        int kind = *p == '&' ? PIECE_ANY : PIECE_WORD;
        int index = 0;
        // Action wildcards need a digit: "&" alone makes the pattern bad, reported on each match
        // attempt, and "&0" or "&12" make it never match.
        if (mode == PARSE_ACTION) {
            if (!isdigit((unsigned char)p[1])) {
                tp->bad = 1;
                tp->bad_at = (int)(p - text);
                return 0;
            }
            const char *d = p + 1;
            long value = 0;
            while (isdigit((unsigned char)*d)) {
                // Accumulation stops near 100, so a long digit run cannot overflow yet still lands
                // outside 1 to 9.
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
            // Mark wildcards are bare and take no index, so they capture nothing.
            flush();
            p++;
        }
        tp->pieces[tp->count++] = {kind, index, 0, 0};
    }
    flush();
    return 0;
}

// Patterns with brace forms are not cut here; text_pattern_match substitutes and cuts them on
// every call.
int text_pattern_prepare(TextPattern *tp, const char *pattern)
{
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
    memset(tp, 0, sizeof *tp);
}

// An empty delimiter set means no byte is a delimiter.
static bool is_delim(char c, const char *set, int set_length)
{
    return set_length > 0 && memchr(set, c, (size_t)set_length) != NULL;
}

// An empty needle matches at once, at the search start.
static int find_bytes(const char *hay, int n, const char *needle, int m)
{
    if (m == 0)
        return 0;
    if (m > n)
        return -1;
    const void *hit = memmem(hay, (size_t)n, needle, (size_t)m);
    return hit ? (int)((const char *)hit - hay) : -1;
}

// The matcher shared by actions and marks. Walks the pieces, searching each
// literal leftmost from where the previous one ended; a wildcard takes the
// text between its neighbours. Region: from the first piece's start to the
// end of the last literal, or the end of the line after a trailing wildcard.
static int match_pieces(const TextPattern *tp, const char *line, int length, int from, Capture *caps,
                        int *region_start, int *region_end)
{
    // e.g. "&1 says &2" on "Bob says hi": the literal " says " is found at 3, so &1 is 0 to 3
    // ("Bob"); the trailing &2 takes from 9 to the end, "hi".
    int set_length;
    const char *set = delim_set(&set_length);
    int pos = from;
    int pending = -1;  // the wildcard waiting for the next literal
    int start = -1;
    const PatternPiece *pc = tp->pieces;
    for (int i = 0; i < tp->count; i++) {
        // Two wildcards in a row: the first gets an empty capture at pos, and the second waits for
        // the literal.
        if (pc[i].kind != PIECE_LITERAL) {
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
        // An anchored first literal must sit exactly at pos; otherwise it may be found anywhere
        // later.
        if (i == 0 && tp->anchored) {
            if (lit_length > length - pos || memcmp(line + pos, lit, (size_t)lit_length) != 0)
                return 0;
            found = pos;
        } else {
            found = find_bytes(line + pos, length - pos, lit, lit_length);
            if (found < 0)
                return 0;
            found += pos;
        }
        if (pending >= 0) {
            int cap_start = pos;
            // A word wildcard may not span a delimiter. e.g. with a blank among the delimiters,
            // "$1 hits" on "the orc hits" starts the word after the last blank, giving "orc";
            // anywhere but first in an unanchored pattern, a delimiter fails the match.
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
    // A trailing wildcard runs to the end of the line, or for a word to the first delimiter,
    // though the region still ends at the line's end.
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
    // A pattern with no pieces matches empty at from.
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

static int match_prepared(TextPattern *tp, const char *source, const char *line, int length, Capture *caps)
{
    if (tp->bad) {
        report_bad(source, tp->bad_at);
        return 0;
    }
    if (tp->never)
        return 0;
    // Captures are cleared first so a wildcard the matcher never reaches reads as empty.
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
    // A substitution failure shows as a change of core_error, and the match then fails.
    int before = core_error;
    DynStr text = pattern_substitute_braces(NULL, tp->source, (int)strlen(tp->source));
    if (core_error != before) {
        dynstr_free(text);
        return 0;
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

int mark_pattern_search(const TextPattern *tp, const char *line, int length, int from, int *start, int *end)
{
    if (from > length)
        return 0;
    // An anchored mark can only match at the start of the line.
    if (tp->anchored && from != 0)
        return 0;
    return match_pieces(tp, line, length, from, NULL, start, end);
}

// Gives the longest literal, a string that must appear in any matching line, to serve as a literal
// index key; patterns without one return 0.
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

bool mark_pattern_has_wildcard(const char *pattern) { return strpbrk(pattern, "&$") != NULL; }

// Two adjacent wildcards, such as "&$", have no literal between them to divide the text.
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
    // Finds the forms ${, @{ and #{ anywhere, even after a backslash.
    return strstr(text, "${") || strstr(text, "@{") || strstr(text, "#{");
}

static DynStr append_long(DynStr out, long value)
{
    char digits[32];
    int n = snprintf(digits, sizeof digits, "%ld", value);
    return dynstr_append_bytes(out, digits, n);
}

DynStr pattern_substitute_braces(DynStr out, const char *text, int length)
{
    const char *p = text;
    const char *end = text + length;
    // Copying stops as soon as error_stops reports an error, returning what was built so far.
    while (p < end && !error_stops()) {
        // A backslash run and the byte after it are copied unchanged, so escapes stay in place for
        // parse_pattern to unescape.
        if (*p == '\\') {
            const char *run = p;
            while (p < end && *p == '\\')
                p++;
            if (p < end)
                p++;
            out = dynstr_append_bytes(out, run, (int)(p - run));
            continue;
        }
        // #{...} appends the value of the expression inside; a missing close brace reports an
        // error and ends substitution.
        if ((*p == '$' || *p == '@' || *p == '#') && p + 1 < end && p[1] == '{') {
            if (*p == '#') {
                const char *close = first_unnested(p + 2, '}');
                if (close >= end || *close != '}') {
                    core_message("#{}: ");
                    core_error = ERR_MISSING_PAREN;
                    report_error();
                    return out;
                }
                out = expr_append_value(out, p + 2, (int)(close - (p + 2)));
                p = close + 1;
                continue;
            }
            // ${ 3 } and @{-3} name numbered variables; blanks around the number are allowed.
            const char *q = p + 2;
            while (q < end && *q == ' ')
                q++;
            const char *number = q;
            if (q < end && *q == '-')
                q++;
            if (q < end && isdigit((unsigned char)*q)) {
                long value = 0;
                while (q < end && isdigit((unsigned char)*q)) {
                    if (value < 1000)
                        value = value * 10 + (*q - '0');
                    q++;
                }
                if (*number == '-')
                    value = -value;
                while (q < end && *q == ' ')
                    q++;
                // A number outside the numbered range, or a missing brace, falls through and the
                // text is copied verbatim.
                if (q < end && *q == '}' && value >= NUMVAR_MIN && value <= NUMVAR_MAX) {
                    if (*p == '$')
                        out = dynstr_append(out, *numvar_text((int)value));
                    else
                        out = append_long(out, *numvar_number((int)value));
                    p = q + 1;
                    continue;
                }
            } else if (q == number && q < end && is_name_start(*q)) {
                const char *name = q;
                while (q < end && is_word_char(*q))
                    q++;
                if (q < end && *q == '}') {
                    int n = (int)(q - name);
                    if (*p == '$') {
                        DynStr *t = var_find_text(name, n);
                        if (t) {
                            out = dynstr_append(out, *t);
                            p = q + 1;
                            continue;
                        }
                    } else {
                        long *v = var_find_number(name, n);
                        if (v) {
                            out = append_long(out, *v);
                            p = q + 1;
                            continue;
                        }
                    }
                }
            }
        }
        // Anything not substituted is copied one byte at a time.
        out = dynstr_append_bytes(out, p, 1);
        p++;
    }
    return out;
}

// ---- regular expressions -----------------------------------------------------

struct PosixRegex {
    regex_t re;
};

PosixRegex *regex_new(const char *expression, int flags, int message_size)
{
    PosixRegex *r = (PosixRegex *)calloc(1, sizeof *r);
    if (!r) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    int code = regcomp(&r->re, expression, (flags & REGEX_ICASE) ? REG_ICASE : 0);
    if (code == 0)
        return r;
    // With a positive message_size the error text is cut to at most that many bytes, capped at
    // 256; otherwise the full message is allocated.
    if (message_size > 0) {
        char message[256];
        if (message_size > (int)sizeof message)
            message_size = (int)sizeof message;
        regerror(code, &r->re, message, (size_t)message_size);
        core_message("#regexp error: %s\n", message);
        free(r);
        return NULL;
    }
    size_t size = regerror(code, &r->re, NULL, 0);
    char *message = size ? (char *)malloc(size) : NULL;
    if (!message) {
        core_error = ERR_NO_MEMORY;
        report_system_error("regerror");
        free(r);
        return NULL;
    }
    regerror(code, &r->re, message, size);
    core_message("#regexp error: %s\n", message);
    free(message);
    free(r);
    return NULL;
}

void regex_free(PosixRegex *r)
{
    if (!r)
        return;
    regfree(&r->re);
    free(r);
}

int regex_match(const PosixRegex *r, const char *subject, int wanted, Capture *m, int flags)
{
    regmatch_t found[10];
    // At most ten captures; a group that did not take part gets start -1.
    if (wanted > 10)
        wanted = 10;
    // REGEX_NOTBOL stops the caret matching at the subject's start, for searches resumed mid-line.
    if (regexec(&r->re, subject, (size_t)wanted, found, (flags & REGEX_NOTBOL) ? REG_NOTBOL : 0) != 0)
        return 0;
    for (int i = 0; i < wanted; i++) {
        if (found[i].rm_so < 0)
            m[i] = {-1, 0};
        else
            m[i] = {(int)found[i].rm_so, (int)(found[i].rm_eo - found[i].rm_so)};
    }
    return 1;
}

int regex_groups(const PosixRegex *r) { return (int)r->re.re_nsub; }

// ---- literal index -------------------------------------------------------------

namespace {

// Node of the automaton: key is set on the node where a key ends, and dict links matches that end
// inside longer ones.
struct AcNode {
    int fail = 0;
    int key = -1;    // key ending here
    int dict = -1;   // nearest node on the fail chain with a key
    int first = 0;   // edges [first, first + count) in LiteralIndex::edges
    int count = 0;
};

struct AcEdge {
    unsigned char byte;
    int target;
};

}  // namespace

struct LiteralIndex {
    // construction: a trie with per-node child lists
    std::vector<std::vector<AcEdge>> children;
    // the built automaton
    std::vector<AcNode> nodes;
    std::vector<AcEdge> edges;
    // Direct moves from the root for all 256 bytes, with 0 where the root has no child.
    int root_next[256];
    // key -> ordinals
    std::vector<std::vector<int>> key_ordinals;
    // de-duplication of ordinals within one search
    std::vector<unsigned> seen;
    unsigned epoch = 0;
};

LiteralIndex *literal_index_new(void)
{
    LiteralIndex *index = new (std::nothrow) LiteralIndex;
    if (!index) {
        core_error = ERR_NO_MEMORY;
        return NULL;
    }
    index->children.emplace_back();
    index->nodes.emplace_back();
    return index;
}

void literal_index_free(LiteralIndex *index) { delete index; }

static int child_of(const std::vector<AcEdge> &list, unsigned char c)
{
    for (const AcEdge &e : list)
        if (e.byte == c)
            return e.target;
    return -1;
}

// Keys must all be added before literal_index_build, which discards the trie lists this walks.
// Several ordinals may share one key.
void literal_index_add(LiteralIndex *index, const char *key, int length, int ordinal)
{
    int node = 0;
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)key[i];
        int next = child_of(index->children[(size_t)node], c);
        if (next < 0) {
            next = (int)index->nodes.size();
            index->nodes.emplace_back();
            index->children.emplace_back();
            index->children[(size_t)node].push_back({c, next});
        }
        node = next;
    }
    AcNode &end = index->nodes[(size_t)node];
    if (end.key < 0) {
        end.key = (int)index->key_ordinals.size();
        index->key_ordinals.emplace_back();
    }
    index->key_ordinals[(size_t)end.key].push_back(ordinal);
    // seen grows to cover every ordinal, so search can mark any of them.
    if ((size_t)ordinal >= index->seen.size())
        index->seen.resize((size_t)ordinal + 1, 0);
}

// Goto with fail links; the root's moves are a table.
static inline int next_state(const LiteralIndex *index, int state, unsigned char c)
{
    // Follows fail links until an edge on this byte is found, ending at the root table.
    while (state != 0) {
        const AcNode &n = index->nodes[(size_t)state];
        const AcEdge *e = index->edges.data() + n.first;
        for (int i = 0; i < n.count; i++)
            if (e[i].byte == c)
                return e[i].target;
        state = n.fail;
    }
    return index->root_next[c];
}

void literal_index_build(LiteralIndex *index)
{
    size_t count = index->nodes.size();
    index->edges.clear();
    // Each node's child list is sorted and copied into one shared edge array, the node keeping its
    // first index and count.
    for (size_t i = 0; i < count; i++) {
        std::vector<AcEdge> &list = index->children[i];
        std::sort(list.begin(), list.end(), [](const AcEdge &a, const AcEdge &b) { return a.byte < b.byte; });
        index->nodes[i].first = (int)index->edges.size();
        index->nodes[i].count = (int)list.size();
        index->edges.insert(index->edges.end(), list.begin(), list.end());
    }
    for (int c = 0; c < 256; c++)
        index->root_next[c] = 0;
    for (const AcEdge &e : index->children[0])
        index->root_next[e.byte] = e.target;
    // breadth first: a node's fail link is found from its parent's
    std::vector<int> queue;
    queue.reserve(count);
    for (const AcEdge &e : index->children[0]) {
        index->nodes[(size_t)e.target].fail = 0;
        queue.push_back(e.target);
    }
    for (size_t head = 0; head < queue.size(); head++) {
        int node = queue[head];
        const AcNode &n = index->nodes[(size_t)node];
        int fail = n.fail;
        AcNode &f = index->nodes[(size_t)fail];
        // A node's dict is its fail node if that holds a key, or else the fail node's own dict;
        // breadth-first order ensures the fail node is done first.
        index->nodes[(size_t)node].dict = f.key >= 0 ? fail : f.dict;
        if (node == 0)
            continue;
        for (const AcEdge &e : index->children[(size_t)node]) {
            index->nodes[(size_t)e.target].fail = next_state(index, fail, e.byte);
            queue.push_back(e.target);
        }
    }
    index->children.clear();
    index->children.shrink_to_fit();
}

// Appends each ordinal of a key once per search, growing the output from 64 by doubling.
static void collect(LiteralIndex *index, int key, int **out, int *capacity, int *found)
{
    for (int ordinal : index->key_ordinals[(size_t)key]) {
        if (index->seen[(size_t)ordinal] == index->epoch)
            continue;
        index->seen[(size_t)ordinal] = index->epoch;
        if (*found >= *capacity) {
            int grown = *capacity ? *capacity * 2 : 64;
            int *bigger = (int *)realloc(*out, sizeof(int) * (size_t)grown);
            if (!bigger)
                return;
            *out = bigger;
            *capacity = grown;
        }
        (*out)[(*found)++] = ordinal;
    }
}

int literal_index_search(LiteralIndex *index, const char *text, int length, int **out, int *capacity)
{
    // Marking by epoch avoids clearing seen on every search; only when the counter wraps to zero
    // is it cleared.
    if (++index->epoch == 0) {
        std::fill(index->seen.begin(), index->seen.end(), 0u);
        index->epoch = 1;
    }
    int found = 0;
    int state = 0;
    for (int i = 0; i < length; i++) {
        state = next_state(index, state, (unsigned char)text[i]);
        if (state == 0)
            continue;
        const AcNode &n = index->nodes[(size_t)state];
        // Reports the key at this state and then every key on its dict chain, e.g. with keys "he"
        // and "she", reaching "she" reports both.
        int hit = n.key >= 0 ? state : n.dict;
        while (hit > 0) {
            collect(index, index->nodes[(size_t)hit].key, out, capacity, &found);
            hit = index->nodes[(size_t)hit].dict;
        }
    }
    return found;
}
