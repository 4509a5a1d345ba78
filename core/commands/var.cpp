// #var: listing, showing, setting and deleting named and numbered
// variables.
#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/lang/arguments.h"
#include "core/screen/message.h"
#include "core/lang/expr.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"

// As the store reads a name's first byte.
static bool is_name_start(char c) { return isalpha((unsigned char)c) || c == '_'; }

// One buffer is reused by every call, so the text returned by escape_text holds only until the
// next call; each message uses it at once.
static DynStr escaped;

static const char *escape_text(DynStr text)
{
    escaped = escape_for_save(escaped, text, dynstr_len(text), false);
    return dynstr_text(escaped);
}

// Callbacks for var_walk_ascending; the user pointer is not used.
static void list_number(NamedVar *v, void *) { core_message("#(@%s = %ld)\n", v->name, v->number); }
static void list_text(NamedVar *v, void *) { core_message("#($%s = \"%s\")\n", v->name, escape_text(v->text)); }

static void list_variables(void)
{
    // Named numbers come first, then named texts, then numbered variables; a numbered one is
    // listed only when its number is nonzero or its text is not empty.
    core_message("#the following variables are defined:\n");
    var_walk_ascending(VAR_NUMBER, list_number, NULL);
    var_walk_ascending(VAR_TEXT, list_text, NULL);
    for (int n = NUMVAR_MIN; n <= NUMVAR_MAX; n++)
        if (*numvar_number(n) != 0)
            core_message("#(@%d = %ld)\n", n, *numvar_number(n));
    for (int n = NUMVAR_MIN; n <= NUMVAR_MAX; n++)
        if (dynstr_len(*numvar_text(n)) > 0)
            core_message("#($%d = \"%s\")\n", n, escape_text(*numvar_text(n)));
}

// Unlike plain_error, the message gets a "#var: " prefix, and code 0 keeps the error an earlier
// evaluation set.
static void var_failed(int code)
{
    core_message("#var: ");
    if (code)
        core_error = code;
    report_error();
}

static void plain_error(int code)
{
    core_error = code;
    report_error();
}

// An optional sign, at least one digit, then only spaces.
static bool looks_numeric(const char *p)
{
    // Trailing spaces are allowed but not tabs: "+12 " passes, "12a" and "-" do not.
    if (*p == '+' || *p == '-')
        p++;
    if (!isdigit((unsigned char)*p))
        return false;
    while (isdigit((unsigned char)*p))
        p++;
    while (*p == ' ')
        p++;
    return *p == 0;
}

// Reads a whole text as one integer (sign and digits, nothing else).
static bool read_integer(const char *p, long *value)
{
    // Unlike looks_numeric, nothing may follow the digits, not even a space.
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (!isdigit((unsigned char)*p))
        return false;
    unsigned long long v = 0;
    while (isdigit((unsigned char)*p)) {
        // Growth stops once v reaches 10^12; later digits are read but ignored, so a long string
        // stays out of int range.
        if (v < 1000000000000ULL)
            v = v * 10 + (unsigned)(*p - '0');
        p++;
    }
    if (*p)
        return false;
    // A value outside int range becomes LONG_MAX, so "99999999999" reads as LONG_MAX.
    long long s = negative ? -(long long)v : (long long)v;
    *value = (s < INT_MIN || s > INT_MAX) ? LONG_MAX : (long)s;
    return true;
}

// The variable a designation names: a named one (*named) or a numbered
// one (*index). `sigil` decides the kind.
struct Target {
    // Set for a named variable; when null, index names the numbered variable instead.
    NamedVar *named;
    int index;
};

