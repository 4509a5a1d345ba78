/*
 * Computes one mark byte per character of instruction text, then uses those marks either to expand
 * parameter, brace and named-variable forms or to strip one level of escaping. mark_range splits a
 * text into instructions with next_instruction. mark_instruction raises the depth of definition
 * bodies and protects parenthesized parts, and walk_blocks and mark_range recurse into braced
 * blocks; mark_nesting and mark_too_deep are shared across that recursion as its depth guard.
 * substitute_forms walks the text once, copying literal regions and escape runs whole and trying
 * the parameter, brace and named forms in that order at every other character. substitute_pass and
 * substitute_unescape_outer compute fresh marks before each use.
 */
#include "core/lang/substitute.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/lang/command_names.h"
#include "core/lang/expr.h"
#include "core/text/literal.h"
#include "core/lang/nesting.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"

// Longest command word mark_instruction looks up; a longer word is cut to 1023 bytes before the
// lookup.
enum { WORD_SIZE = 1024 };

static bool is_word_char(char c) { return isalnum((unsigned char)c) || c == '_'; }
static bool is_name_start(char c) { return isalpha((unsigned char)c) || c == '_'; }

// ---- nesting marks ------------------------------------------------------

static void mark_range(char *text, int from, int to, unsigned char *m, int depth);

// Gives every character inside parentheses (and the parentheses) the
// protected bit, within [from, to).
static void protect_parens(const char *text, int from, int to, unsigned char *m)
{
    // Quotes count only inside parentheses: a '"' met at paren level 0 leaves quoted false, so
    // quotes outside an expression never hide a '('.
    int parens = 0;
    bool quoted = false;
    for (int i = from; i < to; i++) {
        char c = text[i];
        // A literal region is skipped whole; it gets the protected bit only when it lies inside
        // parentheses.
        if (c == LIT_OPEN) {
            int j = literal_skip_in(text, i, to);
            if (parens > 0)
                for (int k = i; k < j; k++)
                    m[k] |= MARK_PROTECTED;
            i = j - 1;
            continue;
        }
        // The marks cover the backslashes and the character after them (index j), and setting i to
        // j lets the loop's increment step past that character, so an escaped '(' or ')' never
        // changes the level.
        if (c == '\\') {
            int j = i;
            while (j < to && text[j] == '\\')
                j++;
            if (parens > 0)
                for (int k = i; k <= j && k < to; k++)
                    m[k] |= MARK_PROTECTED;
            i = j;  // the character after the run is ordinary
            continue;
        }
        if (quoted) {
            if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = parens > 0;
        } else if (c == '(') {
            // '(' is counted before marking and ')' is uncounted after it, so both parentheses are
            // protected; in a(b)c the marks fall on '(', 'b' and ')'.
            parens++;
        }
        if (parens > 0)
            m[i] |= MARK_PROTECTED;
        if (!quoted && c == ')' && parens > 0)
            parens--;
    }
}

// Position of the first `c` at level 0 in [from, to), or to.
static int unnested_in(char *text, int from, int to, char c)
{
    // first_unnested reads a NUL-terminated string, so the byte at to is replaced by 0 for the
    // call and put back; the text must be writable and have a byte at index to.
    char saved = text[to];
    text[to] = 0;
    const char *hit = first_unnested(text + from, c);
    text[to] = saved;
    return (int)(hit - text);
}

// Commands whose text after an unnested '=' is a body, which mark_instruction marks one definition
// depth deeper.
static bool is_definition_command(const char *name)
{
    return !strcmp(name, "alias") || !strcmp(name, "action") || !strcmp(name, "act") ||
           !strcmp(name, "prompt") || !strcmp(name, "sub") || !strcmp(name, "gmcp") || !strcmp(name, "msdp") ||
           !strcmp(name, "gauge");
}

