#include "core/kinds/actions.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/lang/command_names.h"
#include "core/lang/substitute.h"
#include "core/screen/message.h"
#include "core/lang/expr.h"
#include "core/text/literal.h"
#include "core/base/nametable.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/patterns/regex_set.h"
#include "core/base/state.h"
#include "core/text/text.h"

enum { PATTERN_MAX = 4095, SLASH_EXPRESSION_MAX = 4096 };

Action *action_list;
Action *prompt_list;
int nice_value;
int action_depth;
int isprompt_length;
bool prompt_command_running;
bool action_line_shown;
bool action_offering_prompt;
const char *action_raw_line;
int action_raw_depth;

bool action_raw_line_current(void) { return action_raw_line && param_depth == action_raw_depth; }

// Automatic labels: one counter for #act/#gag, one for #action.
static int act_counter;
static int action_counter;

Action **action_list_head(int list) { return list == LIST_PROMPTS ? &prompt_list : &action_list; }

// Script packages define thousands of actions, each looked up by label when
// it is defined: labels are found through a hash table, and the last record
// is remembered so that appending does not walk the list.
static Action *label_buckets[2][NAME_BUCKETS];
static Action *list_tail[2];  // null: not known, found again by a walk
const char *action_list_noun(int list) { return list == LIST_PROMPTS ? "prompt" : "action"; }

char action_kind_char(int kind) { return ">%/"[kind >= 0 && kind <= 2 ? kind : 0]; }

// ---- the indexes of the two lists ------------------------------------------------

// Rebuilt lazily after a list or a pattern changed: text patterns are found
// through their longest literal piece, regular expressions through a
// prefilter set; the others are always tried. A set is costly to build, so
// one is built at most once per received chunk: expressions defined since
// the last build are always tried until the next one.
struct ListIndex {
    bool dirty = true;
    Action **order = nullptr;  // ordinal -> record
    int count = 0;
    int *always = nullptr;     // ordinals tried on every line, ascending
    int always_count = 0;
    LiteralIndex *literals = nullptr;
    RegexSet *regexes = nullptr;
    int *regex_ordinal = nullptr;  // set id -> ordinal, -1 for an expression gone
    bool set_stale = false;        // the set is not built from the list's expressions
    bool set_built = false;
    bool set_failed = false;       // nothing could be filtered: no new try until the list changes
    unsigned set_chunk = 0;        // the chunk in which it was built
    int *found = nullptr;          // search results, reused
    int found_capacity = 0;
    int *ids = nullptr;
    int ids_capacity = 0;
    int *merged = nullptr;
    int merged_capacity = 0;
};
static ListIndex list_index[2];
static unsigned chunk_serial;

static void index_changed(int list)
{
    list_index[list].dirty = true;
    list_index[list].set_failed = false;
}

void action_index_new_chunk(void)
{
    // a chunk emulated by an action's command belongs to the one being read
    if (action_depth == 0)
        chunk_serial++;
}

static bool set_build_allowed(const ListIndex &ix) { return !ix.set_built || ix.set_chunk != chunk_serial; }

static void build_set(int list)
{
    ListIndex &ix = list_index[list];
    regex_set_free(ix.regexes);
    ix.regexes = nullptr;
    std::vector<Regex *> expressions;
    for (Action *a = *action_list_head(list); a; a = a->next)
        if (a->kind != KIND_TEXT && a->regex)
            expressions.push_back(a->regex);
    if (!expressions.empty())
        ix.regexes = regex_set_build(expressions.data(), (int)expressions.size());
    ix.set_built = true;
    ix.set_chunk = chunk_serial;
    ix.set_failed = !ix.regexes && !expressions.empty();
}