// Resolves the part after the sigil; false when an error was reported.
static bool resolve_target(char sigil, const char *body, int length, bool deleting, Target *t)
{
    // Three forms are handled: a bare name, a parenthesised expression giving a name or a number,
    // or a number expression.
    int kind = sigil == '@' ? VAR_NUMBER : VAR_TEXT;
    t->named = NULL;
    t->index = 0;
    // A name: it must be valid, it must exist when deleting, and otherwise it is created when
    // missing.
    if (length > 0 && is_name_start(body[0])) {
        if (!var_valid_name(body, length)) {
            plain_error(ERR_BAD_VARIABLE_NAME);
            return false;
        }
        t->named = var_lookup(body, length, kind);
        if (!t->named) {
            if (deleting) {
                plain_error(ERR_UNDEFINED_VARIABLE);
                return false;
            }
            t->named = var_create(body, length, kind);
            if (!t->named) {
                // A failure with ERR_NO_MEMORY is not reported again here; other failures are.
                if (core_error != ERR_NO_MEMORY)
                    report_error();
                return false;
            }
            if (opt(OPT_INFO))
                core_message("#new variable: \"%c%s\"\n", sigil, t->named->name);
        }
        return true;
    }

    // The body is not NUL-terminated at length (it stops before the '='), so a terminated copy is
    // made for the evaluators.
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        report_error();
        return false;
    }
    memcpy(copy, body, (size_t)length);
    copy[length] = 0;
    bool ok = false;
    long index = 0;
    // "(expr)": the text it yields is an index when it starts with a sign or digit, else a name;
    // nothing may follow the ')'.
    if (copy[0] == '(') {
        const char *p = copy + 1;
        DynStr text = NULL;
        int result = eval_text(&p, &text);
        if (result == EXPR_ERROR) {
            var_failed(0);
        } else if (*p != ')') {
            var_failed(ERR_MISSING_PAREN);
        } else if (*skip_spaces(p + 1)) {
            plain_error(ERR_BAD_VARIABLE_NAME);
        } else {
            const char *s = dynstr_text(text);
            int n = dynstr_len(text);
            if (*s == '+' || *s == '-' || isdigit((unsigned char)*s)) {
                if (read_integer(s, &index))
                    ok = true;
                else
                    plain_error(ERR_BAD_VARIABLE_NAME);
            } else if (!var_valid_name(s, n)) {
                plain_error(ERR_BAD_VARIABLE_NAME);
            } else {
                t->named = var_lookup(s, n, kind);
                if (!t->named && deleting) {
                    plain_error(ERR_UNDEFINED_VARIABLE);
                } else if (!t->named) {
                    t->named = var_create(s, n, kind);
                    if (t->named && opt(OPT_INFO))
                        core_message("#new variable: %c%s\n", sigil, t->named->name);
                    else if (!t->named && core_error != ERR_NO_MEMORY)
                        report_error();
                    ok = t->named != NULL;
                } else {
                    ok = true;
                }
            }
        }
        dynstr_free(text);
    } else {
        // Any other body is a number expression, which must evaluate to a number and use up the
        // whole text.
        const char *p = copy;
        int result = eval_number(&p, &index);
        if (result == EXPR_ERROR)
            var_failed(0);
        else if (result == EXPR_TEXT)
            var_failed(ERR_STRING_EXPECTED);
        else if (*skip_spaces(p))
            var_failed(ERR_SYNTAX);
        else
            ok = true;
    }
    free(copy);
    // A named result is done; a numbered index must lie in NUMVAR_MIN..NUMVAR_MAX.
    if (!ok || t->named)
        return ok;
    if (index < NUMVAR_MIN || index > NUMVAR_MAX) {
        plain_error(ERR_OUT_OF_RANGE);
        return false;
    }
    t->index = (int)index;
    return true;
}

static void show_target(char sigil, const Target *t)
{
    // Builds "#(@name = 5)" or "#($name = "text")", with text escaped as the definitions file
    // writes it, and offers it as the next input for editing.
    DynStr line = NULL;
    char head[64];
    if (t->named) {
        if (sigil == '@') {
            line = dynstr_append_text(line, "#(@");
            line = dynstr_append_text(line, t->named->name);
            snprintf(head, sizeof head, " = %ld)", t->named->number);
            line = dynstr_append_text(line, head);
        } else {
            line = dynstr_append_text(line, "#($");
            line = dynstr_append_text(line, t->named->name);
            line = dynstr_append_text(line, " = \"");
            line = var_text_for_save(line, &t->named->text);
            line = dynstr_append_text(line, "\")");
        }
    } else if (sigil == '@') {
        snprintf(head, sizeof head, "#(@%d = %ld)", t->index, *numvar_number(t->index));
        line = dynstr_append_text(line, head);
    } else {
        snprintf(head, sizeof head, "#($%d = \"", t->index);
        line = dynstr_append_text(line, head);
        line = var_text_for_save(line, numvar_text(t->index));
        line = dynstr_append_text(line, "\")");
    }
    if (error_stops())
        report_error();
    else
        set_next_input(dynstr_text(line), dynstr_len(line));
    dynstr_free(line);
}

static void delete_target(char sigil, const Target *t)
{
    int kind = sigil == '@' ? VAR_NUMBER : VAR_TEXT;
    if (t->named) {
        // Built-in variables are refused and left as they are.
        if (var_is_builtin(t->named, kind)) {
            core_message("#cannot delete variable: \"%c%s\"\n", sigil, t->named->name);
            return;
        }
        // The name is copied before var_delete so the message does not read it from the deleted
        // entry.
        char *name = text_dup(t->named->name);
        var_delete(t->named, kind);
        if (opt(OPT_INFO) && name)
            core_message("#deleted variable: \"%c%s\"\n", sigil, name);
        free(name);
        return;
    }
    // a numbered variable is never removed, only its text
    DynStr *text = numvar_text(t->index);
    // A negative index has its text freed and set to null; any other has its text only emptied.
    if (t->index < 0) {
        dynstr_free(*text);
        *text = NULL;
    } else {
        dynstr_clear(*text);
    }
}

