// #sub.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/kinds/common.h"
#include "core/kinds/subst.h"
#include "core/run/dispatch.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

enum { SUB_TEXT_MAX = 4095 };

static void show_or_complain(const char *text, const char *complaint)
{
    Subst *s = sub_find(text);
    if (!s) {
        core_message("%s", complaint);
        return;
    }
    DynStr line = sub_text(NULL, s);
    set_next_input(dynstr_text(line), dynstr_len(line));
    dynstr_free(line);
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
    DynStr written = captured ? sub_append_replacement(NULL, shown) : NULL;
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
        sub_define(text, length, shown, re);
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
        Subst *s = sub_find(text);
        if (s)
            sub_remove(s);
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
        sub_define(text, length, shown, NULL);
    free(shown);
}
