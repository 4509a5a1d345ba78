#include "core/regex_set.h"

#include <stdlib.h>
#include <string.h>

#include <new>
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
    int *out = nullptr;                           // the scan's results, while it runs
    int found = 0;
    int capacity = 0;
    bool overflow = false;
};

namespace {

struct Entry {
    const char *source;
    unsigned flags;
    unsigned id;
};

// Can the library take the expression, and with which flags? Expressions
// it cannot run exactly (back references, possessive quantifiers ...) go in
// its prefilter mode, which may report more lines but never fewer.
bool entry_flags(const Regex *re, unsigned *flags)
{
    // An expression that may match the empty string matches somewhere in
    // every line; the verbs that open with "(*" change what newlines and
    // letters are. Both are simply always tried.
    if (regex_may_match_empty(re) || strncmp(regex_source(re), "(*", 2) == 0)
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

int on_match(unsigned int id, unsigned long long, unsigned long long, unsigned int, void *context)
{
    RegexSet *set = (RegexSet *)context;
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
    std::vector<Entry> entries;
    for (int i = 0; i < count; i++) {
        unsigned flags;
        if (expressions[i] && entry_flags(expressions[i], &flags))
            entries.push_back({regex_source(expressions[i]), flags, (unsigned)i});
    }
    // The whole build fails over one expression the checks above let
    // through (the size limits are only met when compiling): that one is
    // tried again in prefilter mode, then left out.
    hs_database_t *database = nullptr;
    while (!entries.empty()) {
        std::vector<const char *> sources;
        std::vector<unsigned> flags, ids;
        for (const Entry &e : entries) {
            sources.push_back(e.source);
            flags.push_back(e.flags);
            ids.push_back(e.id);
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
        if (entries[(size_t)bad].flags & HS_FLAG_PREFILTER)
            entries.erase(entries.begin() + bad);
        else
            entries[(size_t)bad].flags |= HS_FLAG_PREFILTER;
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
    for (const Entry &e : entries)
        set->ids[regex_serial(expressions[e.id])] = (int)e.id;
    set->filtered = (int)entries.size();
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