static bool index_rebuild(int list, bool may_build_set)
{
    ListIndex &ix = list_index[list];
    free(ix.order);
    free(ix.always);
    free(ix.regex_ordinal);
    literal_index_free(ix.literals);
    ix.order = nullptr;
    ix.always = nullptr;
    ix.regex_ordinal = nullptr;
    ix.literals = nullptr;
    ix.count = ix.always_count = 0;
    ix.dirty = true;
    int count = 0;
    int expressions = 0;
    bool unknown = false;
    for (Action *a = *action_list_head(list); a; a = a->next, count++)
        if (a->kind != KIND_TEXT && a->regex) {
            expressions++;
            unknown = unknown || regex_set_find(ix.regexes, a->regex) == REGEX_SET_UNKNOWN;
        }
    // a new expression, or one gone: a set built now would differ
    ix.set_stale = !ix.set_failed && regex_set_available() &&
                   (unknown || expressions != regex_set_inputs(ix.regexes));
    if (ix.set_stale && may_build_set && set_build_allowed(ix)) {
        build_set(list);
        ix.set_stale = false;
    }
    int inputs = regex_set_inputs(ix.regexes);
    ix.order = (Action **)malloc(sizeof(Action *) * ((size_t)count + 1));
    ix.always = (int *)malloc(sizeof(int) * ((size_t)count + 1));
    ix.regex_ordinal = (int *)malloc(sizeof(int) * ((size_t)inputs + 1));
    ix.literals = literal_index_new();
    if (!ix.order || !ix.always || !ix.regex_ordinal || !ix.literals)
        return false;
    std::fill(ix.regex_ordinal, ix.regex_ordinal + inputs, -1);
    int ordinal = 0;
    for (Action *a = *action_list_head(list); a; a = a->next, ordinal++) {
        ix.order[ordinal] = a;
        const char *key;
        int key_length;
        int id;
        // a pattern holding ESC sees the raw line: it is always tried
        if (!a->raw && a->kind == KIND_TEXT && text_pattern_key(&a->text, &key, &key_length))
            literal_index_add(ix.literals, key, key_length, ordinal);
        else if (!a->raw && a->kind != KIND_TEXT && a->regex && (id = regex_set_find(ix.regexes, a->regex)) >= 0)
            ix.regex_ordinal[id] = ordinal;
        else if (!(a->kind == KIND_TEXT && a->text.never && !a->text.bad && !a->text.dynamic))
            ix.always[ix.always_count++] = ordinal;
    }
    ix.count = count;
    literal_index_build(ix.literals);
    ix.dirty = false;
    return true;
}

// Brings the index up to date before a line is matched.
static bool index_refresh(int list)
{
    ListIndex &ix = list_index[list];
    if (ix.dirty || (ix.set_stale && set_build_allowed(ix)))
        return index_rebuild(list, true);
    return true;
}

// ---- records ------------------------------------------------------------------

struct Compiled {
    Regex *regex;
    TextPattern text;
};

static void free_compiled(Regex *regex, TextPattern *text)
{
    regex_free(regex);
    text_pattern_free(text);
}

// Compiles a record's pattern; prints the library's message on failure.
static int compile_pattern(int kind, const char *pattern, Compiled *out)
{
    memset(out, 0, sizeof *out);
    if (kind == KIND_TEXT)
        return text_pattern_prepare(&out->text, pattern);
    if (kind == KIND_REGEX) {
        char *copy = text_dup(pattern);
        if (!copy) {
            report_system_error("malloc");
            return -1;
        }
        copy[unescape(copy, (int)strlen(copy))] = 0;
        out->regex = regex_new(copy, 0, 0);
        free(copy);
    } else {
        out->regex = slash_form_compile(pattern, SLASH_EXPRESSION_MAX);
    }
    return out->regex ? 0 : -1;
}

Action *action_find(int list, const char *label)
{
    for (Action *a = label_buckets[list][name_hash(label)]; a; a = a->label_next)
        if (strcmp(a->label, label) == 0)
            return a;
    return NULL;
}

static void label_unlink(int list, Action *action)
{
    for (Action **link = &label_buckets[list][name_hash(action->label)]; *link; link = &(*link)->label_next)
        if (*link == action) {
            *link = action->label_next;
            return;
        }
}

Action *action_find_by_pattern(const char *pattern)
{
    for (Action *a = action_list; a; a = a->next)
        if (strcmp(a->pattern, pattern) == 0)
            return a;
    return NULL;
}

static void free_action(Action *a)
{
    free(a->label);
    free(a->pattern);
    free(a->command);
    free(a->group);
    free_compiled(a->regex, &a->text);
    free(a);
}

void action_delete(int list, Action *action)
{
    for (Action **link = action_list_head(list); *link; link = &(*link)->next)
        if (*link == action) {
            *link = action->next;
            break;
        }
    label_unlink(list, action);
    if (list_tail[list] == action)
        list_tail[list] = NULL;
    free_action(action);
    index_changed(list);
}

static void clear_list(int list)
{
    Action **head = action_list_head(list);
    while (*head) {
        Action *a = *head;
        *head = a->next;
        free_action(a);
    }
    memset(label_buckets[list], 0, sizeof label_buckets[list]);
    list_tail[list] = NULL;
    index_changed(list);
}

void action_clear(void) { clear_list(LIST_ACTIONS); }
void prompt_clear(void) { clear_list(LIST_PROMPTS); }

void actions_reset_counters(void)
{
    act_counter = 0;
    action_counter = 0;
    nice_value = 0;
}

// Puts the record where the nice value says: the n-th of the list, else last.
static void insert_nice(int list, Action *a)
{
    Action **link = action_list_head(list);
    if (nice_value <= 0 && list_tail[list])
        link = &list_tail[list]->next;
    int position = 1;
    while (*link && (nice_value <= 0 || position < nice_value)) {
        link = &(*link)->next;
        position++;
    }
    a->next = *link;
    *link = a;
    if (!a->next)
        list_tail[list] = a;
    int bucket = name_hash(a->label);
    a->label_next = label_buckets[list][bucket];
    label_buckets[list][bucket] = a;
}

