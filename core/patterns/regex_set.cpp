#include "core/patterns/regex_set.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#ifdef BRACKLE_HAVE_HYPERSCAN
#include <hs/hs.h>
#endif

static bool sets_allowed = true;

void regex_set_allow(bool allowed) { sets_allowed = allowed; }

#ifdef BRACKLE_HAVE_HYPERSCAN

bool regex_set_available(void)
{
    static const bool platform = hs_valid_platform() == HS_SUCCESS;
    return sets_allowed && platform;
}

struct RegexSet {
    hs_database_t *database = nullptr;
    hs_scratch_t *scratch = nullptr;
    std::unordered_map<unsigned long, int> ids;  // serial of an expression -> id, or REGEX_SET_REFUSED
    int inputs = 0;
    int filtered = 0;
    // by entry of the library's database: the expression's id, and 0 or
    // the length of a piece that must begin the line
    std::vector<unsigned> entry_id;
    std::vector<unsigned> anchored_length;
    std::vector<unsigned> seen;  // by expression id: the last scan that named it
    unsigned scan = 0;
    int *out = nullptr;  // the scan's results, while it runs
    int found = 0;
    int capacity = 0;
    bool overflow = false;
};

namespace {

// One expression of the library: a piece of an expression, or one whole.
struct Entry {
    std::string source;
    unsigned flags;
    unsigned id;               // of the expression
    unsigned anchored_length;  // a piece that must begin the line: its length
    bool piece;
};

enum { PIECE_MIN = 3 };  // shorter pieces would name too many lines

// ---- the text every match must hold ----

// The length of a named class such as "[:alpha:]" at p, or 0.
int posix_class_length(const char *p)
{
    const char *q = p + 2;
    if (*q == '^')
        q++;
    while (islower((unsigned char)*q))
        q++;
    return q[0] == ':' && q[1] == ']' ? (int)(q + 2 - p) : 0;
}

// The ']' that closes the class opening at p (*p == '['), or null.
const char *class_end(const char *p)
{
    const char *q = p + 1;
    if (*q == '^')
        q++;
    if (*q == ']')  // a ']' first is a member
        q++;
    while (*q && *q != ']') {
        if (*q == '\\' && q[1])
            q += 2;
        else if (*q == '[' && q[1] == ':' && posix_class_length(q))
            q += posix_class_length(q);
        else
            q++;
    }
    return *q ? q : nullptr;
}

// A piece of literal text; an anchored one begins the line.
struct Piece {
    std::string text;
    bool anchored;
};
// Pieces of which every match holds at least one (alternatives).
typedef std::vector<Piece> Choice;

// The ')' that closes the group opening at p (*p == '('), or null.
const char *group_end(const char *p)
{
    int depth = 0;
    for (const char *q = p; *q; q++) {
        if (*q == '\\') {
            if (!q[1])
                return nullptr;
            q++;
        } else if (*q == '[') {
            q = class_end(q);
            if (!q)
                return nullptr;
        } else if (*q == '(') {
            depth++;
        } else if (*q == ')' && --depth == 0) {
            return q;
        }
    }
    return nullptr;
}

bool read_alternatives(const char *p, const char *end, bool may_anchor, std::vector<Choice> *out);

bool long_enough(const Choice &c)
{
    for (const Piece &k : c)
        if (k.text.size() < PIECE_MIN)
            return false;
    return !c.empty();
}

// One branch: the literal runs outside classes and quantifiers, and what
// plain groups that are not repeated require, each a choice every match
// meets. False when syntax could make text optional, change its letters or
// hide where it ends: then nothing is certain.
bool read_sequence(const char *p, const char *end, bool may_anchor, std::vector<Choice> *out)
{
    std::string run;
    bool last_literal = false;  // the last atom was the last byte of `run`
    bool at_start = may_anchor && p < end && *p == '^';  // nothing but the leading ^ read yet
    bool run_anchored = false;
    if (at_start)
        p++;
    auto close = [&]() {
        if (!run.empty())
            out->push_back(Choice{{run, run_anchored}});
        run.clear();
        last_literal = false;
        at_start = false;
    };
    auto add = [&](char byte) {
        if (run.empty())
            run_anchored = at_start;
        run += byte;
        last_literal = true;
    };
    while (p < end) {
        char c = *p;
        if (c == '|')
            return false;  // the caller splits alternatives
        if (c == '*' || c == '+' || c == '?' || c == '{') {
            if (c == '{') {
                // only a well-formed count is a quantifier; anything else is
                // text the library may read another way
                const char *q = p + 1;
                if (!isdigit((unsigned char)*q))
                    return false;
                while (isdigit((unsigned char)*q))
                    q++;
                if (*q == ',')
                    for (q++; isdigit((unsigned char)*q);)
                        q++;
                if (*q != '}')
                    return false;
                p = q;
            }
            p++;
            if (p < end && (*p == '?' || *p == '+'))  // lazy or possessive
                p++;
            if (last_literal)
                run.pop_back();  // the repeated byte may be absent or repeated
            close();
            continue;
        }
        if (c == '\\') {
            unsigned char e = (unsigned char)p[1];
            if (p + 1 >= end)
                return false;
            if (!isalnum(e)) {  // an escaped sign is itself
                add((char)e);
                p += 2;
                continue;
            }
            // classes, assertions and one-digit back references take no
            // argument; every other letter escape might
            if (!strchr("bBAzZGwWdDsShHvVRXK123456789", e) || (isdigit(e) && isdigit((unsigned char)p[2])))
                return false;
            close();
            p += 2;
            continue;
        }
        if (c == '[') {
            const char *q = class_end(p);
            if (!q || q >= end)
                return false;
            close();
            p = q + 1;
            continue;
        }
        if (c == '(') {
            // options switched on for the rest of the branch, or a group
            // whose spaces and # comments are not text: give up
            const char *inner = p + 1;
            bool plain = *inner != '?';
            if (*inner == '?') {
                const char *q = p + 2;
                bool extended = false;
                while (isalpha((unsigned char)*q) || *q == '-' || *q == '^')
                    extended = extended || *q++ == 'x';
                if ((*q == ')' && q > p + 2) || (*q == ':' && extended))
                    return false;
                if (q == p + 2 && *q == ':') {  // (?: ... )
                    plain = true;
                    inner = q + 1;
                }
            }
            const char *q = group_end(p);
            if (!q || q >= end)
                return false;
            close();
            p = q + 1;
            // a group that is not repeated requires what its alternatives do
            bool repeated = p < end && (*p == '*' || *p == '+' || *p == '?' || *p == '{');
            if (plain && !repeated) {
                std::vector<Choice> inside;
                if (read_alternatives(inner, q, false, &inside))
                    out->insert(out->end(), inside.begin(), inside.end());
            }
            continue;
        }
        if (c == ')')
            return false;
        if (c == '.' || c == '^' || c == '$') {
            close();
            p++;
            continue;
        }
        add(c);
        p++;
    }
    close();
    return true;
}

// The branches between p and end (split at '|' outside groups and classes):
// one branch gives its own choices; several give one choice, the best
// choice of each joined, when every branch has one.
bool read_alternatives(const char *p, const char *end, bool may_anchor, std::vector<Choice> *out)
{
    std::vector<const char *> cuts{p};
    for (const char *q = p; q < end; q++) {
        if (*q == '\\') {
            q++;
        } else if (*q == '[') {
            q = class_end(q);
            if (!q || q >= end)
                return false;
        } else if (*q == '(') {
            q = group_end(q);
            if (!q || q >= end)
                return false;
        } else if (*q == '|') {
            cuts.push_back(q + 1);
        }
    }
    cuts.push_back(end + 1);
    if (cuts.size() == 2)
        return read_sequence(p, end, may_anchor, out);
    Choice joined;
    for (size_t k = 0; k + 1 < cuts.size(); k++) {
        std::vector<Choice> branch;
        if (!read_sequence(cuts[k], cuts[k + 1] - 1, may_anchor, &branch))
            return false;
        // within a branch: the choice of fewest pieces, then the longest shortest piece
        const Choice *best = nullptr;
        auto shortest = [](const Choice &c) {
            size_t n = SIZE_MAX;
            for (const Piece &k : c)
                n = std::min(n, k.text.size());
            return n;
        };
        for (const Choice &c : branch)
            if (long_enough(c) &&
                (!best || c.size() < best->size() || (c.size() == best->size() && shortest(c) > shortest(*best))))
                best = &c;
        if (!best)
            return true;  // a branch without usable text: nothing is certain, nothing is wrong
        joined.insert(joined.end(), best->begin(), best->end());
    }
    out->push_back(joined);
    return true;
}

// The choices every match of the expression meets, read conservatively;
// false (or none) when the expression itself must go to the library.
bool required_choices(const char *p, std::vector<Choice> *out)
{
    // (*ACCEPT) ends a match early, wherever it stands; the other verbs
    // change newlines and letters: no text is certain with any of them
    if (strstr(p, "\\Q") || strstr(p, "\\E") || strstr(p, "(*"))
        return false;
    return read_alternatives(p, p + strlen(p), true, out);
}

// A piece as an expression of the library: every byte in hex. Anchored
// pieces are looked for anywhere too (the library builds thousands of
// anchored texts slowly) and their matches kept only at the start.
std::string literal_expression(const Piece &piece)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : piece.text) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Can the library take the expression, and with which flags? Expressions
// it cannot run exactly (back references, possessive quantifiers ...) go in
// its prefilter mode, which may report more lines but never fewer.
bool entry_flags(const Regex *re, unsigned *flags)
{
    // An expression that may match the empty string matches somewhere in
    // every line; the verbs written "(*...)" change what newlines and
    // letters are, or end a match early. Both are simply always tried.
    if (regex_may_match_empty(re) || strstr(regex_source(re), "(*"))
        return false;
    unsigned base = HS_FLAG_SINGLEMATCH | ((regex_flags(re) & REGEX_ICASE) ? HS_FLAG_CASELESS : 0);
    const unsigned tries[] = {base, base | HS_FLAG_PREFILTER};
    for (unsigned f : tries) {
        hs_expr_info_t *info = nullptr;
        hs_compile_error_t *error = nullptr;
        if (hs_expression_info(regex_source(re), f, &info, &error) != HS_SUCCESS) {
            hs_free_compile_error(error);
            continue;
        }
        bool usable = info->min_width > 0;
        free(info);
        if (!usable)
            return false;
        *flags = f;
        return true;
    }
    return false;
}

