/*
 * Keeps the list of marks (plain text, text with & or $ wildcards, or PCRE2 expressions, each with
 * a display attribute) and colours output lines with them. Attributes are parsed from words and
 * turned back into words or SGR escape sequences. mark_add compiles a pattern and inserts it at a
 * place chosen by nice_value; every change to the list sets slots_dirty, so marks_apply rebuilds
 * its slot array before the next line. marks_apply keeps taking the earliest match among the marks
 * still able to match and wraps it in that mark's sequences. cmd_mark turns captured text into
 * plain text to match, then shows, adds, changes or deletes a mark.
 */
#include "core/marks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/actions.h"
#include "core/cmd_handlers.h"
#include "core/defs.h"
#include "core/dispatch.h"
#include "core/literal.h"
#include "core/output.h"
#include "core/state.h"
#include "core/text.h"

Mark *mark_list;

// The list as an array of what the first pass over a line needs, so that a
// line does not walk the records; rebuilt after the list changed.
struct MarkSlot {
    Mark *mark;
    NeedleFilter filter;
    // Only plain marks are tested against the line's byte-pair filter.
    bool plain;
};
static MarkSlot *slots;
static int slot_count;
// Starts dirty so the first line builds the array.
static bool slots_dirty = true;

// ---- attributes -----------------------------------------------------------------

enum { COLOUR_COUNT = 18, COLOUR_NONE = 16, COLOUR_ORANGE = 17 };

// Index 0–7 are normal colours and 8–15 bright ones; lookup is case-sensitive, so "red" and "RED"
// differ. 16 means no colour.
static const char *const colour_names[COLOUR_COUNT] = {
    "black", "red",  "green", "yellow", "blue", "magenta", "cyan", "white", "BLACK",
    "RED",   "GREEN", "YELLOW", "BLUE", "MAGENTA", "CYAN", "WHITE", "none", "orange",
};

static int colour_index(const char *word)
{
    for (int i = 0; i < COLOUR_COUNT; i++)
        if (strcmp(word, colour_names[i]) == 0)
            return i;
    return -1;
}

bool attr_valid(int attribute)
{
    // An attribute packs the foreground index in bits 0–4 and the background index in bits 5–9;
    // each must be below 18.
    return attribute >= 0 && attribute <= ATTR_MAX && (attribute & 31) < COLOUR_COUNT &&
           ((attribute >> 5) & 31) < COLOUR_COUNT;
}

// The next word (up to a space); a word too long to be a keyword or a
// colour comes back as one that matches neither.
static bool next_word(const char **cursor, char *word, int size)
{
    const char *p = *cursor;
    while (*p == ' ')
        p++;
    if (!*p)
        return false;
    int n = 0;
    bool too_long = false;
    for (; *p && *p != ' '; p++) {
        if (n < size - 1)
            word[n++] = *p;
        else
            too_long = true;
    }
    // A word of 32 bytes or more becomes "-", which attr_parse rejects.
    word[too_long ? 0 : n] = 0;
    if (too_long)
        strcpy(word, "-");
    *cursor = p;
    return true;
}

int attr_parse(const char *text)
{
    char word[32];
    const char *p = text;
    int flags = 0;
    bool more;
    // Flag words come first, in any case and any order; the first other word must start the colour
    // part.
    while ((more = next_word(&p, word, sizeof word))) {
        if (!strcasecmp(word, "bold"))
            flags |= ATTR_BOLD;
        else if (!strcasecmp(word, "blink"))
            flags |= ATTR_BLINK;
        else if (!strcasecmp(word, "underline"))
            flags |= ATTR_UNDERLINE;
        else if (!strcasecmp(word, "inverse") || !strcasecmp(word, "reverse"))
            flags |= ATTR_INVERSE;
        else
            break;
    }
    // Flags alone, or no words at all, give flags plus ATTR_NONE.
    if (!more)
        return flags + ATTR_NONE;
    int foreground = colour_index(word);
    if (foreground >= 0) {
        // Foreground only: "green" gives 2 + 16*32 = 514.
        if (!next_word(&p, word, sizeof word))
            return foreground + COLOUR_NONE * 32 + flags;
        if (strcasecmp(word, "on") != 0)
            return -1;
    } else if (!strcasecmp(word, "on")) {
        // A leading "on" means no foreground: "on yellow" gives 16 + 3*32 = 112.
        foreground = COLOUR_NONE;
    } else {
        return -1;
    }
    if (!next_word(&p, word, sizeof word))
        return -1;
    int background = colour_index(word);
    if (background < 0)
        return -1;
    // "red on blue" gives 1 + 4*32 = 129.
    return foreground + background * 32 + flags;
}