// The group a definition names: `*` or nothing means none.
static const char *given_group(const char *group) { return group && *group && strcmp(group, "*") != 0 ? group : NULL; }

static void set_group(Action *a, const char *group)
{
    if (!group)
        return;
    free(a->group);
    group = given_group(group);
    a->group = group ? text_dup(group) : NULL;
}

// Does a pattern ask for ESC, as the byte itself or written as an escape
// of the pattern languages? Such a pattern is matched against the line with
// its colour codes; every other one against the line without them.
static bool pattern_holds_escape(const char *pattern)
{
    static const char *const forms[] = {"\\033", "\\x1b", "\\x1B", "\\x{1b}", "\\x{1B}", "\\e", "\\c["};
    if (strchr(pattern, 27))
        return true;
    for (const char *form : forms)
        if (strstr(pattern, form))
            return true;
    return false;
}

// The pattern form of a record kind.
static int pattern_form(int kind) { return kind == KIND_TEXT ? FORM_TEXT : kind == KIND_REGEX ? FORM_REGEX : FORM_SLASH; }

// Defines or changes a record from already checked parts. `show` < 0 keeps
// the old flag (0 for a new record). Returns the record, or null (nothing
// changed) when the pattern does not compile or memory runs out.
Action *action_define(int list, const char *label, const char *pattern, const char *command, int kind,
                      int enabled, int show, const char *group, bool *changed)
{
    // captured text in a pattern (an action defined by an action) is the
    // text to look for, written so that the pattern matches it literally;
    // in the command it stays a region
    char *pattern_copy = NULL;
    if (strchr(pattern, LIT_OPEN)) {
        DynStr quoted = pattern_take_captured(NULL, pattern, (int)strlen(pattern), pattern_form(kind));
        pattern_copy = text_dup(dynstr_text(quoted));
        dynstr_free(quoted);
    } else {
        pattern_copy = text_dup(pattern);
    }
    Compiled compiled;
    if (!pattern_copy) {
        report_system_error("malloc");
        return NULL;
    }
    if (compile_pattern(kind, pattern_copy, &compiled) < 0) {
        free(pattern_copy);
        return NULL;
    }
    pattern = pattern_copy;
    char *command_copy = text_dup(command);
    Action *a = action_find(list, label);
    Action *fresh = a ? NULL : (Action *)calloc(1, sizeof(Action));
    char *label_copy = a ? NULL : text_dup(label);
    if (!pattern_copy || !command_copy || (!a && (!fresh || !label_copy))) {
        free(pattern_copy);
        free(command_copy);
        free(fresh);
        free(label_copy);
        free_compiled(compiled.regex, &compiled.text);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    *changed = a != NULL;
    if (a) {
        free(a->pattern);
        free(a->command);
        free_compiled(a->regex, &a->text);
    } else {
        a = fresh;
        a->label = label_copy;
        insert_nice(list, a);
    }
    a->pattern = pattern_copy;
    a->command = command_copy;
    a->kind = kind;
    a->raw = pattern_holds_escape(pattern);
    a->regex = compiled.regex;
    a->text = compiled.text;
    a->enabled = enabled;
    if (show >= 0)
        a->show = show;
    set_group(a, group);
    index_changed(list);
    return a;
}

// The next free automatic label of a counter.
static const char *next_label(int *counter)
{
    static char label[16];
    for (;;) {
        snprintf(label, sizeof label, "%d", *counter);
        if (!action_find(LIST_ACTIONS, label))
            return label;
        (*counter)++;
    }
}

const char *action_next_act_label(void) { return next_label(&act_counter); }
const char *action_next_anonymous_label(void) { return next_label(&action_counter); }

void action_group_enable(const char *group, int enabled)
{
    for (Action *a = action_list; a; a = a->next)
        if (a->group && strcmp(a->group, group) == 0)
            a->enabled = enabled;
}

// ---- matching -------------------------------------------------------------------

static int match_regex(const Action *a, const char *line, int length, Capture *caps)
{
    Capture m[10];
    int wanted = a->kind == KIND_REGEX ? 9 : 10;
    if (!regex_match(a->regex, line, wanted, m, 0))
        return 0;
    for (int i = 0; i < CAPTURE_COUNT; i++)
        caps[i] = {0, 0};
    caps[0] = {0, length};
    // kind 1: $1 is the whole match; kind 2: $1..$9 are the groups
    int first = a->kind == KIND_REGEX ? 0 : 1;
    for (int i = 1; i < CAPTURE_COUNT; i++) {
        int g = i - 1 + first;
        if (g < wanted && m[g].start >= 0)
            caps[i] = m[g];
    }
    return 1;
}

static int match_record(Action *a, const char *line, int length, Capture *caps)
{
    if (a->kind == KIND_TEXT)
        return text_pattern_match(&a->text, line, length, caps);
    return a->regex ? match_regex(a, line, length, caps) : 0;
}

// The line being matched, with and without its escape sequences (the same
// bytes when it has none).
struct MatchLine {
    const char *raw;
    int raw_length;
    const char *plain;
    int plain_length;
};

static int match_on(Action *a, const MatchLine *ml, Capture *caps)
{
    return a->raw ? match_record(a, ml->raw, ml->raw_length, caps) : match_record(a, ml->plain, ml->plain_length, caps);
}

static Action *first_match_linear(Action *list, const MatchLine *ml, Capture *caps)
{
    for (Action *a = list; a; a = a->next)
        if (a->enabled && match_on(a, ml, caps))
            return a;
    return NULL;
}

// Room for `count` ints in a reused buffer.
static bool reserve(int **buffer, int *capacity, int count)
{
    if (count <= *capacity)
        return true;
    int *grown = (int *)realloc(*buffer, sizeof(int) * (size_t)count);
    if (!grown)
        return false;
    *buffer = grown;
    *capacity = count;
    return true;
}

// The same answer as the linear walk: candidates from the literal index,
// the expressions the prefilter names and the always-tried records, in list
// order.
static Action *first_match_indexed(int list, const MatchLine *ml, Capture *caps)
{
    ListIndex &ix = list_index[list];
    Action *head = *action_list_head(list);
    if (!index_refresh(list))
        return first_match_linear(head, ml, caps);
    // the index and the prefilter see the line without its escape sequences
    int found = literal_index_search(ix.literals, ml->plain, ml->plain_length, &ix.found, &ix.found_capacity);
    if (ix.regexes) {
        int named = regex_set_scan(ix.regexes, ml->plain, ml->plain_length, &ix.ids, &ix.ids_capacity);
        if (named < 0 || !reserve(&ix.found, &ix.found_capacity, found + named))
            return first_match_linear(head, ml, caps);
        for (int i = 0; i < named; i++)
            if (ix.regex_ordinal[ix.ids[i]] >= 0)
                ix.found[found++] = ix.regex_ordinal[ix.ids[i]];
    }
    int *cand = ix.found;
    if (found > 1)
        std::sort(cand, cand + found);
    int total = found + ix.always_count;
    if (!reserve(&ix.merged, &ix.merged_capacity, total))
        return first_match_linear(head, ml, caps);
    int *merged = ix.merged;
    std::merge(cand, cand + found, ix.always, ix.always + ix.always_count, merged);
    for (int i = 0; i < total; i++) {
        Action *a = ix.order[merged[i]];
        if (a->enabled && match_on(a, ml, caps))
            return a;
    }
    return NULL;
}

// The first record matching the line; *matched is the text its captures
// point into (the plain line, or the raw one for a pattern holding ESC).
static Action *first_match(int list, const char *line, int length, Capture *caps, const char **matched)
{
    // one buffer: the captures are copied out before any command runs
    static DynStr plain;
    MatchLine ml = {line, length, line, length};
    if (memchr(line, 27, (size_t)length)) {
        plain = dynstr_set_length(plain, length);
        if (dynstr_len(plain) == length) {
            ml.plain = plain;
            ml.plain_length = without_escape_sequences(plain, line, length);
            plain[ml.plain_length] = 0;
        }
    }
    Action *a = first_match_indexed(list, &ml, caps);
    *matched = a && a->raw ? ml.raw : ml.plain;
    return a;
}

Action *action_match_captures(int list, const char *line, int length, Capture *caps, const char **matched)
{
    return first_match(list, line, length, caps, matched);
}

Action *action_match(int list, const char *line, int length)
{
    Capture caps[CAPTURE_COUNT];
    const char *matched;
    return first_match(list, line, length, caps, &matched);
}

// ---- the action text ---------------------------------------------------------------

// Does the command, after leading spaces and braces, begin with the word #gag?
static bool begins_with_gag(const char *command)
{
    const char *p = command;
    while (*p == ' ' || *p == '\t' || *p == '{')
        p++;
    return strncmp(p, "#gag", 4) == 0 && (!p[4] || strchr(" ;}", p[4]));
}

// Does the command use $1 or @1 where the action's own parameters go?
static bool uses_first_parameter(const char *command, const unsigned char *depth)
{
    const char *end = command + strlen(command);
    for (const char *p = command; *p; p++) {
        if (*p == LIT_OPEN) {
            p = literal_skip(p) - 1;
            continue;
        }
        if (*p == '\\') {
            while (p[1] == '\\')
                p++;
            if (p[1])
                p++;
            continue;
        }
        int index;
        bool caret;
        if (substitute_parameter_at(p, end, &index, &caret) && index == 1 &&
            (caret || (depth[p - command] & MARK_DEPTH) == 0))
            return true;
    }
    return false;
}

// $n and @n (n >= 2) of the action become n - 1.
static DynStr renumber(DynStr out, const char *command, const unsigned char *depth)
{
    const char *end = command + strlen(command);
    for (const char *p = command; *p; p++) {
        if (*p == LIT_OPEN) {  // captured text keeps its bytes
            const char *region_end = literal_skip(p);
            out = dynstr_append_bytes(out, p, (int)(region_end - p));
            p = region_end - 1;
            continue;
        }
        if (*p == '\\') {
            const char *run = p;
            while (p[1] == '\\')
                p++;
            if (p[1])
                p++;
            out = dynstr_append_bytes(out, run, (int)(p - run) + 1);
            continue;
        }
        out = dynstr_append_char(out, *p);
        // the form as the dispatcher reads it ($02 is $2)
        int index;
        bool caret;
        const char *after = substitute_parameter_at(p, end, &index, &caret);
        if (!after || index < 2)
            continue;
        if (!caret && (depth[p - command] & MARK_DEPTH) != 0)
            continue;
        if (caret)
            out = dynstr_append_char(out, '^');
        out = dynstr_append_char(out, (char)('0' + index - 1));
        p = after - 1;
    }
    return out;
}

DynStr action_text(DynStr out, const Action *a)
{
    const char *command = a->command;
    bool gag = false;
    DynStr mapped = NULL;
    if (a->show) {
        mapped = dynstr_copy_text(mapped, command);
    } else if (!*command && a->kind != KIND_REGEX) {
        gag = true;
    } else if (begins_with_gag(command)) {
        mapped = dynstr_copy_text(mapped, command);
    } else if (strcmp(command, "#print") == 0 || strncmp(command, "#print;", 7) == 0) {
        mapped = dynstr_copy_text(mapped, command[6] ? command + 7 : "");
    } else {
        const char *inner = command;
        int inner_length = (int)strlen(command);
        if (*command == '{') {
            const char *close = first_unnested(command + 1, '}');
            if (*close == '}' && close[1] == 0) {
                inner = command + 1;
                inner_length = (int)(close - inner);
            }
        }
        mapped = dynstr_copy_text(mapped, "{#gag;");
        mapped = dynstr_append_bytes(mapped, inner, inner_length);
        literal_close_last(&mapped, 6);  // captured text to the end stops before the brace
        mapped = dynstr_append_char(mapped, '}');
    }
    out = dynstr_copy_text(out, gag ? "#gag " : "#act ");
    if (!a->enabled)
        out = dynstr_append_char(out, '-');
    out = dynstr_append_text(out, a->label);
    if (a->group) {
        out = dynstr_append_text(out, group_delim);
        out = dynstr_append_text(out, a->group);
    }
    out = dynstr_append_text(out, ": ");
    if (a->kind == KIND_REGEX) {
        DynStr expression = dynstr_copy_text(NULL, a->pattern);
        if (expression)
            dynstr_truncate(expression, unescape(expression, dynstr_len(expression)));
        const char *cmd = dynstr_text(mapped);
        int n = (int)strlen(cmd);
        // the marks the dispatcher substitutes by when the action fires
        unsigned char *depth = nesting_marks_read(cmd, n);
        bool whole = depth && uses_first_parameter(cmd, depth);
        out = dynstr_append_text(out, whole ? "/(" : "/");
        const char *e = dynstr_text(expression);
        for (int i = 0; e[i]; i++) {
            if ((e[i] == '/' || e[i] == ';') && (i == 0 || e[i - 1] != '\\'))
                out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, e[i]);
        }
        out = dynstr_append_text(out, whole ? ")/" : "/");
        if (!whole && depth) {
            DynStr renumbered = renumber(NULL, cmd, depth);
            mapped = dynstr_copy(mapped, renumbered);
            dynstr_free(renumbered);
        }
        free(depth);
        dynstr_free(expression);
    } else {
        out = dynstr_append_text(out, a->pattern);
    }
    if (!gag) {
        if (dynstr_len(mapped)) {
            out = dynstr_append_text(out, " = ");
            out = dynstr_append(out, mapped);
        } else {
            out = dynstr_append_text(out, " =");
        }
    }
    dynstr_free(mapped);
    return out;
}