int on_match(unsigned int entry, unsigned long long, unsigned long long to, unsigned int, void *context)
{
    RegexSet *set = (RegexSet *)context;
    // a piece that must begin the line is reported wherever it occurs
    // (without the library's single-match flag): only one occurrence can
    // end at its length
    unsigned anchored = set->anchored_length[entry];
    if (anchored && to != anchored)
        return 0;
    unsigned id = set->entry_id[entry];
    if (set->seen[id] == set->scan)  // another of its pieces named it
        return 0;
    set->seen[id] = set->scan;
    if (set->found >= set->capacity) {
        int grown = set->capacity ? set->capacity * 2 : 64;
        int *bigger = (int *)realloc(set->out, sizeof(int) * (size_t)grown);
        if (!bigger) {
            set->overflow = true;
            return 1;  // stops the scan
        }
        set->out = bigger;
        set->capacity = grown;
    }
    set->out[set->found++] = (int)id;
    return 0;
}

}  // namespace

RegexSet *regex_set_build(Regex *const *expressions, int count)
{
    if (!regex_set_available())
        return nullptr;
    // Most expressions hold text that every match contains: the library
    // looks for that text (quick to build and to run), choosing for each
    // expression the choice of pieces that fewest others share. The rest go
    // in whole.
    std::vector<std::vector<Choice>> choices((size_t)count);
    std::unordered_map<std::string, int> sharing;
    auto key = [](const Piece &k) { return (k.anchored ? "^" : "") + k.text; };
    for (int i = 0; i < count; i++) {
        const Regex *re = expressions[i];
        if (!re || regex_may_match_empty(re))
            continue;
        std::vector<Choice> &mine = choices[(size_t)i];
        if (!required_choices(regex_source(re), &mine))
            mine.clear();
        mine.erase(std::remove_if(mine.begin(), mine.end(), [](const Choice &c) { return !long_enough(c); }),
                   mine.end());
        for (const Choice &c : mine)
            for (const Piece &k : c)
                sharing[key(k)]++;
    }
    std::vector<Entry> entries;
    for (int i = 0; i < count; i++) {
        const Regex *re = expressions[i];
        const std::vector<Choice> &mine = choices[(size_t)i];
        unsigned flags;
        if (!mine.empty()) {
            // the choice fewest others share; then fewer pieces; then a
            // single anchored piece; then a single longer one
            auto rank = [&](const Choice &c) {
                long shared = 0;
                for (const Piece &k : c)
                    shared += sharing[key(k)];
                bool single = c.size() == 1;
                return std::make_tuple(shared, c.size(), !(single && c[0].anchored),
                                       single ? -(long)c[0].text.size() : 0L);
            };
            const Choice *best = &mine[0];
            for (const Choice &c : mine)
                if (rank(c) < rank(*best))
                    best = &c;
            unsigned caseless = (regex_flags(re) & REGEX_ICASE) ? HS_FLAG_CASELESS : 0;
            for (const Piece &k : *best)
                entries.push_back({literal_expression(k), (k.anchored ? 0 : HS_FLAG_SINGLEMATCH) | caseless,
                                   (unsigned)i, k.anchored ? (unsigned)k.text.size() : 0, true});
        } else if (re && entry_flags(re, &flags)) {
            entries.push_back({regex_source(re), flags, (unsigned)i, 0, false});
        }
    }
    // The whole build fails over one expression the checks above let
    // through (the size limits are only met when compiling): that one is
    // tried again in prefilter mode, then left out with all its pieces.
    hs_database_t *database = nullptr;
    while (!entries.empty()) {
        std::vector<const char *> sources;
        std::vector<unsigned> flags, ids;
        for (size_t k = 0; k < entries.size(); k++) {
            sources.push_back(entries[k].source.c_str());
            flags.push_back(entries[k].flags);
            ids.push_back((unsigned)k);
        }
        hs_compile_error_t *error = nullptr;
        if (hs_compile_multi(sources.data(), flags.data(), ids.data(), (unsigned)entries.size(), HS_MODE_BLOCK,
                             nullptr, &database, &error) == HS_SUCCESS)
            break;
        int bad = error ? error->expression : -1;
        hs_free_compile_error(error);
        database = nullptr;
        if (bad < 0 || bad >= (int)entries.size())
            return nullptr;
        Entry &e = entries[(size_t)bad];
        if (!e.piece && !(e.flags & HS_FLAG_PREFILTER)) {
            e.flags |= HS_FLAG_PREFILTER;
        } else {
            unsigned id = e.id;
            entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.id == id; }),
                          entries.end());
        }
    }
    if (!database)
        return nullptr;
    RegexSet *set = new (std::nothrow) RegexSet;
    if (!set || hs_alloc_scratch(database, &set->scratch) != HS_SUCCESS) {
        hs_free_database(database);
        delete set;
        return nullptr;
    }
    set->database = database;
    set->inputs = count;
    for (int i = 0; i < count; i++)
        if (expressions[i])
            set->ids[regex_serial(expressions[i])] = REGEX_SET_REFUSED;
    for (const Entry &e : entries) {
        int &id = set->ids[regex_serial(expressions[e.id])];
        if (id < 0) {
            id = (int)e.id;
            set->filtered++;
        }
        set->entry_id.push_back(e.id);
        set->anchored_length.push_back(e.anchored_length);
    }
    set->seen.assign((size_t)count, 0);
    return set;
}