static void colour_code(char *out, size_t size, int index, int base, int bright_base)
{
    // Normal colours add the index to base (red foreground 31); bright ones add it to bright_base
    // (BLACK foreground 82+8 = 90, background 92+8 = 100); the one beyond them uses a 256-colour
    // code.
    if (index < 8)
        snprintf(out, size, "%d", base + index);
    else if (index < 16)
        snprintf(out, size, "%d", bright_base + index);
    else
        snprintf(out, size, "%d;5;%d", base + 8, 208);
}

void attr_to_sgr(int attribute, char *start, char *end)
{
    start[0] = end[0] = 0;
    // Invalid attributes and ATTR_NONE leave both sequences empty.
    if (!attr_valid(attribute) || attribute == ATTR_NONE)
        return;
    int fg = attribute & 31;
    int bg = (attribute >> 5) & 31;
    char fg_code[16], bg_code[16];
    colour_code(fg_code, sizeof fg_code, fg, 30, 82);
    colour_code(bg_code, sizeof bg_code, bg, 40, 92);
    int n = 0;
    if (fg != COLOUR_NONE && bg != COLOUR_NONE)
        n = snprintf(start, ATTR_SGR_SIZE, "\033[%s;%sm", fg_code, bg_code);
    else if (fg != COLOUR_NONE)
        n = snprintf(start, ATTR_SGR_SIZE, "\033[%sm", fg_code);
    else if (bg != COLOUR_NONE)
        n = snprintf(start, ATTR_SGR_SIZE, "\033[%sm", bg_code);
    static const struct {
        int bit;
        const char *sgr;
    } flag_codes[] = {{ATTR_BOLD, "\033[1m"}, {ATTR_BLINK, "\033[5m"}, {ATTR_UNDERLINE, "\033[4m"},
                      {ATTR_INVERSE, "\033[7m"}};
    // Flag sequences follow the colour, each as its own escape.
    for (const auto &f : flag_codes)
        if (attribute & f.bit)
            n += snprintf(start + n, (size_t)(ATTR_SGR_SIZE - n), "%s", f.sgr);
    // The reset is written only when a start sequence was.
    if (start[0])
        strcpy(end, "\033[0m");
}

const char *attr_to_text(int attribute)
{
    // One static buffer, overwritten by each call; callers use the text before the next call.
    static char text[96];
    text[0] = 0;
    if (!attr_valid(attribute))
        return text;
    if (attribute & ATTR_BOLD)
        strcat(text, "bold ");
    if (attribute & ATTR_BLINK)
        strcat(text, "blink ");
    if (attribute & ATTR_UNDERLINE)
        strcat(text, "underline ");
    if (attribute & ATTR_INVERSE)
        strcat(text, "inverse ");
    int fg = attribute & 31;
    int bg = (attribute >> 5) & 31;
    if (fg != COLOUR_NONE)
        strcat(text, colour_names[fg]);
    if (bg != COLOUR_NONE) {
        strcat(text, " on ");
        strcat(text, colour_names[bg]);
    }
    if (!text[0])
        strcpy(text, "none");
    return text;
}

static void attribute_help(void)
{
    // Help appears only with OPT_INFO on.
    if (!opt(OPT_INFO))
        return;
    char colours[256] = "";
    for (int i = 0; i < 8; i++) {
        strcat(colours, colour_names[i]);
        strcat(colours, i < 7 ? "," : "\n\t\t");
    }
    for (int i = 8; i < 16; i++) {
        strcat(colours, colour_names[i]);
        strcat(colours, i < 15 ? "," : "\n\t\t");
    }
    core_message("#attribute syntax:\n\tOne or more of:\tbold, blink, underline, inverse\n\tand/or\t[foreground] [ON "
                 "background]\n\tColors: %s%s,%s\n",
                 colours, colour_names[COLOUR_NONE], colour_names[COLOUR_ORANGE]);
}

// ---- mark records ---------------------------------------------------------------------