// ---- reading #act and #gag ------------------------------------------------------------

static bool label_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'; }

// The optional "[-]label[@group]:" word in front of a pattern. Returns where
// the pattern begins (the argument itself when there is no label).
static const char *parse_label_word(const char *arg, LabelParts *parts)
{
    memset(parts, 0, sizeof *parts);
    const char *end = arg;
    while (*end && *end != ' ')
        end++;
    int length = (int)(end - arg);
    if (length < 2 || end[-1] != ':')
        return arg;
    const char *w = arg;
    const char *stop = end - 1;
    bool disabled = false;
    if (*w == '-') {
        disabled = true;
        w++;
    }
    if (w < stop && (*w == '-' || *w == '.'))
        return arg;
    int delim_length = (int)strlen(group_delim);
    const char *cut = NULL;
    for (const char *p = w; p < stop;) {
        if (!cut && delim_length > 0 && stop - p >= delim_length && memcmp(p, group_delim, (size_t)delim_length) == 0) {
            cut = p;
            p += delim_length;
            continue;
        }
        if (!label_char(*p))
            return arg;
        p++;
    }
    const char *label_end = cut ? cut : stop;
    int label_length = (int)(label_end - w);
    if (label_length == 0 && !(cut && cut + delim_length < stop))
        return arg;
    if (label_length >= (int)sizeof parts->label || (cut && stop - (cut + delim_length) >= (int)sizeof parts->group))
        return arg;
    memcpy(parts->label, w, (size_t)label_length);
    parts->label[label_length] = 0;
    parts->has_label = label_length > 0;
    if (cut) {
        int g = (int)(stop - (cut + delim_length));
        memcpy(parts->group, cut + delim_length, (size_t)g);
        parts->group[g] = 0;
        parts->has_group = true;
    }
    parts->disabled = disabled;
    return skip_spaces(end);
}

