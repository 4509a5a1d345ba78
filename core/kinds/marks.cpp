/*
 * Keeps the marks in a linked list and highlights their matches in a line by wrapping each match
 * in the mark's start and end SGR sequences. Adding or deleting a mark sets slots_dirty, and
 * marks_apply rebuilds a compact slot array before the next line, so that a byte-pair filter can
 * drop plain marks the line cannot hold. marks_apply then repeatedly takes the earliest cached
 * match among the marks still active, writes it out and resumes after it, so highlighted spans
 * never overlap. mark_definition writes a mark back as the #mark command that makes it again.
 */
#include "core/kinds/marks.h"

#include <stdlib.h>
#include <string.h>

#include "core/kinds/actions.h"
#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

// Marks in the order a line tries them; when two matches begin at the same byte, the earlier mark
// in this list wins.
Mark *mark_list;

// The list as an array of what the first pass over a line needs, so that a
// line does not walk the records; rebuilt after the list changed.
struct MarkSlot {
    Mark *mark;
    // A copy of the mark's filter, taken when the slots are rebuilt.
    NeedleFilter filter;
    bool plain;
};
static MarkSlot *slots;
static int slot_count;
// Set by every add and delete; it starts true so the first marks_apply builds the slots.
static bool slots_dirty = true;

// ---- mark records ---------------------------------------------------------------------

Mark *mark_find(const char *pattern, int anchored)
{
    // The anchored flag is part of a mark's identity: the same pattern anchored and unanchored are
    // two marks.
    for (Mark *m = mark_list; m; m = m->next)
        if (m->anchored == (anchored ? 1 : 0) && strcmp(m->pattern, pattern) == 0)
            return m;
    return NULL;
}

void mark_set_attribute(Mark *mark, int attribute)
{
    mark->attribute = attribute;
    // The SGR sequences are built once here, not for each line.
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
    // The filter is made for every kind, but only plain marks are checked against it.
    needle_filter_make(&m->filter, pattern, m->pattern_length);
    if (kind == MARK_REGEX) {
        int code;
        PCRE2_SIZE offset;
        // The stored pattern begins with the "%" sign, so compiling starts one byte in.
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
    // With nice_value 0 or less the walk reaches the end and the mark is appended; otherwise it
    // stops at position nice_value, e.g. 3 makes the new mark third, or last when the list holds
    // fewer than two marks.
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
    // The slots hold mark pointers, so they are marked stale before the mark is freed.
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
    // mark_delete unlinks the head each time, so this loop ends with an empty list.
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
        // An empty text never matches, and a text longer than what is left after `from` cannot.
        if (n == 0 || n > length - from)
            return false;
        if (m->anchored) {
            // An anchored text is tried only at the line's start.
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
        // An empty wildcard match counts as none, so marks_apply always moves forward.
        return mark_pattern_search(&m->wild, line, length, from, start, end) && *end > *start;
    default: {
        uint32_t options = m->anchored ? PCRE2_ANCHORED : 0;
        // Each attempt passes the whole line with a start offset, so the expression still sees the
        // bytes before `at`.
        for (int at = from; at <= length; at++) {
            int rc = regex_code_match(m->code, line, length, at, options, m->match_data);
            if (rc < 0)
                return false;
            PCRE2_SIZE *ov = pcre2_get_ovector_pointer(m->match_data);
            if (ov[1] > ov[0]) {
                *start = (int)ov[0];
                *end = (int)ov[1];
                return true;
            }
            // An anchored expression has only the one start to try.
            if (m->anchored)
                return false;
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
    // One extra slot keeps the request above zero when the list is empty.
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
    // When the slots cannot be rebuilt, the line is returned unmarked with the error set.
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
    // One filter of the line's byte pairs serves every plain mark.
    const LineFilter *filter = line_filter_of(text, length);
    int live = 0;
    for (int i = 0; i < slot_count; i++) {
        // a plain text whose byte pairs the line lacks cannot be there
        if (slots[i].plain && !line_filter_admits(filter, &slots[i].filter))
            continue;
        Mark *m = slots[i].mark;
        // -1 lies below any position, so the first round searches for every mark's match.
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
            // A cached match that starts before p overlapped the span just applied and is searched
            // for again from p; one at or after p stays valid. A mark with no further match leaves
            // the active list for this line.
            if (m->match_start < p) {
                int start, end;
                if (!next_match(m, text, length, p, &start, &end))
                    continue;
                m->match_start = start;
                m->match_end = end;
            }
            active[kept++] = m;
            // The strict comparison lets the earlier mark in list order win a tie.
            if (!best || m->match_start < best->match_start)
                best = m;
        }
        live = kept;
        if (!best)
            break;
        // For example, marks "ab" and "bc" on "abcbc": "ab" at 0 is applied and p becomes 2; the
        // cached "bc" at 1 is searched again from 2 and found at 3, giving [ab]c[bc].
        out = dynstr_append_bytes(out, text + p, best->match_start - p);
        out = dynstr_append_text(out, best->sgr_start);
        out = dynstr_append_bytes(out, text + best->match_start, best->match_end - best->match_start);
        out = dynstr_append_text(out, best->sgr_end);
        // Matches are never empty, so p grows every round and the loop ends.
        p = best->match_end;
    }
    return dynstr_append_bytes(out, text + p, length - p);
}

// ---- the #mark line -------------------------------------------------------------------

DynStr mark_definition(DynStr out, const Mark *m)
{
    // A regular expression's stored pattern already starts with its sign and is written as it is.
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