Mark *mark_find(const char *pattern, int anchored)
{
    // A mark is its pattern text plus its anchoring; the same text anchored and unanchored are two
    // marks.
    for (Mark *m = mark_list; m; m = m->next)
        if (m->anchored == (anchored ? 1 : 0) && strcmp(m->pattern, pattern) == 0)
            return m;
    return NULL;
}

void mark_set_attribute(Mark *mark, int attribute)
{
    mark->attribute = attribute;
    attr_to_sgr(attribute, mark->sgr_start, mark->sgr_end);
}

static void free_mark(Mark *m)
{
    free(m->pattern);
    if (m->match_data)
        pcre2_match_data_free(m->match_data);
    if (m->code)
        pcre2_code_free(m->code);
    text_pattern_free(&m->wild);
    free(m);
}

Mark *mark_add(const char *pattern, int attribute, int anchored, int kind)
{
    Mark *m = (Mark *)calloc(1, sizeof *m);
    if (!m || !(m->pattern = text_dup(pattern))) {
        free(m);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    m->anchored = anchored ? 1 : 0;
    m->kind = (unsigned char)kind;
    m->pattern_length = (int)strlen(pattern);
    // The filter is made for every kind, but marks_apply consults it only for plain marks.
    needle_filter_make(&m->filter, pattern, m->pattern_length);
    if (kind == MARK_REGEX) {
        int code;
        PCRE2_SIZE offset;
        // pattern + 1 skips the leading '%' that marks an expression.
        m->code = pcre2_compile((PCRE2_SPTR)(pattern + 1), PCRE2_ZERO_TERMINATED, 0, &code, &offset, NULL);
        if (!m->code) {
            char message[201];
            pcre2_get_error_message(code, (PCRE2_UCHAR *)message, sizeof message);
            core_message("#regexp error: %s at offset %d\n", message, (int)offset);
            core_error = ERR_SYNTAX;
            free_mark(m);
            return NULL;
        }
        regex_code_jit(m->code);
        // Each mark keeps its own match data, reused for every match.
        m->match_data = pcre2_match_data_create_from_pattern(m->code, NULL);
        if (!m->match_data) {
            free_mark(m);
            core_error = ERR_NO_MEMORY;
            report_system_error("malloc");
            return NULL;
        }
    } else if (kind == MARK_WILDCARD) {
        if (mark_pattern_prepare(&m->wild, pattern) < 0) {
            free_mark(m);
            report_system_error("malloc");
            return NULL;
        }
        m->wild.anchored = m->anchored;
    }
    mark_set_attribute(m, attribute);
    Mark **link = &mark_list;
    int position = 1;
    // A positive nice_value puts the new mark at that 1-based place, or at the end of a shorter
    // list; otherwise it goes last. With nice_value 2 it follows the first mark.
    while (*link && (nice_value <= 0 || position < nice_value)) {
        link = &(*link)->next;
        position++;
    }
    m->next = *link;
    *link = m;
    slots_dirty = true;
    return m;
}

void mark_delete(Mark *mark)
{
    // The mark is freed even when it is not in the list.
    slots_dirty = true;
    for (Mark **link = &mark_list; *link; link = &(*link)->next)
        if (*link == mark) {
            *link = mark->next;
            break;
        }
    free_mark(mark);
}

void mark_clear(void)
{
    while (mark_list)
        mark_delete(mark_list);
}

// ---- applying marks ------------------------------------------------------------------

// The next non-empty match of the mark at or after `from`.
static bool next_match(Mark *m, const char *line, int length, int from, int *start, int *end)
{
    switch (m->kind) {
    case MARK_PLAIN: {
        int n = m->pattern_length;
        if (n == 0 || n > length - from)
            return false;
        if (m->anchored) {
            // An anchored plain mark can match only at the line's start.
            if (from != 0 || memcmp(line, m->pattern, (size_t)n) != 0)
                return false;
            *start = 0;
        } else {
            int at = bytes_find(line + from, length - from, m->pattern, n);
            if (at < 0)
                return false;
            *start = from + at;
        }
        *end = *start + n;
        return true;
    }
    case MARK_WILDCARD:
        // An empty wildcard match counts as none.
        return mark_pattern_search(&m->wild, line, length, from, start, end) && *end > *start;
    default: {
        uint32_t options = m->anchored ? PCRE2_ANCHORED : 0;
        for (int at = from; at <= length; at++) {
            int rc = regex_code_match(m->code, line, length, at, options, m->match_data);
            // No match, or a match error, ends the search.
            if (rc < 0)
                return false;
            PCRE2_SIZE *ov = pcre2_get_ovector_pointer(m->match_data);
            if (ov[1] > ov[0]) {
                *start = (int)ov[0];
                *end = (int)ov[1];
                return true;
            }
            if (m->anchored)
                return false;
            // The loop's increment then retries one byte past the empty match; an anchored
            // expression gives up instead.
            at = (int)ov[0];  // an empty match: try again one byte further
        }
        return false;
    }
    }
}

static bool rebuild_slots(void)
{
    int count = 0;
    for (Mark *m = mark_list; m; m = m->next)
        count++;
    // One extra slot keeps the size above zero when the list is empty.
    MarkSlot *grown = (MarkSlot *)realloc(slots, sizeof(MarkSlot) * ((size_t)count + 1));
    if (!grown)
        return false;
    slots = grown;
    slot_count = 0;
    for (Mark *m = mark_list; m; m = m->next)
        slots[slot_count++] = {m, m->filter, m->kind == MARK_PLAIN};
    slots_dirty = false;
    return true;
}

DynStr marks_apply(DynStr out, const char *text)
{
    int length = (int)strlen(text);
    if (!mark_list)
        return dynstr_copy_bytes(out, text, length);
    if (slots_dirty && !rebuild_slots()) {
        core_error = ERR_NO_MEMORY;
        return dynstr_copy_bytes(out, text, length);
    }
    dynstr_clear(out);
    // the marks that may still match, in list order
    static Mark **active;
    static int active_capacity;
    if (slot_count > active_capacity) {
        Mark **grown = (Mark **)realloc(active, sizeof(Mark *) * (size_t)slot_count);
        if (!grown) {
            core_error = ERR_NO_MEMORY;
            return dynstr_copy_bytes(out, text, length);
        }
        active = grown;
        active_capacity = slot_count;
    }
    const LineFilter *filter = line_filter_of(text, length);
    int live = 0;
    for (int i = 0; i < slot_count; i++) {
        // a plain text whose byte pairs the line lacks cannot be there
        if (slots[i].plain && !line_filter_admits(filter, &slots[i].filter))
            continue;
        Mark *m = slots[i].mark;
        // -1 forces a search on the first pass.
        m->match_start = -1;
        active[live++] = m;
    }
    int p = 0;
    while (live > 0) {
        Mark *best = NULL;
        int kept = 0;
        for (int i = 0; i < live; i++) {
            Mark *m = active[i];
            // anchored marks only while nothing was applied at the start
            if (m->anchored && p != 0)
                continue;
            // A stored match at or after p is reused; one that starts before p overlapped the last
            // coloured span and is searched again from p. Marks with no further match drop out for
            // the rest of the line.
            if (m->match_start < p) {
                int start, end;
                if (!next_match(m, text, length, p, &start, &end))
                    continue;
                m->match_start = start;
                m->match_end = end;
            }
            active[kept++] = m;
            // The strict '<' makes the earlier mark in the list win a tie at the same start.
            if (!best || m->match_start < best->match_start)
                best = m;
        }
        live = kept;
        if (!best)
            break;
        out = dynstr_append_bytes(out, text + p, best->match_start - p);
        out = dynstr_append_text(out, best->sgr_start);
        out = dynstr_append_bytes(out, text + best->match_start, best->match_end - best->match_start);
        out = dynstr_append_text(out, best->sgr_end);
        // Example: marks "ab" then "b" on "xab": "ab" at 1 wins, p becomes 3, "b" (stored at 2)
        // finds nothing more and drops out.
        p = best->match_end;
    }
    return dynstr_append_bytes(out, text + p, length - p);
}

// ---- #mark and #hilite ---------------------------------------------------------------

static void list_marks(void)
{
    int count = 0;
    for (Mark *m = mark_list; m; m = m->next)
        count++;
    if (count)
        core_message("#%s marker%s defined%c\n", "the following", count == 1 ? " is" : "s are", ':');
    else
        core_message("#%s marker%s defined%c\n", "no", "s are", '.');
    for (Mark *m = mark_list; m; m = m->next)
        core_message("#mark %s%s=%s\n", m->anchored ? "^" : "", m->pattern, attr_to_text(m->attribute));
}

DynStr mark_definition(DynStr out, const Mark *m)
{
    // Builds a #mark command that reads back as the same mark; the text of an expression is
    // written unchanged.
    out = dynstr_append_text(out, m->anchored ? "#mark ^" : "#mark ");
    if (m->kind == MARK_REGEX) {
        out = dynstr_append_text(out, m->pattern);
    } else {
        // A text that begins like the anchor, the expression sign or a
        // blank would read back as one of them: escape its first byte.
        if (m->pattern[0] && strchr("^% ", m->pattern[0]))
            out = dynstr_append_char(out, '\\');
        out = escape_for_save(out, m->pattern, m->pattern_length, true);
    }
    out = dynstr_append_char(out, '=');
    return dynstr_append_text(out, attr_to_text(m->attribute));
}

// The last '=' outside captured text (an expression's pattern may hold
// '=' of its own); null when there is none.
static char *last_equals(char *arg)
{
    // Captured regions are skipped whole, so an '=' inside one never counts.
    char *last = NULL;
    for (char *p = arg; *p;) {
        if (*p == LIT_OPEN) {
            p = literal_skip(p);
            continue;
        }
        if (*p == '=')
            last = p;
        p++;
    }
    return last;
}

// The pattern of a mark with its captured text made plain: quoted into an
// expression's pattern; in a text pattern, where a bare & or $ is a
// wildcard that no escape can make plain, a whole text with captured & or
// $ becomes an expression that matches it as it is. Null (with the
// message) when the player's own part has wildcards as well.
static DynStr mark_pattern_text(const char *start, bool *regex_out)
{
    bool regex = *regex_out;
    int n = (int)strlen(start);
    // Without captured text the pattern is copied as it stands, unescaped only for text patterns.
    if (!literal_holds(start, n)) {
        DynStr text = dynstr_copy_bytes(NULL, start, n);
        if (!regex && text)
            dynstr_truncate(text, unescape(text, dynstr_len(text)));
        return text ? text : dynstr_new(0);
    }
    if (regex)
        return pattern_take_captured(NULL, start, n, FORM_MARK_REGEX);
    bool captured_wildcard = false;
    for (const char *p = start; *p;) {
        if (*p != LIT_OPEN) {
            p++;
            continue;
        }
        const char *end = literal_skip(p);
        for (const char *q = p; q < end; q++)
            captured_wildcard = captured_wildcard || *q == '&' || *q == '$';
        p = end;
    }
    DynStr text = dynstr_copy_bytes(NULL, start, n);
    bool literal = false;
    dynstr_truncate(text, literal_unescape(text, dynstr_len(text), &literal));
    if (!captured_wildcard)
        return text;
    // the player's own part: the text with its regions left out
    DynStr own = NULL;
    for (const char *p = start; *p;) {
        const char *end = *p == LIT_OPEN ? literal_skip(p) : p + 1;
        if (*p != LIT_OPEN)
            own = dynstr_append_char(own, *p);
        p = end;
    }
    bool wild = own && mark_pattern_has_wildcard(own);
    dynstr_free(own);
    if (wild) {
        core_message("#mark: received text holds & or $, which this pattern would take for a wildcard\n");
        dynstr_free(text);
        return NULL;
    }
    // The '%' lets mark_add treat the quoted text as an expression.
    DynStr form = dynstr_copy_text(NULL, "%");
    form = pattern_quote(form, dynstr_text(text), dynstr_len(text), FORM_MARK_REGEX);
    dynstr_free(text);
    *regex_out = true;
    return form;
}

static void cmd_mark_parsed(char *arg, char *pattern, int anchored, bool regex, char *eq);

void cmd_mark(char *arg)
{
    if (definition_breaks_line("mark", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg) {
        list_marks();
        return;
    }
    if (*arg == '=') {
        core_message("#marker must be non-null.\n");
        return;
    }
    // An expression starts with '%', or with '^%' when anchored.
    bool regex = arg[0] == '%' || (arg[0] == '^' && arg[1] == '%');
    // Expressions split at the last '=', since their pattern may hold '='; text patterns use the
    // first '=' that first_unnested finds.
    char *eq = regex ? last_equals(arg) : (char *)first_unnested(arg, '=');
    if (eq && !*eq)
        eq = NULL;
    char *start = arg;
    int anchored = 0;
    if (*start == '^') {
        anchored = 1;
        start++;
    }
    if (eq) {
        *eq = 0;
        // captured text among the attributes is only ever a colour name
        literal_strip(eq + 1, (int)strlen(eq + 1));
    }
    // captured text in the pattern is only ever text to colour
    DynStr taken = mark_pattern_text(start, &regex);
    if (!taken) {
        // An error already set by mark_pattern_text is kept.
        core_error = core_error ? core_error : ERR_SYNTAX;
        return;
    }
    char *pattern = taken;
    if (eq && !*pattern && start != eq) {
        // captured text that held nothing
        core_message("#marker must be non-null.\n");
        dynstr_free(taken);
        return;
    }
    cmd_mark_parsed(arg, pattern, anchored, regex, eq);
    dynstr_free(taken);
}

// The rest of #mark, on a pattern free of captured text.
static void cmd_mark_parsed(char *arg, char *pattern, int anchored, bool regex, char *eq)
{
    if (!eq) {
        Mark *m = mark_find(pattern, anchored);
        if (!m) {
            core_message("#unknown marker, cannot show: \"%s\"\n", arg);
            return;
        }
        DynStr text = mark_definition(NULL, m);
        // Without '=', the mark's definition becomes the next input line.
        set_next_input(dynstr_text(text), dynstr_len(text));
        dynstr_free(text);
        return;
    }
    const char *attributes = skip_spaces(eq + 1);
    int kind;
    if (regex) {  // judged before unescaping: \\%x is the plain text %x
        // A bare "%" is an empty expression.
        if (!pattern[1]) {
            core_message("#error: empty regexp mark.\n");
            core_error = ERR_SYNTAX;
            return;
        }
        kind = MARK_REGEX;
    } else {
        if (mark_pattern_has_adjacent_wildcards(pattern)) {
            core_message("#error: two wildcards (& or $) may not be next to eachother\n");
            core_error = ERR_SYNTAX;
            return;
        }
        // The kind is fixed by the pattern; changing an existing mark later keeps its kind.
        kind = mark_pattern_has_wildcard(pattern) ? MARK_WILDCARD : MARK_PLAIN;
    }
    int attribute = attr_parse(attributes);
    if (attribute < 0) {
        core_message("#invalid attribute syntax.\n");
        core_error = ERR_SYNTAX;
        attribute_help();
        return;
    }
    Mark *m = mark_find(pattern, anchored);
    // An empty attribute part deletes the mark; attr_parse accepts the empty text, so this is
    // reached.
    if (!*attributes) {
        if (!m) {
            core_message("#unknown marker, cannot delete: \"%s%s\"\n", anchored ? "^" : "", pattern);
            return;
        }
        if (opt(OPT_INFO))
            core_message("#deleting mark: %s%s=%s\n", anchored ? "^" : "", m->pattern, attr_to_text(m->attribute));
        mark_delete(m);
        return;
    }
    bool changed = m != NULL;
    // An existing mark only gets the new attribute and keeps its place in the list.
    if (m)
        mark_set_attribute(m, attribute);
    else if (!(m = mark_add(pattern, attribute, anchored, kind)))
        return;
    if (opt(OPT_INFO))
        core_message("#%s mark: %s%s=%s\n", changed ? "changed" : "new", anchored ? "^" : "", m->pattern,
                     attr_to_text(m->attribute));
}

void cmd_hilite(char *arg)
{
    arg = skip_spaces(arg);
    int attribute = attr_parse(arg);
    if (attribute < 0) {
        core_message("#attribute syntax error.\n");
        attribute_help();
        return;
    }
    char start[ATTR_SGR_SIZE], end[ATTR_SGR_SIZE];
    attr_to_sgr(attribute, start, end);
    // Sequences are cut to fit the highlight buffers.
    copy_limited(hilite_start, start, (int)sizeof hilite_start - 1);
    copy_limited(hilite_end, end, (int)sizeof hilite_end - 1);
    if (opt(OPT_INFO))
        core_message("#input highlighting is now %so%s%s.\n", hilite_start, attribute == ATTR_NONE ? "ff" : "n",
                     hilite_end);
}