// Walks the blocks in braces found at level 0 of [from, to).
static void walk_blocks(char *text, int from, int to, unsigned char *m, int depth)
{
    // parens may go below zero on a stray ')'; a '{' still opens a block while it is zero or less.
    int parens = 0;
    bool quoted = false;
    for (int i = from; i < to; i++) {
        char c = text[i];
        if (c == LIT_OPEN) {
            i = literal_skip_in(text, i, to) - 1;
            continue;
        }
        // As in protect_parens, the character after a backslash run is stepped over unread.
        if (c == '\\') {
            while (i < to && text[i] == '\\')
                i++;
            continue;
        }
        if (quoted) {
            if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(')
            parens++;
        else if (c == ')')
            parens--;
        else if (c == '{' && parens <= 0) {
            // The block body is marked at the same depth as its surroundings, and scanning resumes
            // after its closing brace.
            int close = unnested_in(text, i + 1, to, '}');
            mark_range(text, i + 1, close, m, depth);
            i = close;
        }
    }
}

static void mark_instruction(char *text, int p, int end, unsigned char *m, int depth)
{
    // An instruction that is a braced block is marked as a nested range at the same depth.
    if (text[p] == '{') {
        int close = unnested_in(text, p + 1, end, '}');
        mark_range(text, p + 1, close, m, depth);
        return;
    }
    // Plain text and an instruction starting with "##" get no marks here.
    if (text[p] != '#' || text[p + 1] == '#')
        return;
    int q = p + 1;
    while (q < end && (text[q] == ' ' || text[q] == '\t'))
        q++;
    // The #( ... ) form is an expression: its parentheses and their contents are protected.
    if (q < end && text[q] == '(') {
        protect_parens(text, q, end, m);
        return;
    }
    int w = q;
    while (w < end && !strchr(" ;{}(", text[w]) && text[w])
        w++;
    char word[WORD_SIZE];
    int n = w - q < WORD_SIZE - 1 ? w - q : WORD_SIZE - 1;
    memcpy(word, text + q, (size_t)n);
    word[n] = 0;
    // An empty word or an unknown command gives the name "", which matches no special case below
    // and falls through to protect_parens and walk_blocks.
    CommandEntry *cmd = n > 0 ? command_lookup(word) : NULL;
    const char *name = cmd ? cmd->name : "";
    int eq = is_definition_command(name) ? unnested_in(text, w, end, '=') : end;
    // A definition command counts only with an unnested '='; gag always counts, and since eq stays
    // at end its whole instruction is raised and nothing is recursed into.
    bool defines = (is_definition_command(name) && eq < end) || !strcmp(name, "gag");
    if (defines) {
        // Raising never lowers a depth already set and keeps the protected bit; in #alias foo={say
        // $1} at depth 0 every character becomes depth 1, so $1 is left for when the alias runs.
        for (int i = p; i < end; i++)
            if ((m[i] & MARK_DEPTH) < depth + 1)
                m[i] = (unsigned char)((m[i] & MARK_PROTECTED) | (depth + 1));
        // The body after '=' is marked again as instructions at depth + 1, so a definition inside
        // it reaches depth + 2.
        if (eq < end)
            mark_range(text, eq + 1, end, m, depth + 1);
        return;
    }
    protect_parens(text, w, end, m);
    // The target word of #var is protected, so a $name there is not expanded unless it is written
    // with a caret.
    if (!strcmp(name, "var")) {
        int v = w;
        while (v < end && (text[v] == ' ' || text[v] == '\t'))
            v++;
        while (v < end && text[v] != ' ' && text[v] != '=')
            m[v++] |= MARK_PROTECTED;
    }
    walk_blocks(text, w, end, m, depth);
}

// How deep mark_range has descended, and whether it had to stop.
static int mark_nesting;
// Shared by every level of one walk: once set, each pending mark_range returns at once;
// nesting_marks and nesting_marks_read clear it before they start.
static bool mark_too_deep;

static void mark_range(char *text, int from, int to, unsigned char *m, int depth)
{
    if (mark_too_deep)
        return;
    // Both early returns come before mark_nesting is raised, so the counter stays balanced across
    // the recursion.
    if (mark_nesting >= NESTING_MAX || nesting_stack_low()) {
        mark_too_deep = true;
        return;
    }
    mark_nesting++;
    // Depth is capped at 62 so that depth + 1, as mark_instruction writes it, still fits the six
    // MARK_DEPTH bits (at most 63).
    if (depth > MARK_DEPTH - 1)
        depth = MARK_DEPTH - 1;
    char saved = text[to];
    text[to] = 0;
    int p = from;
    while (p < to) {
        while (p < to && (text[p] == ' ' || text[p] == '\t'))
            p++;
        if (p >= to)
            break;
        // next_instruction may set core_error; marking only reads the text, so any error it leaves
        // is undone.
        int before = core_error;
        const char *next = next_instruction(text + p);
        core_error = before;
        int end;
        if (!next) {
            end = to;
        } else {
            end = (int)(next - text);
            // end is moved back onto the separating ';' so the instruction excludes it, and p =
            // end + 1 steps over it.
            if (end > p && text[end - 1] == ';' && end <= to)
                end--;
        }
        // An empty instruction still advances p by one, so the loop always makes progress.
        if (end <= p) {
            p++;
            continue;
        }
        mark_instruction(text, p, end, m, depth);
        p = end + 1;
    }
    text[to] = saved;
    mark_nesting--;
}

// One mark byte per character of the text (caller frees).
unsigned char *nesting_marks(char *text, int length)
{
    // Zeroed, so every character starts at depth 0 and unprotected.
    unsigned char *m = (unsigned char *)calloc((size_t)length + 1, 1);
    if (!m) {
        core_error = ERR_NO_MEMORY;
        return NULL;
    }
    mark_too_deep = false;
    mark_range(text, 0, length, m, 0);
    // A walk cut short leaves the unwalked rest at depth 0; those marks are discarded and
    // nesting_fail is called instead.
    if (mark_too_deep) {
        free(m);
        nesting_fail();
        return NULL;
    }
    return m;
}

// The walk stops a text nested too deep without failing it: the text is
// only read (its copy keeps mark_range's bytes off the caller's).
unsigned char *nesting_marks_read(const char *text, int length)
{
    unsigned char *m = (unsigned char *)calloc((size_t)length + 1, 1);
    char *copy = (char *)malloc((size_t)length + 1);
    if (!m || !copy) {
        free(m);
        free(copy);
        return NULL;
    }
    memcpy(copy, text, (size_t)length);
    copy[length] = 0;
    mark_too_deep = false;
    mark_range(copy, 0, length, m, 0);
    // Cleared again so a stopped walk leaves no state for the next caller; the partial marks are
    // returned as they are.
    mark_too_deep = false;
    free(copy);
    return m;
}

// ---- substitution -------------------------------------------------------

static DynStr append_number(DynStr out, long value)
{
    char digits[32];
    // 32 bytes hold any long in decimal with its sign.
    int n = snprintf(digits, sizeof digits, "%ld", value);
    return dynstr_append_bytes(out, digits, n);
}

// Copies a run of backslashes together with the character after it, which
// is never substituted; returns where copying stopped.
static const char *copy_escape_run(DynStr *out, const char *p, const char *end)
{
    // A run at the very end of the text copies only its backslashes.
    const char *run = p;
    while (p < end && *p == '\\')
        p++;
    if (p < end)
        p++;
    *out = dynstr_append_bytes(*out, run, (int)(p - run));
    return p;
}

// Copies a literal region unchanged; returns where it ends.
static const char *copy_literal(DynStr *out, const char *p, const char *end)
{
    // Offsets are given relative to p, with end - p as the limit.
    const char *q = p + literal_skip_in(p, 0, (int)(end - p));
    *out = dynstr_append_bytes(*out, p, (int)(q - p));
    return q;
}

// Appends a variable's text, as a literal region when it holds captured text.
static DynStr append_text_of(DynStr out, DynStr *storage)
{
    // Captured text is wrapped as a region so later walks step over it whole instead of finding
    // forms in it.
    if (var_text_is_literal(storage))
        return literal_append(out, dynstr_text(*storage), dynstr_len(*storage));
    return dynstr_append(out, *storage);
}

// Each form below looks at the text at p; when a form stands there it
// appends what replaces it and returns where the text goes on, else null.

const char *substitute_parameter_at(const char *p, const char *end, int *index, bool *caret)
{
    if (*p != '$' && *p != '@')
        return NULL;
    *caret = p[1] == '^';
    // With the caret the digits start one character later: $^3 reads from '3'.
    const char *d = p + 1 + (*caret ? 1 : 0);
    if (d >= end || !isdigit((unsigned char)*d))
        return NULL;
    long value = 0;
    const char *q = d;
    // The value stops growing once it reaches 1000, so a long digit run cannot overflow; $12 gives
    // 12 and is rejected, while $007 gives 7.
    while (q < end && isdigit((unsigned char)*q)) {
        if (value < 1000)
            value = value * 10 + (*q - '0');
        q++;
    }
    // Only 0..9 are parameters; a larger number leaves the text as it stands.
    if (value > 9)
        return NULL;
    *index = (int)value;
    return q;
}

// $0..$9 and @0..@9 of the running frame.
static const char *parameter_form(DynStr *out, const char *p, const char *end, unsigned char mark)
{
    int value;
    bool caret;
    const char *q = substitute_parameter_at(p, end, &value, &caret);
    // Without a caret a parameter expands only at definition depth 0; the protected bit is not
    // checked here, so $1 inside parentheses is still replaced.
    if (!q || (!caret && (mark & MARK_DEPTH) != 0))
        return NULL;
    ParamFrame *frame = param_frame();
    // $ appends the frame's text (as a region when captured), @ its number in decimal.
    if (*p == '$')
        *out = append_text_of(*out, &frame->text[value]);
    else
        *out = append_number(*out, frame->number[value]);
    return q;
}

// ${n}, @{n}, ${name}, @{name} and #{expr}.
static const char *brace_form(DynStr *out, const char *p, const char *end, unsigned char mark)
{
    if ((*p != '$' && *p != '@' && *p != '#') || p + 1 >= end || p[1] != '{' || (mark & MARK_DEPTH) != 0)
        return NULL;
    if (*p == '#') {
        // The closing '}' is searched for from just past the '{' and must lie before end; without
        // it the message is printed, error 10 is set and returning end consumes the rest of the
        // text.
        const char *close = first_unnested(p + 2, '}');
        if (close >= end || *close != '}') {
            out_text("#{}: ");
            core_error = ERR_MISSING_PAREN;
            return end;
        }
        *out = expr_append_value(*out, p + 2, (int)(close - (p + 2)));
        return close + 1;
    }
    // Blanks may surround a number, as in ${ -3 }; a '-' followed by no digit matches nothing,
    // because q then differs from num.
    const char *q = p + 2;
    while (q < end && *q == ' ')
        q++;
    const char *num = q;
    if (q < end && *q == '-')
        q++;
    if (q < end && isdigit((unsigned char)*q)) {
        long value = 0;
        while (q < end && isdigit((unsigned char)*q)) {
            if (value < 1000)
                value = value * 10 + (*q - '0');
            q++;
        }
        if (*num == '-')
            value = -value;
        while (q < end && *q == ' ')
            q++;
        // Only -50..9 count: ${-3} reads global variable -3, ${4} parameter 4 of the running
        // frame, and ${12} matches nothing.
        if (q < end && *q == '}' && value >= NUMVAR_MIN && value <= NUMVAR_MAX) {
            if (*p == '$')
                *out = append_text_of(*out, numvar_text((int)value));
            else
                *out = append_number(*out, *numvar_number((int)value));
            return q + 1;
        }
    } else if (q == num && q < end && is_name_start(*q)) {
        const char *name = q;
        while (q < end && is_word_char(*q))
            q++;
        // A name without its closing '}', or one naming no variable of the kind, matches nothing,
        // and the '$' or '@' is copied as plain text.
        if (q < end && *q == '}') {
            int n = (int)(q - name);
            if (*p == '$') {
                DynStr *t = var_find_text(name, n);
                if (t) {
                    *out = append_text_of(*out, t);
                    return q + 1;
                }
            } else {
                long *v = var_find_number(name, n);
                if (v) {
                    *out = append_number(*out, *v);
                    return q + 1;
                }
            }
        }
    }
    return NULL;
}

// Named variables: $name, @name, $^name, $^{name}.
static const char *named_form(DynStr *out, const char *p, const char *text, const char *end, unsigned char mark)
{
    // A '$' or '@' right after a letter, digit or '_' belongs to a word and never starts a form.
    if ((*p != '$' && *p != '@') || (p != text && is_word_char(p[-1])))
        return NULL;
    const char *q = p + 1;
    bool caret = false, braced = false;
    if (q < end && *q == '^') {
        caret = true;
        q++;
        if (q < end && *q == '{') {
            braced = true;
            q++;
        }
    }
    // Without a caret the character must be at depth 0 and unprotected; with one, the marks are
    // ignored.
    if (q >= end || !is_name_start(*q) || (!caret && (mark & (MARK_DEPTH | MARK_PROTECTED)) != 0))
        return NULL;
    const char *name = q;
    while (q < end && is_word_char(*q))
        q++;
    int n = (int)(q - name);
    // The closing '}' is consumed only in the braced form; without it the name still ends at the
    // first non-word character.
    const char *after = (braced && q < end && *q == '}') ? q + 1 : q;
    // For '$' a non-empty text variable wins; otherwise a number variable of the same name is
    // inserted in decimal, so $x with an empty or missing text x still expands when @x exists.
    if (*p == '$') {
        DynStr *t = var_find_text(name, n);
        if (t && dynstr_len(*t) > 0) {
            *out = append_text_of(*out, t);
            return after;
        }
    }
    long *v = var_find_number(name, n);
    if (v) {
        *out = append_number(*out, *v);
        return after;
    }
    if (*p == '$' && var_find_text(name, n))
        return after;  // an empty text variable inserts nothing
    return NULL;
}

DynStr substitute_forms(DynStr out, const char *text, int length, const unsigned char *m, int forms)
{
    const char *p = text;
    const char *end = text + length;
    // error_stops ends the walk early; substitute_pass then drops the partial output.
    while (p < end && !error_stops()) {
        // Literal regions and escape runs are copied whole, whatever the forms or marks say.
        if (*p == LIT_OPEN) {
            p = copy_literal(&out, p, end);
            continue;
        }
        if (*p == '\\') {
            p = copy_escape_run(&out, p, end);
            continue;
        }
        // With no marks, every character counts as depth 0 and unprotected.
        unsigned char mark = m ? m[p - text] : 0;
        const char *next = NULL;
        // The first form that matches consumes its text; a character that no form claims is copied
        // alone.
        if (forms & SUBST_PARAMETERS)
            next = parameter_form(&out, p, end, mark);
        if (!next && (forms & SUBST_BRACES))
            next = brace_form(&out, p, end, mark);
        if (!next && (forms & SUBST_NAMED))
            next = named_form(&out, p, text, end, mark);
        if (next) {
            p = next;
            continue;
        }
        out = dynstr_append_bytes(out, p, 1);
        p++;
    }
    return out;
}

// Removes one level of escaping from the parts at definition depth 0.
static int unescape_depth0(char *text, int length, const unsigned char *m)
{
    int read = 0, write = 0;
    while (read < length) {
        // The text is cut into maximal runs that are either all depth 0 or all deeper and
        // compacted leftwards; the marks stay indexed by the original positions through read.
        bool outer = (m[read] & MARK_DEPTH) == 0;
        int run_end = read;
        while (run_end < length && ((m[run_end] & MARK_DEPTH) == 0) == outer)
            run_end++;
        int n = run_end - read;
        if (outer) {
            char saved = text[run_end];
            memmove(text + write, text + read, (size_t)n);
            // unescape_command needs a terminated run; the byte written may be text[run_end]
            // itself while nothing has been removed yet, so that byte is saved and restored.
            text[write + n] = 0;
            n = unescape_command(text + write, n);
            if (run_end < length)
                text[run_end] = saved;
        } else {
            memmove(text + write, text + read, (size_t)n);
        }
        write += n;
        read = run_end;
    }
    text[write] = 0;
    return write;
}

DynStr substitute_unescape_outer(DynStr s)
{
    // When no marks can be made, s comes back unescaped with the error nesting_marks set.
    unsigned char *m = nesting_marks(s, dynstr_len(s));
    if (m) {
        dynstr_truncate(s, unescape_depth0(s, dynstr_len(s), m));
        free(m);
    }
    return s;
}

DynStr substitute_pass(DynStr s, int forms)
{
    int length = dynstr_len(s);
    unsigned char *m = nesting_marks(s, length);
    // Without marks (text too deep, or no memory) s is returned untouched.
    if (!m)
        return s;
    // The output starts 99 bytes larger than the input, leaving room for expansions.
    DynStr out = dynstr_new(length + 99);
    if (!out) {
        free(m);
        return s;
    }
    out = substitute_forms(out, s, length, m, forms);
    free(m);
    if (error_stops()) {
        dynstr_free(out);
        return s;
    }
    s = dynstr_copy(s, out);
    dynstr_free(out);
    return s;
}