// Numbers bare wildcards: after the highest digit already used, in order.
static DynStr number_wildcards(DynStr out, const char *pattern)
{
    int highest = 0;
    for (const char *p = pattern; *p; p++) {
        if (*p == LIT_OPEN) {
            p = literal_skip(p) - 1;
            continue;
        }
        if (*p == '\\') {
            if (p[1])
                p++;
            continue;
        }
        if ((*p == '$' || *p == '&') && isdigit((unsigned char)p[1]) && p[1] - '0' > highest)
            highest = p[1] - '0';
    }
    for (const char *p = pattern; *p; p++) {
        if (*p == LIT_OPEN) {
            const char *end = literal_skip(p);
            out = dynstr_append_bytes(out, p, (int)(end - p));
            p = end - 1;
            continue;
        }
        if (*p == '\\') {
            out = dynstr_append_char(out, *p);
            if (p[1])
                out = dynstr_append_char(out, *++p);
            continue;
        }
        out = dynstr_append_char(out, *p);
        if ((*p == '$' || *p == '&') && highest < 9 && !isalnum((unsigned char)p[1]) && p[1] != '_' &&
            p[1] != '{')
            out = dynstr_append_char(out, (char)('0' + ++highest));
    }
    return out;
}

// Reads the definition; false (with the message unless quiet) when it
// defines nothing. The caller frees the pattern.
bool action_read_act(const char *arg, bool is_gag, bool quiet, ActReading *r)
{
    const char *name = is_gag ? "gag" : "act";
    const char *p = parse_label_word(arg, &r->parts);
    r->pattern = NULL;
    r->command = "";
    if (*p == '/') {
        r->kind = KIND_SLASH;
        const char *q = slash_form_end(p);
        if (!q || q - p > PATTERN_MAX) {
            if (!quiet)
                core_message("#%s: the regular expression needs a closing /\n", name);
            return false;
        }
        if (!is_gag) {
            const char *e = skip_spaces(q);
            if (*e != '=') {
                if (!quiet)
                    core_message("#%s: = expected after the pattern\n", name);
                return false;
            }
            r->command = skip_spaces(e + 1);
        }
        r->pattern = pattern_take_captured(NULL, p, (int)(q - p), FORM_SLASH);
    } else {
        r->kind = KIND_TEXT;
        const char *end;
        if (is_gag) {
            end = p + strlen(p);
        } else {
            end = first_unnested(p, '=');
            if (!*end) {
                if (!quiet)
                    core_message("#%s: = expected: #%s pattern = commands\n", name, name);
                return false;
            }
            r->command = skip_spaces(end + 1);
        }
        int length = (int)(end - p);
        if (length > PATTERN_MAX)
            length = PATTERN_MAX;
        while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\t'))
            length--;
        if (length == 0) {
            if (!quiet)
                core_message("#%s: the pattern is empty\n", name);
            return false;
        }
        DynStr raw = pattern_take_captured(NULL, p, length, FORM_TEXT);
        r->pattern = number_wildcards(NULL, dynstr_text(raw));
        dynstr_free(raw);
        if (!dynstr_len(r->pattern)) {
            // captured text that held nothing: no line would match it, and
            // the file could not write the action back
            if (!quiet)
                core_message("#%s: the pattern is empty\n", name);
            dynstr_free(r->pattern);
            r->pattern = NULL;
            return false;
        }
    }
    r->show = is_gag ? 0 : (begins_with_gag(r->command) ? 0 : 1);
    return true;
}

