#include "core/kinds/subst.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

Subst *subst_list;

static void free_sub(Subst *s)
{
    free(s->text);
    free(s->replacement);
    regex_free(s->regex);
    free(s);
}

void subs_clear(void)
{
    while (subst_list) {
        Subst *s = subst_list;
        subst_list = s->next;
        free_sub(s);
    }
}

Subst *sub_find(const char *text)
{
    for (Subst *s = subst_list; s; s = s->next)
        if (strcmp(s->text, text) == 0)
            return s;
    return NULL;
}

void sub_remove(Subst *sub)
{
    for (Subst **link = &subst_list; *link; link = &(*link)->next)
        if (*link == sub) {
            *link = sub->next;
            break;
        }
    free_sub(sub);
}

// The replacement is text to show. What reading the plain form would not
// give back (the blanks after the '=' are skipped, a marker byte would open
// or close captured text) is written as captured text, which reading keeps
// as it is; nothing else is, so a $n of the player's own still names a
// group.
DynStr sub_append_replacement(DynStr out, const char *r)
{
    static const char markers[] = {LIT_OPEN, LIT_CLOSE, LIT_ESCAPE, 0};
    size_t blanks = strspn(r, " \t");
    if (blanks)
        out = literal_append(out, r, (int)blanks);
    for (r += blanks; *r;) {
        size_t plain = strcspn(r, markers);
        out = dynstr_append_bytes(out, r, (int)plain);
        r += plain;
        if (*r)
            out = literal_append(out, r++, 1);
    }
    return out;
}

DynStr sub_text(DynStr out, const Subst *sub)
{
    out = dynstr_copy_text(out, "#sub ");
    out = dynstr_append_text(out, sub->text);
    if (*sub->replacement) {
        out = dynstr_append_text(out, " = ");
        out = sub_append_replacement(out, sub->replacement);
    } else {
        out = dynstr_append_text(out, " =");
    }
    return out;
}

// ---- applying ----------------------------------------------------------------------

// Every occurrence of a plain text, left to right without overlap. Returns
// whether there was one; `out` is left alone when not.
static bool replace_plain(DynStr *out, const char *line, int length, const Subst *s)
{
    const char *p = line;
    const char *end = line + length;
    int replacement_length = (int)strlen(s->replacement);
    int at;
    while (p < end && (at = bytes_find(p, (int)(end - p), s->text, s->text_length)) >= 0) {
        const char *hit = p + at;
        *out = dynstr_append_bytes(*out, p, (int)(hit - p));
        *out = dynstr_append_bytes(*out, s->replacement, replacement_length);
        p = hit + s->text_length;
    }
    if (p == line)  // the text is never empty, so a hit always moves p
        return false;
    *out = dynstr_append_bytes(*out, p, (int)(end - p));
    return true;
}

// The replacement with $n standing for group n of the match.
static DynStr expand(DynStr out, const Subst *s, const char *subject, const Capture *m)
{
    int groups = regex_groups(s->regex);
    for (const char *r = s->replacement; *r; r++) {
        if (*r == '$' && isdigit((unsigned char)r[1])) {
            int n = r[1] - '0';
            if (n <= groups) {
                if (m[n].start >= 0)
                    out = dynstr_append_bytes(out, subject + m[n].start, m[n].length);
                r++;
                continue;
            }
        }
        out = dynstr_append_char(out, *r);
    }
    return out;
}

// Every match of an expression; an empty match copies the next character
// and moves on, so the scan always advances. Returns whether one matched.
static bool replace_regex(DynStr *out, const char *line, int length, const Subst *s)
{
    int pos = 0;
    int flags = 0;
    bool any = false;
    Capture m[10];
    while (pos < length) {
        if (!regex_match(s->regex, line + pos, 10, m, flags))
            break;
        flags = REGEX_NOTBOL;
        int start = pos + m[0].start;
        int end = start + m[0].length;
        *out = dynstr_append_bytes(*out, line + pos, start - pos);
        *out = expand(*out, s, line + pos, m);
        any = true;
        if (end == start) {
            if (start < length)
                *out = dynstr_append_bytes(*out, line + start, 1);
            pos = start + 1;
        } else {
            pos = end;
        }
    }
    if (pos < length)
        *out = dynstr_append_bytes(*out, line + pos, length - pos);
    return any;
}

int subst_apply(DynStr *line)
{
    if (!subst_list)
        return 0;
    static DynStr spare;
    const LineFilter *filter = NULL;  // describes the current text
    bool changed = false;
    for (Subst *s = subst_list; s; s = s->next) {
        const char *text = dynstr_text(*line);
        int length = dynstr_len(*line);
        if (!s->regex) {
            if (!filter)
                filter = line_filter_of(text, length);
            if (!line_filter_admits(filter, &s->filter))
                continue;
        }
        dynstr_clear(spare);
        bool replaced = s->regex ? replace_regex(&spare, text, length, s) : replace_plain(&spare, text, length, s);
        if (!replaced)
            continue;
        // swap: the result becomes the line, the old line the next spare
        DynStr result = spare;
        spare = *line;
        *line = result ? result : dynstr_new(0);
        changed = true;
        filter = NULL;
    }
    return changed ? 1 : 0;
}

// ---- defining ------------------------------------------------------------------------

void sub_define(const char *text, int length, const char *replacement, Regex *regex)
{
    Subst *s = (Subst *)calloc(1, sizeof *s);
    char *text_copy = (char *)malloc((size_t)length + 1);
    char *replacement_copy = text_dup(replacement);
    if (!s || !text_copy || !replacement_copy) {
        free(s);
        free(text_copy);
        free(replacement_copy);
        regex_free(regex);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return;
    }
    memcpy(text_copy, text, (size_t)length);
    text_copy[length] = 0;
    Subst *old = sub_find(text_copy);
    if (old)
        sub_remove(old);
    s->text = text_copy;
    s->text_length = length;
    needle_filter_make(&s->filter, text_copy, length);
    s->replacement = replacement_copy;
    s->regex = regex;
    Subst **link = &subst_list;
    while (*link)
        link = &(*link)->next;
    *link = s;
    if (opt(OPT_INFO)) {
        DynStr line = sub_text(NULL, s);
        core_message("#new %s\n", dynstr_text(line) + 1);
        dynstr_free(line);
    }
}
