#include "core/subst.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/cmd_handlers.h"
#include "core/defs.h"
#include "core/dispatch.h"
#include "core/literal.h"
#include "core/output.h"
#include "core/state.h"
#include "core/text.h"

enum { SUB_TEXT_MAX = 4095 };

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

static Subst *find_sub(const char *text)
{
    for (Subst *s = subst_list; s; s = s->next)
        if (strcmp(s->text, text) == 0)
            return s;
    return NULL;
}

static void remove_sub(Subst *sub)
{
    for (Subst **link = &subst_list; *link; link = &(*link)->next)
        if (*link == sub) {
            *link = sub->next;
            break;
        }
    free_sub(sub);
}

DynStr sub_text(DynStr out, const Subst *sub)
{
    out = dynstr_copy_text(out, "#sub ");
    out = dynstr_append_text(out, sub->text);
    if (*sub->replacement) {
        out = dynstr_append_text(out, " = ");
        out = dynstr_append_text(out, sub->replacement);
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

// ---- #sub ---------------------------------------------------------------------------

static void show_or_complain(const char *text, const char *complaint)
{
    Subst *s = find_sub(text);
    if (!s) {
        core_message("%s", complaint);
        return;
    }
    DynStr line = sub_text(NULL, s);
    set_next_input(dynstr_text(line), dynstr_len(line));
    dynstr_free(line);
}

static void define_sub(const char *text, int length, const char *replacement, Regex *regex)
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
    Subst *old = find_sub(text_copy);
    if (old)
        remove_sub(old);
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

static void sub_expression(const char *arg)
{
    const char *after = slash_form_end(arg);
    int length = after ? (int)(after - arg) : 0;
    if (!after || length > SUB_TEXT_MAX) {
        core_message("#sub: the regular expression needs a closing /\n");
        return;
    }
    char text[SUB_TEXT_MAX + 1];
    memcpy(text, arg, (size_t)length);
    text[length] = 0;
    const char *e = skip_spaces(after);
    if (*e != '=') {
        show_or_complain(text, "#sub: = expected after the pattern\n");
        return;
    }
    Regex *re = slash_form_compile(text, SUB_TEXT_MAX);
    if (!re)
        return;
    define_sub(text, length, skip_spaces(e + 1), re);
}

void cmd_sub(char *arg)
{
    if (definition_breaks_line("sub", arg))
        return;
    // captured text in a substitution is only ever text to find or to show
    literal_strip(arg, (int)strlen(arg));
    arg = skip_spaces(arg);
    // ... and a ';' it brought would end the line in the definitions file,
    // which keeps a substitution as it was written
    if (!reads_as_one_instruction(arg)) {
        core_message("#sub: the text holds a ';' the definitions file could not give back\n");
        core_error = ERR_SYNTAX;
        return;
    }
    if (!*arg) {
        if (!subst_list) {
            core_message("#no substitutions defined.\n");
            return;
        }
        for (Subst *s = subst_list; s; s = s->next) {
            DynStr line = sub_text(NULL, s);
            core_message("%s\n", dynstr_text(line));
            dynstr_free(line);
        }
        return;
    }
    if (strncmp(arg, "delete", 6) == 0 && (arg[6] == ' ' || arg[6] == '\t') && *skip_spaces(arg + 6)) {
        const char *text = skip_spaces(arg + 6);
        Subst *s = find_sub(text);
        if (s)
            remove_sub(s);
        else
            core_message("#no substitution for \"%s\"\n", text);
        return;
    }
    if (*arg == '/') {
        sub_expression(arg);
        return;
    }
    const char *eq = first_unnested(arg, '=');
    int length = (int)(eq - arg);
    if (length < 0)
        length = 0;
    if (length > SUB_TEXT_MAX)
        length = SUB_TEXT_MAX;
    while (length > 0 && (arg[length - 1] == ' ' || arg[length - 1] == '\t'))
        length--;
    char text[SUB_TEXT_MAX + 1];
    memcpy(text, arg, (size_t)length);
    text[length] = 0;
    if (!*eq) {
        show_or_complain(text, "#sub: = expected: #sub text = new text\n");
        return;
    }
    if (length == 0) {
        core_message("#sub: the text to replace is empty\n");
        return;
    }
    define_sub(text, length, skip_spaces(eq + 1), NULL);
}