// ---- reading #action and #prompt ----------------------------------------------------

// Reads the definition; false (with the message unless quiet) when it
// defines nothing. The caller frees the pattern.
bool action_read_labelled(int list, const char *arg, bool quiet, LabelledReading *r)
{
    const char *noun = action_list_noun(list);
    r->kind = *arg == '%' ? KIND_REGEX : KIND_TEXT;
    r->pattern = NULL;
    r->group = NULL;
    const char *p = arg + 1;
    r->enabled = 1;
    if (*p == '+' || *p == '-')
        r->enabled = *p++ == '+';
    const char *label_end = first_unnested(p, ' ');
    if (label_end == p) {
        if (!quiet)
            core_message("#%s: label expected\n", noun);
        return false;
    }
    char *label = r->label;
    int n = (int)(label_end - p) < (int)sizeof r->label - 1 ? (int)(label_end - p) : (int)sizeof r->label - 1;
    memcpy(label, p, (size_t)n);
    label[n] = 0;
    char *cut = group_delim[0] ? strstr(label, group_delim) : NULL;
    if (cut) {
        *cut = 0;
        r->group = cut + strlen(group_delim);
    }
    if (!label[0]) {
        if (!quiet)
            core_message("#%s: label expected\n", noun);
        return false;
    }
    const char *q = skip_spaces(label_end);
    if (*q == '(') {
        const char *cursor = q + 1;
        int type = eval_command_text(&cursor, &r->pattern);
        if (type == EXPR_NUMBER && !error_stops())
            core_error = ERR_STRING_EXPECTED;
        else if (!error_stops() && *cursor != ')')
            core_error = ERR_MISSING_PAREN;
        if (error_stops()) {
            if (!quiet) {
                core_message("#%s: ", noun);
                report_error();
            }
            dynstr_free(r->pattern);
            return false;
        }
        if (literal_holds(r->pattern, dynstr_len(r->pattern))) {
            // the captured bytes of the expression's text are matched literally
            DynStr quoted = pattern_take_captured(NULL, r->pattern, dynstr_len(r->pattern), pattern_form(r->kind));
            dynstr_free(r->pattern);
            r->pattern = quoted;
        }
        const char *e = skip_spaces(cursor + 1);
        if (!dynstr_len(r->pattern)) {
            if (!quiet)
                core_message("#error: pattern of #%ss must be non-empty.\n", noun);
            dynstr_free(r->pattern);
            return false;
        }
        if (*e != '=') {
            dynstr_free(r->pattern);
            return false;
        }
        r->command = e + 1;
    } else {
        const char *eq = first_unnested(q, '=');
        if (eq == q) {
            if (!quiet)
                core_message("#error: pattern of #%ss must be non-empty.\n", noun);
            return false;
        }
        if (!*eq) {
            if (!*q && !quiet)
                core_message("#error: pattern of #%ss must be non-empty.\n", noun);
            return false;
        }
        r->pattern = pattern_take_captured(NULL, q, (int)(eq - q), pattern_form(r->kind));
        if (!dynstr_len(r->pattern)) {  // captured text that held nothing
            if (!quiet)
                core_message("#error: pattern of #%ss must be non-empty.\n", noun);
            dynstr_free(r->pattern);
            r->pattern = NULL;
            return false;
        }
        r->command = eq + 1;
    }
    return true;
}

