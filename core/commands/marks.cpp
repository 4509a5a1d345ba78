// #mark and #hilite.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/kinds/common.h"
#include "core/kinds/marks.h"
#include "core/run/dispatch.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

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

// The last '=' outside captured text (an expression's pattern may hold
// '=' of its own); null when there is none.
static char *last_equals(char *arg)
{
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
    bool regex = arg[0] == '%' || (arg[0] == '^' && arg[1] == '%');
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
        set_next_input(dynstr_text(text), dynstr_len(text));
        dynstr_free(text);
        return;
    }
    const char *attributes = skip_spaces(eq + 1);
    int kind;
    if (regex) {  // judged before unescaping: \\%x is the plain text %x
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
        kind = mark_pattern_has_wildcard(pattern) ? MARK_WILDCARD : MARK_PLAIN;
    }
    int attribute = attr_parse(attributes);
    if (attribute < 0) {
        core_message("#invalid attribute syntax.\n");
        core_error = ERR_SYNTAX;
        attr_help();
        return;
    }
    Mark *m = mark_find(pattern, anchored);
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
        attr_help();
        return;
    }
    char start[ATTR_SGR_SIZE], end[ATTR_SGR_SIZE];
    attr_to_sgr(attribute, start, end);
    copy_limited(hilite_start, start, (int)sizeof hilite_start - 1);
    copy_limited(hilite_end, end, (int)sizeof hilite_end - 1);
    if (opt(OPT_INFO))
        core_message("#input highlighting is now %so%s%s.\n", hilite_start, attribute == ATTR_NONE ? "ff" : "n",
                     hilite_end);
}