void regex_set_free(RegexSet *set)
{
    if (!set)
        return;
    hs_free_scratch(set->scratch);
    hs_free_database(set->database);
    delete set;
}

int regex_set_find(const RegexSet *set, const Regex *re)
{
    if (!set || !re)
        return REGEX_SET_UNKNOWN;
    auto it = set->ids.find(regex_serial(re));
    return it == set->ids.end() ? REGEX_SET_UNKNOWN : it->second;
}

int regex_set_inputs(const RegexSet *set) { return set ? set->inputs : 0; }

int regex_set_scan(RegexSet *set, const char *text, int length, int **out, int *capacity)
{
    set->out = *out;
    set->capacity = *capacity;
    set->found = 0;
    set->overflow = false;
    if (++set->scan == 0) {
        std::fill(set->seen.begin(), set->seen.end(), 0u);
        set->scan = 1;
    }
    hs_error_t rc = hs_scan(set->database, text, (unsigned)length, 0, set->scratch, on_match, set);
    *out = set->out;
    *capacity = set->capacity;
    set->out = nullptr;
    if (set->overflow || (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED))
        return -1;
    return set->found;
}

int regex_set_count(const RegexSet *set) { return set ? set->filtered : 0; }

size_t regex_set_memory(const RegexSet *set)
{
    if (!set)
        return 0;
    size_t database = 0, scratch = 0;
    hs_database_size(set->database, &database);
    hs_scratch_size(set->scratch, &scratch);
    return database + scratch;
}

#else  // without the library: no set is ever built

bool regex_set_available(void) { return false; }
RegexSet *regex_set_build(Regex *const *, int) { return nullptr; }
void regex_set_free(RegexSet *) {}
int regex_set_find(const RegexSet *, const Regex *) { return REGEX_SET_UNKNOWN; }
int regex_set_inputs(const RegexSet *) { return 0; }
int regex_set_scan(RegexSet *, const char *, int, int **, int *) { return -1; }
int regex_set_count(const RegexSet *) { return 0; }
size_t regex_set_memory(const RegexSet *) { return 0; }

#endif