// ---- the lines of the definitions file ----------------------------------------------

static bool same_group(const char *a, const char *b) { return a ? b && strcmp(a, b) == 0 : !b; }

// Does the #act or #gag line define the action again, read into an empty
// list? With `whole` it must give the action back with its label, group
// and on/off state, and as an action whose own line is this line again: the
// line maps the kind and the show flag onto what #act takes (a gagging
// command becomes {#gag;...}, a regular expression a slash one) so that
// the action behaves the same, and reading must have trimmed or cut nothing
// of its pattern or command. Without `whole` only its label and show flag
// count (the #action line after it sets the rest), and its pattern must be
// a text pattern, which always compiles.
static bool act_line_gives(const char *line, const Action *a, bool whole)
{
    if (!line)
        return false;
    bool is_gag = strncmp(line, "#gag ", 5) == 0;
    if ((!is_gag && strncmp(line, "#act ", 5) != 0) || !reads_as_one_instruction(line))
        return false;
    int saved = core_error;
    ActReading r;
    bool read = action_read_act(skip_spaces(line + 5), is_gag, true, &r);
    core_error = saved;
    if (!read)
        return false;
    const LabelParts &parts = r.parts;
    bool same = parts.has_label && strcmp(parts.label, a->label) == 0 && r.pattern;
    if (same && !whole)
        same = r.show == a->show && r.kind == KIND_TEXT;
    if (same && whole) {
        const char *group = parts.has_group ? given_group(parts.group) : NULL;
        Action back = {};
        back.label = (char *)parts.label;
        back.pattern = r.pattern;
        back.command = (char *)r.command;
        back.group = (char *)group;
        back.enabled = parts.disabled ? 0 : 1;
        back.kind = r.kind;
        back.show = r.show;
        DynStr again = action_text(NULL, &back);
        // A shown action must stay shown (`#gag` in front of its command
        // would read back as a gag), and a text pattern must not turn into
        // an expression (one that begins with a slash).
        bool same_kind = back.kind == a->kind || (a->kind == KIND_REGEX && back.kind == KIND_SLASH);
        same = same_group(a->group, group) && back.enabled == a->enabled && (back.show || !a->show) && same_kind &&
               again && strcmp(again, line) == 0;
        dynstr_free(again);
    }
    dynstr_free(r.pattern);
    return same;
}

