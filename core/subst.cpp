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

// The replacement is text to show. What reading the plain form would not
// give back (the blanks after the '=' are skipped, a marker byte would open
// or close captured text) is written as captured text, which reading keeps
// as it is; nothing else is, so a $n of the player's own still names a
// group.
static DynStr append_replacement(DynStr out, const char *r)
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
        out = append_replacement(out, sub->replacement);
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

// The replacement as it is shown: captured text in it is only ever text to
// show. Null (with the message) when it cannot be kept: a ';' it brought
// would end the line in the definitions file, which keeps a substitution
// as written, and in the replacement of an expression a $n it brought
// would name a group.
static char *shown_replacement(const char *replacement, bool expression)
{
    int n = (int)strlen(replacement);
    char *shown = text_dup(replacement);
    bool *inside = (bool *)calloc((size_t)n + 1, 1);
    if (!shown || !inside) {
        free(shown);
        free(inside);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    bool captured = literal_holds(replacement, n);
    if (captured)
        n = literal_strip(shown, n, inside);
    shown[n] = 0;
    const char *refusal = NULL;
    // judged in the form the file writes (a marker byte captured text
    // brought closes there before what follows it)
    DynStr written = captured ? append_replacement(NULL, shown) : NULL;
    if (captured && !written)
        refusal = "";
    else if (captured && !reads_as_one_instruction(written))
        refusal = "#sub: the text holds a ';' the definitions file could not give back\n";
    dynstr_free(written);
    for (int i = 0; expression && !refusal && i + 1 < n; i++)
        if (inside[i] && shown[i] == '$' && isdigit((unsigned char)shown[i + 1]))
            refusal = "#sub: received text cannot name a group of the expression\n";
    free(inside);
    if (refusal && !*refusal) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        free(shown);
        return NULL;
    }
    if (refusal) {
        core_message("%s", refusal);
        core_error = ERR_SYNTAX;
        free(shown);
        return NULL;
    }
    return shown;
}

static void define_expression(const char *text, int length, const char *replacement)
{
    Regex *re = slash_form_compile(text, SUB_TEXT_MAX);
    if (!re)
        return;
    char *shown = shown_replacement(replacement, true);
    if (shown)
        define_sub(text, length, shown, re);
    else
        regex_free(re);
    free(shown);
}

static void sub_expression(const char *arg)
{
    const char *after = slash_form_end(arg);
    int length = after ? (int)(after - arg) : 0;
    if (!after || length > SUB_TEXT_MAX) {
        core_message("#sub: the regular expression needs a closing /\n");
        return;
    }
    // captured text in the expression is matched as it came
    DynStr text = pattern_take_captured(NULL, arg, length, FORM_SLASH);
    length = dynstr_len(text);
    const char *e = skip_spaces(after);
    if (length > SUB_TEXT_MAX) {
        core_message("#sub: the regular expression needs a closing /\n");
    } else if (*e != '=') {
        show_or_complain(dynstr_text(text), "#sub: = expected after the pattern\n");
    } else {
        define_expression(dynstr_text(text), length, skip_spaces(e + 1));
    }
    dynstr_free(text);
}

// A text to replace that holds captured text: the plain form has no
// escapes, so the text goes into the expression form, every byte of it
// matched as it is.
static void sub_captured_text(const char *arg, int length, const char *replacement)
{
    DynStr plain = dynstr_copy_bytes(NULL, arg, length);
    dynstr_truncate(plain, literal_strip(plain, dynstr_len(plain)));
    DynStr form = dynstr_copy_text(NULL, "/");
    form = pattern_quote(form, dynstr_text(plain), dynstr_len(plain), FORM_SLASH);
    form = dynstr_append_char(form, '/');
    if (dynstr_len(form) > SUB_TEXT_MAX)
        core_message("#sub: the text to replace is too long\n");
    else
        define_expression(dynstr_text(form), dynstr_len(form), replacement);
    dynstr_free(form);
    dynstr_free(plain);
}

void cmd_sub(char *arg)
{
    if (definition_breaks_line("sub", arg))
        return;
    arg = skip_spaces(arg);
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
        char *text = skip_spaces(arg + 6);
        literal_strip(text, (int)strlen(text));  // a name to look for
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
    while (length > 0 && (arg[length - 1] == ' ' || arg[length - 1] == '\t'))
        length--;
    if (*eq && length > 0 && literal_holds(arg, length)) {
        sub_captured_text(arg, length, skip_spaces(eq + 1));
        return;
    }
    if (length > SUB_TEXT_MAX)
        length = SUB_TEXT_MAX;
    char text[SUB_TEXT_MAX + 1];
    memcpy(text, arg, (size_t)length);
    text[length] = 0;
    literal_strip(text, length);  // only to name one to show
    if (!*eq) {
        show_or_complain(text, "#sub: = expected: #sub text = new text\n");
        return;
    }
    if (length == 0) {
        core_message("#sub: the text to replace is empty\n");
        return;
    }
    char *shown = shown_replacement(skip_spaces(eq + 1), false);
    if (shown)
        define_sub(text, length, shown, NULL);
    free(shown);
}