static bool append_line(const char *line, int length, void *user)
{
    DynStr *text = (DynStr *)user;
    *text = dynstr_append_bytes(*text, line, length);
    // Returns false once error_stops() says an error stops processing.
    return !error_stops();
}

static void assign_target(char sigil, const Target *t, const char *value)
{
    DynStr text = NULL;
    int mode;
    long start, end;
    if (!read_argument(value, &text, &mode, "var", true, &start, &end)) {
        dynstr_free(text);
        return;
    }
    // In a mode other than ARG_PLAIN the text read is handed to read_argument_lines with start and
    // end, and each line it yields is joined into a new text.
    if (mode != ARG_PLAIN) {
        DynStr source = text;
        text = NULL;
        bool opened = read_argument_lines(dynstr_text(source), mode, start, end, "var", append_line, &text);
        dynstr_free(source);
        if (!opened) {
            dynstr_free(text);
            return;
        }
        if (error_stops()) {
            report_error();
            dynstr_free(text);
            return;
        }
    }
    // Number: leading blanks, an optional sign and digits, wrapped to 32 bits; anything after the
    // digits is ignored, so " -42abc" stores -42 and "abc" is an error.
    if (sigil == '@') {
        const char *p = dynstr_text(text);
        while (*p == ' ' || *p == '\t')
            p++;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            p++;
        if (!isdigit((unsigned char)*p)) {
            var_failed(ERR_NUMBER_EXPECTED);
        } else {
            unsigned value = 0;
            while (isdigit((unsigned char)*p))
                value = value * 10u + (unsigned)(*p++ - '0');
            long number = wrap32(negative ? -(long long)value : (long long)value);
            *(t->named ? &t->named->number : numvar_number(t->index)) = number;
        }
    } else {
        // The literal flag is taken before the copy and applied to the stored text afterwards.
        bool literal = argument_literal;
        DynStr *target = t->named ? &t->named->text : numvar_text(t->index);
        *target = dynstr_copy_bytes(*target, dynstr_text(text), dynstr_len(text));
        var_text_set_literal(target, literal);
        if (error_stops())
            report_error();
    }
    dynstr_free(text);
}

void cmd_var(char *arg)
{
    char *p = skip_spaces(arg);
    // The designation is everything before the first unnested '=', less trailing blanks; an empty
    // one, as in "#var" or "#var =x", lists every variable.
    const char *eq = first_unnested(p, '=');
    const char *designation_end = eq;
    while (designation_end > p && (designation_end[-1] == ' ' || designation_end[-1] == '\t'))
        designation_end--;
    int length = (int)(designation_end - p);
    if (length == 0) {
        list_variables();
        return;
    }
    bool has_value = *eq == '=';
    const char *value = has_value ? skip_spaces(eq + 1) : NULL;
    // "=" at the very end deletes. Blanks after it give a text variable
    // that holds nothing: the form its exported line has, which must make
    // the variable again rather than delete it.
    bool only_blanks = has_value && !*value && eq[1] != 0;
    // Deleting means a value that is present but empty after its leading blanks.
    bool deleting = has_value && !*value;

    char sigil;
    const char *body = p;
    int body_length = length;
    // A bare name prefers an existing text variable, then a number one; a new one is numeric only
    // when the value looks numeric: "hp = 12" gives @hp, "hp = ab" or no value gives $hp.
    if (is_name_start(*p)) {
        if (var_lookup(p, length, VAR_TEXT))
            sigil = '$';
        else if (var_lookup(p, length, VAR_NUMBER))
            sigil = '@';
        else
            sigil = has_value && looks_numeric(value) ? '@' : '$';
    } else if (*p == '@' || *p == '$') {
        sigil = *p;
        body++;
        body_length--;
    } else {
        plain_error(ERR_BAD_VARIABLE_NAME);
        return;
    }

    // Only a text variable is kept by trailing blanks; "@x = " still deletes.
    if (only_blanks && sigil == '$')
        deleting = false;
    Target target;
    if (!resolve_target(sigil, body, body_length, deleting, &target))
        return;
    // No '=' shows the variable; '=' with an empty value deletes it; otherwise the value is
    // assigned.
    if (!has_value)
        show_target(sigil, &target);
    else if (deleting)
        delete_target(sigil, &target);
    else
        assign_target(sigil, &target, value);
}