// The pattern of an #action or #prompt line: as it is, or as a quoted
// text of an expression in the two ways the reader takes one.
enum { PATTERN_PLAIN, PATTERN_QUOTED, PATTERN_ESCAPED, PATTERN_FORMS };

// A prompt's group is not written.
static DynStr labelled_line(DynStr out, int list, const Action *a, int form)
{
    char head[16];
    snprintf(head, sizeof head, "#%s %c%c", action_list_noun(list), action_kind_char(a->kind), a->enabled ? '+' : '-');
    out = dynstr_copy_text(out, head);
    out = dynstr_append_text(out, a->label);
    if (a->group && list == LIST_ACTIONS) {
        out = dynstr_append_text(out, group_delim);
        out = dynstr_append_text(out, a->group);
    }
    out = dynstr_append_char(out, ' ');
    if (form == PATTERN_PLAIN) {
        out = dynstr_append_text(out, a->pattern);
    } else if (form == PATTERN_QUOTED) {
        out = dynstr_append_text(out, quote_for_expression(a->pattern));
    } else {
        out = dynstr_append_text(out, "(\"");
        out = escape_for_save(out, a->pattern, (int)strlen(a->pattern), true);
        out = dynstr_append_text(out, "\")");
    }
    out = dynstr_append_char(out, '=');
    return dynstr_append_text(out, a->command);
}

// Does the #action or #prompt line written in that form define the record
// again?
static bool labelled_line_gives(const char *line, int list, const Action *a, int form)
{
    if (!line || !reads_as_one_instruction(line))
        return false;
    const char *arg = skip_spaces(line + 1 + strlen(action_list_noun(list)));
    const char *label_end = first_unnested(arg, ' ');
    const char *q = *label_end ? skip_spaces(label_end) : label_end;
    if (form == PATTERN_PLAIN && *q == '(')
        return false;  // would be read as an expression
    if (form != PATTERN_PLAIN) {
        // reading must take the quoted text and nothing else as the expression
        if (q[0] != '(' || q[1] != '"')
            return false;
        const char *close = first_unescaped(q + 2, '"');
        if (*close != '"' || close[1] != ')' || close[2] != '=')
            return false;
    }
    int saved_error = core_error;
    unsigned char saved_debug = options[OPT_DEBUG];
    bool saved_literal = expr_literal_result;
    options[OPT_DEBUG] = 0;
    LabelledReading r;
    bool read = action_read_labelled(list, arg, true, &r);
    core_error = saved_error;
    options[OPT_DEBUG] = saved_debug;
    expr_literal_result = saved_literal;
    if (!read)
        return false;
    bool same = strcmp(r.label, a->label) == 0 && (list == LIST_PROMPTS || same_group(a->group, given_group(r.group))) &&
                r.kind == a->kind && r.enabled == a->enabled && r.pattern && strcmp(r.pattern, a->pattern) == 0 &&
                strcmp(r.command, a->command) == 0;
    dynstr_free(r.pattern);
    return same;
}

int action_file_lines(const Action *a, DynStr lines[2])
{
    lines[0] = action_text(lines[0], a);
    if (act_line_gives(lines[0], a, true))
        return 1;
    // the #action form has no kind for the slash form: such actions come
    // only from #act, and their own line is the best left to write
    for (int form = 0; a->kind != KIND_SLASH && form < PATTERN_FORMS; form++) {
        lines[1] = labelled_line(lines[1], LIST_ACTIONS, a, form);
        if (!labelled_line_gives(lines[1], LIST_ACTIONS, a, form))
            continue;
        if (!a->show) {
            std::swap(lines[0], lines[1]);
            return 1;
        }
        // only #act sets the show flag of a new action, and #action keeps
        // it: an #act line goes first, the #action line sets the rest
        if (!act_line_gives(lines[0], a, false)) {
            lines[0] = dynstr_copy_text(lines[0], "#act ");
            lines[0] = dynstr_append_text(lines[0], a->label);
            lines[0] = dynstr_append_text(lines[0], ": x =");
            if (!act_line_gives(lines[0], a, false))
                break;
        }
        return 2;
    }
    lines[0] = action_text(lines[0], a);
    return 1;
}

DynStr prompt_file_line(DynStr out, const Action *p)
{
    for (int form = 0; form < PATTERN_FORMS; form++) {
        out = labelled_line(out, LIST_PROMPTS, p, form);
        if (labelled_line_gives(out, LIST_PROMPTS, p, form))
            return out;
    }
    return labelled_line(out, LIST_PROMPTS, p, p->pattern[0] == '(' ? PATTERN_QUOTED : PATTERN_PLAIN);
}
