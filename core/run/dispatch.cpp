#include "core/run/dispatch.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/kinds/alias.h"
#include "core/lang/command_names.h"
#include "core/session/conn.h"
#include "core/base/dynstr.h"
#include "core/lang/expr.h"
#include "core/text/literal.h"
#include "core/session/login.h"
#include "core/lang/nesting.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/screen/prompt.h"
#include "core/kinds/speedwalk.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/base/trace.h"
#include "core/lang/variables.h"
#include "core/screen/speech.h"

enum { WORD_SIZE = 1024 };


// Two preallocated buffers spare most instructions a heap allocation.
static DynStr scratch[2];
static bool scratch_free[2];

void dispatch_init(void)
{
    for (int i = 0; i < 2; i++) {
        if (!scratch[i]) {
            scratch[i] = dynstr_new(99);
            if (!scratch[i])
                fatal_system_error("malloc");
        }
        scratch_free[i] = true;
    }
}

static DynStr take_scratch(int *which)
{
    for (int i = 0; i < 2; i++)
        if (scratch_free[i] && scratch[i]) {
            scratch_free[i] = false;
            *which = i;
            dynstr_clear(scratch[i]);
            return scratch[i];
        }
    *which = -1;
    return NULL;
}

static void give_back(DynStr s, int which)
{
    if (which >= 0) {
        scratch[which] = s;
        scratch_free[which] = true;
    } else {
        dynstr_free(s);
    }
}

void core_message(const char *format, ...)
{
    // a prompt shown on the last line gives way; core_tick draws it again
    prompt_erase_for_message();
    mark_disturbed(1);
    va_list args;
    va_start(args, format);
    out_vprintf(format, args);
    va_end(args);
}

static bool is_word_char(char c) { return isalnum((unsigned char)c) || c == '_'; }
static bool is_name_start(char c) { return isalpha((unsigned char)c) || c == '_'; }

// ---- nesting marks ------------------------------------------------------

static void mark_range(char *text, int from, int to, unsigned char *m, int depth);

// Gives every character inside parentheses (and the parentheses) the
// protected bit, within [from, to).
static void protect_parens(const char *text, int from, int to, unsigned char *m)
{
    int parens = 0;
    bool quoted = false;
    for (int i = from; i < to; i++) {
        char c = text[i];
        if (c == LIT_OPEN) {
            int j = literal_skip_in(text, i, to);
            if (parens > 0)
                for (int k = i; k < j; k++)
                    m[k] |= MARK_PROTECTED;
            i = j - 1;
            continue;
        }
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
    char saved = text[to];
    text[to] = 0;
    const char *hit = first_unnested(text + from, c);
    text[to] = saved;
    return (int)(hit - text);
}

static bool is_definition_command(const char *name)
{
    return !strcmp(name, "alias") || !strcmp(name, "action") || !strcmp(name, "act") ||
           !strcmp(name, "prompt") || !strcmp(name, "sub") || !strcmp(name, "gmcp") || !strcmp(name, "msdp") ||
           !strcmp(name, "gauge");
}

// Walks the blocks in braces found at level 0 of [from, to).
static void walk_blocks(char *text, int from, int to, unsigned char *m, int depth)
{
    int parens = 0;
    bool quoted = false;
    for (int i = from; i < to; i++) {
        char c = text[i];
        if (c == LIT_OPEN) {
            i = literal_skip_in(text, i, to) - 1;
            continue;
        }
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
            int close = unnested_in(text, i + 1, to, '}');
            mark_range(text, i + 1, close, m, depth);
            i = close;
        }
    }
}

static void mark_instruction(char *text, int p, int end, unsigned char *m, int depth)
{
    if (text[p] == '{') {
        int close = unnested_in(text, p + 1, end, '}');
        mark_range(text, p + 1, close, m, depth);
        return;
    }
    if (text[p] != '#' || text[p + 1] == '#')
        return;
    int q = p + 1;
    while (q < end && (text[q] == ' ' || text[q] == '\t'))
        q++;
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
    CommandEntry *cmd = n > 0 ? command_lookup(word) : NULL;
    const char *name = cmd ? cmd->name : "";
    int eq = is_definition_command(name) ? unnested_in(text, w, end, '=') : end;
    bool defines = (is_definition_command(name) && eq < end) || !strcmp(name, "gag");
    if (defines) {
        for (int i = p; i < end; i++)
            if ((m[i] & MARK_DEPTH) < depth + 1)
                m[i] = (unsigned char)((m[i] & MARK_PROTECTED) | (depth + 1));
        if (eq < end)
            mark_range(text, eq + 1, end, m, depth + 1);
        return;
    }
    protect_parens(text, w, end, m);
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
static bool mark_too_deep;

static void mark_range(char *text, int from, int to, unsigned char *m, int depth)
{
    if (mark_too_deep)
        return;
    if (mark_nesting >= NESTING_MAX || nesting_stack_low()) {
        mark_too_deep = true;
        return;
    }
    mark_nesting++;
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
        int before = core_error;
        const char *next = next_instruction(text + p);
        core_error = before;
        int end;
        if (!next) {
            end = to;
        } else {
            end = (int)(next - text);
            if (end > p && text[end - 1] == ';' && end <= to)
                end--;
        }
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
    unsigned char *m = (unsigned char *)calloc((size_t)length + 1, 1);
    if (!m) {
        core_error = ERR_NO_MEMORY;
        return NULL;
    }
    mark_too_deep = false;
    mark_range(text, 0, length, m, 0);
    if (mark_too_deep) {
        free(m);
        nesting_fail();
        return NULL;
    }
    return m;
}

// ---- substitution -------------------------------------------------------

static DynStr append_number(DynStr out, long value)
{
    char digits[32];
    int n = snprintf(digits, sizeof digits, "%ld", value);
    return dynstr_append_bytes(out, digits, n);
}

// Copies a run of backslashes together with the character after it, which
// is never substituted; returns where copying stopped.
static const char *copy_escape_run(DynStr *out, const char *p, const char *end)
{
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
    const char *q = p + literal_skip_in(p, 0, (int)(end - p));
    *out = dynstr_append_bytes(*out, p, (int)(q - p));
    return q;
}

// Appends a variable's text, as a literal region when it holds captured text.
static DynStr append_text_of(DynStr out, DynStr *storage)
{
    if (var_text_is_literal(storage))
        return literal_append(out, dynstr_text(*storage), dynstr_len(*storage));
    return dynstr_append(out, *storage);
}

// Step 5: $0..$9 and @0..@9 of the running frame.
static DynStr substitute_parameters(DynStr out, const char *text, int length, const unsigned char *m)
{
    const char *p = text;
    const char *end = text + length;
    ParamFrame *frame = param_frame();
    while (p < end && !error_stops()) {
        if (*p == LIT_OPEN) {
            p = copy_literal(&out, p, end);
            continue;
        }
        if (*p == '\\') {
            p = copy_escape_run(&out, p, end);
            continue;
        }
        if (*p == '$' || *p == '@') {
            bool caret = p[1] == '^';
            const char *d = p + 1 + (caret ? 1 : 0);
            if (d < end && isdigit((unsigned char)*d)) {
                long value = 0;
                const char *q = d;
                while (q < end && isdigit((unsigned char)*q)) {
                    if (value < 1000)
                        value = value * 10 + (*q - '0');
                    q++;
                }
                if (value <= 9 && (caret || (m[p - text] & MARK_DEPTH) == 0)) {
                    if (*p == '$')
                        out = append_text_of(out, &frame->text[value]);
                    else
                        out = append_number(out, frame->number[value]);
                    p = q;
                    continue;
                }
            }
        }
        out = dynstr_append_bytes(out, p, 1);
        p++;
    }
    return out;
}

DynStr substitute_brace_forms(DynStr out, const char *text, int length, const unsigned char *m)
{
    const char *p = text;
    const char *end = text + length;
    while (p < end && !error_stops()) {
        if (*p == LIT_OPEN) {
            p = copy_literal(&out, p, end);
            continue;
        }
        if (*p == '\\') {
            p = copy_escape_run(&out, p, end);
            continue;
        }
        if ((*p == '$' || *p == '@' || *p == '#') && p + 1 < end && p[1] == '{' &&
            (!m || (m[p - text] & MARK_DEPTH) == 0)) {
            if (*p == '#') {
                const char *close = first_unnested(p + 2, '}');
                if (close >= end || *close != '}') {
                    out_text("#{}: ");
                    core_error = ERR_MISSING_PAREN;
                    return out;
                }
                out = expr_append_value(out, p + 2, (int)(close - (p + 2)));
                p = close + 1;
                continue;
            }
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
                if (q < end && *q == '}' && value >= NUMVAR_MIN && value <= NUMVAR_MAX) {
                    if (*p == '$')
                        out = append_text_of(out, numvar_text((int)value));
                    else
                        out = append_number(out, *numvar_number((int)value));
                    p = q + 1;
                    continue;
                }
            } else if (q == num && q < end && is_name_start(*q)) {
                const char *name = q;
                while (q < end && is_word_char(*q))
                    q++;
                if (q < end && *q == '}') {
                    int n = (int)(q - name);
                    if (*p == '$') {
                        DynStr *t = var_find_text(name, n);
                        if (t) {
                            out = append_text_of(out, t);
                            p = q + 1;
                            continue;
                        }
                    } else {
                        long *v = var_find_number(name, n);
                        if (v) {
                            out = append_number(out, *v);
                            p = q + 1;
                            continue;
                        }
                    }
                }
            }
        }
        out = dynstr_append_bytes(out, p, 1);
        p++;
    }
    return out;
}

// Named variables: $name, @name, $^name, $^{name}.
static DynStr substitute_named(DynStr out, const char *text, int length, const unsigned char *m)
{
    const char *p = text;
    const char *end = text + length;
    while (p < end && !error_stops()) {
        if (*p == LIT_OPEN) {
            p = copy_literal(&out, p, end);
            continue;
        }
        if (*p == '\\') {
            p = copy_escape_run(&out, p, end);
            continue;
        }
        if ((*p == '$' || *p == '@') && (p == text || !is_word_char(p[-1]))) {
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
            if (q < end && is_name_start(*q) && (caret || (m[p - text] & (MARK_DEPTH | MARK_PROTECTED)) == 0)) {
                const char *name = q;
                while (q < end && is_word_char(*q))
                    q++;
                int n = (int)(q - name);
                const char *after = (braced && q < end && *q == '}') ? q + 1 : q;
                if (*p == '$') {
                    DynStr *t = var_find_text(name, n);
                    if (t && dynstr_len(*t) > 0) {
                        out = append_text_of(out, t);
                        p = after;
                        continue;
                    }
                }
                long *v = var_find_number(name, n);
                if (v) {
                    out = append_number(out, *v);
                    p = after;
                    continue;
                }
                if (*p == '$' && var_find_text(name, n)) {
                    p = after;  // an empty text variable inserts nothing
                    continue;
                }
            }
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
        bool outer = (m[read] & MARK_DEPTH) == 0;
        int run_end = read;
        while (run_end < length && ((m[run_end] & MARK_DEPTH) == 0) == outer)
            run_end++;
        int n = run_end - read;
        if (outer) {
            char saved = text[run_end];
            memmove(text + write, text + read, (size_t)n);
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

// Applies one substitution pass to s, computing marks first.
typedef DynStr (*SubstPass)(DynStr out, const char *text, int length, const unsigned char *m);

static DynStr run_pass(DynStr s, SubstPass pass)
{
    int length = dynstr_len(s);
    unsigned char *m = nesting_marks(s, length);
    if (!m)
        return s;
    DynStr out = dynstr_new(length + 99);
    if (!out) {
        free(m);
        return s;
    }
    out = pass(out, s, length, m);
    free(m);
    if (error_stops()) {
        dynstr_free(out);
        return s;
    }
    s = dynstr_copy(s, out);
    dynstr_free(out);
    return s;
}

// ---- execution ----------------------------------------------------------

static void execute(char *p, int silent, bool unescaped);

static int dispatch_depth;

int dispatch_nesting(void) { return dispatch_depth; }

// A block nested deeper than the levels left fails before any of it runs
// or is copied: each level would keep its own copy of the rest.
static bool too_deep(const char *text, int length)
{
    if (dispatch_depth + nesting_brace_depth(text, length) < NESTING_MAX)
        return false;
    nesting_fail();
    report_error();
    return true;
}

static void run_block(const char *inner, int length, int silent, int substitute, int late)
{
    if (too_deep(inner, length))
        return;
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        report_error();
        return;
    }
    memcpy(copy, inner, (size_t)length);
    copy[length] = 0;
    char *p = copy;
    while (p && *p && !error_stops())
        p = dispatch_instruction(p, silent, substitute, late);
    free(copy);
}

static void run_alias(const char *body, const char *rest)
{
    if (push_parameters() < 0) {
        report_error();
        return;
    }
    ParamFrame *frame = param_frame();
    frame->text[0] = dynstr_copy_text(frame->text[0], rest);
    // Captured text among the arguments is cut into words like the rest
    // (words are data), and each word that holds some stays literal.
    int n = (int)strlen(rest);
    bool *inside = NULL;
    if (memchr(rest, LIT_OPEN, (size_t)n)) {
        inside = (bool *)calloc((size_t)n + 1, 1);
        if (!inside || !frame->text[0]) {
            free(inside);
            core_error = ERR_NO_MEMORY;
            report_error();
            pop_parameters();
            return;
        }
        n = literal_strip(frame->text[0], n, inside);
        dynstr_truncate(frame->text[0], n);
        frame->literal[0] = true;
        rest = frame->text[0];
    }
    int set_length;
    const char *set = delim_set(&set_length);
    const char *p = rest;
    const char *end = rest + n;
    for (int i = 1; i < PARAM_COUNT; i++) {
        while (p < end && memchr(set, *p, (size_t)set_length))
            p++;
        const char *w = p;
        bool literal = false;
        while (p < end && !memchr(set, *p, (size_t)set_length)) {
            literal = literal || (inside && inside[p - rest]);
            p++;
        }
        frame->text[i] = dynstr_copy_bytes(frame->text[i], w, (int)(p - w));
        frame->literal[i] = literal;
    }
    free(inside);
    char *copy = text_dup(body);
    if (copy) {
        dispatch_instruction(copy, 0, 1, 1);
        free(copy);
    } else {
        report_error();
    }
    if (core_error != ERR_STACK_OVERFLOW && core_error != ERR_STACK_UNDERFLOW)
        pop_parameters();
}

// The product of the counts of the repeats running now.
static long repeat_product = 1;

long repeat_room(void) { return REPEAT_MAX / repeat_product; }

void repeat_dispatch(char *body, long count, int silent, int substitute, int late)
{
    if (count <= 0)
        return;
    long saved = repeat_product;
    repeat_product *= count;
    for (long i = 0; i < count && !error_stops(); i++)
        dispatch_instruction(body, silent, substitute, late);
    repeat_product = saved;
}

// `word` is the count as typed, digits first.
static void run_repeat(const char *word, char *rest)
{
    long count = 0;
    for (const char *d = word; isdigit((unsigned char)*d); d++)
        count = count > REPEAT_MAX ? count : count * 10 + (*d - '0');
    if (count > repeat_room()) {
        core_message("#repeat count %.*s is too large (at most %ld)\n", (int)strspn(word, "0123456789"), word,
                     repeat_room());
        core_error = ERR_OUT_OF_RANGE;
        return;
    }
    repeat_dispatch(rest, count, 1, 0, 1);
}

static void run_hash(char *p, int silent)
{
    char *q = skip_spaces(p + 1);
    if (trace_hook && *q != LIT_OPEN)  // a test's record of the commands run
        trace_hook(TRACE_COMMAND, q, *q == '(' || *q == '!' ? 1 : (int)strcspn(q, " {"));
    if (*q == '(') {
        CommandEntry *e = command_find_exact("");
        if (e && e->handler)
            e->handler(q);
        else
            core_message("#unknown wendle command \"%s\"\n", "(");
        return;
    }
    if (*q == '!') {  // #!command: no space needed before the shell command
        CommandEntry *e = command_find_exact("!");
        if (e && e->handler) {
            e->handler(q + 1);
            return;
        }
    }
    char word[WORD_SIZE];
    char *rest = (char *)split_first_word(word, WORD_SIZE, q);
    if (word[0] == LIT_OPEN) {
        // captured text never names a command
        literal_strip(word, (int)strlen(word));
        core_message("#unknown wendle command \"%s\"\n", word);
        return;
    }
    const char *significant = word + strspn(word, "0");
    if (isdigit((unsigned char)word[0]) && isdigit((unsigned char)*significant)) {
        run_repeat(word, rest);  // a count that is not 0
        return;
    }
    if (!word[0])
        return;
    CommandEntry *e = command_lookup(word);
    if (!e) {
        core_message("#unknown wendle command \"%s\"\n", word);
        return;
    }
    e->handler(rest);
}

static void send_text(char *p, int silent, bool unescaped)
{
    int which;
    DynStr buf = take_scratch(&which);
    buf = dynstr_copy_text(buf, p);
    if (error_stops()) {
        report_error();
        give_back(buf, which);
        return;
    }
    bool literal;
    if (!unescaped && buf)
        dynstr_truncate(buf, literal_unescape(buf, dynstr_len(buf), &literal));
    else
        literal_strip_dynstr(buf);
    if (!silent && opt(OPT_ECHO)) {
        speech_echo_begin();
        static DynStr masked_copy;
        out_printf("[%s]\n", login_masked(dynstr_text(buf), &masked_copy));
        speech_echo_end();
    }
    conn_send_line(current_conn, dynstr_text(buf));
    give_back(buf, which);
}

static void execute_from_brace(char *p, int silent, bool unescaped)
{
    if (*p == LIT_OPEN) {
        // an instruction that begins with captured text is sent as it is
        send_text(p, silent, unescaped);
        return;
    }
    if (*p == '{') {
        const char *close = first_unnested(p + 1, '}');
        if (*close != '}') {
            core_error = ERR_MISSING_PAREN;
            report_error();
            return;
        }
        run_block(p + 1, (int)(close - (p + 1)), silent, 0, 0);
        return;
    }
    char word[WORD_SIZE];
    const char *rest = split_first_word(word, WORD_SIZE, p);
    const char *body = alias_lookup_body(word);
    if (body) {
        run_alias(body, rest);
        return;
    }
    if (*p == '#') {
        run_hash(p, silent);
        return;
    }
    if (!*skip_spaces(rest) && word[0] && map_walk(word, silent, 0))
        return;
    send_text(p, silent, unescaped);
}

static void execute(char *text, int silent, bool unescaped)
{
    char *p = skip_spaces(text);
    if (!*p) {
        if (!silent && opt(OPT_ECHO)) {
            speech_echo_begin();
            out_printf("[%s]\n", "");
            speech_echo_end();
        }
        conn_send_line(current_conn, "");
        return;
    }
    if (p[0] == '#' && p[1] == '#') {
        char name[WORD_SIZE];
        char *rest = skip_spaces((char *)split_first_word(name, WORD_SIZE, p + 2));
        int handle = conn_find(name);
        if (handle < 0) {
            core_message("#no connection named \"%s\"\n", name);
            core_error = ERR_OUT_OF_RANGE;
            return;
        }
        if (!*rest) {
            conn_set_default(handle);
            current_conn = handle;
            return;
        }
        int saved = current_conn;
        current_conn = handle;
        execute_from_brace(rest, silent, unescaped);
        current_conn = saved;
        return;
    }
    execute_from_brace(p, silent, unescaped);
}

static char *dispatch_one(char *line, int silent, int substitute, int late);

char *dispatch_instruction(char *line, int silent, int substitute, int late)
{
    if (core_error)
        return NULL;
    if (dispatch_depth >= NESTING_MAX || nesting_stack_low()) {
        nesting_fail();
        report_error();
        return NULL;
    }
    dispatch_depth++;
    char *next = dispatch_one(line, silent, substitute, late);
    dispatch_depth--;
    return next;
}

static char *dispatch_one(char *line, int silent, int substitute, int late)
{
    char *start = skip_spaces(line);
    char *next = (char *)next_instruction(line);
    if (!next) {
        report_error();
        return NULL;
    }
    if (next == start)
        return next;
    char *semicolon = NULL;
    if (next[-1] == ';' && (next - 1 == line || next[-2] != '\\') && (*next || semicolon_at_top_level(start, next - 1))) {
        semicolon = next - 1;
        *semicolon = 0;
    }

    if ((substitute || late) && *start == '{') {
        const char *close = first_unnested(start + 1, '}');
        if (*close == '}') {
            run_block(start + 1, (int)(close - (start + 1)), silent, substitute, late);
            if (semicolon)
                *semicolon = ';';
            return error_stops() ? NULL : next;
        }
    }

    int which = -1;
    DynStr buf = NULL;
    char *exec = start;
    bool unescaped = false;
    if (substitute || late) {
        bool sigils = strpbrk(start, "$@") != NULL;
        bool brace_forms = late && (strstr(start, "${") || strstr(start, "@{") || strstr(start, "#{"));
        bool backslashes = strchr(start, '\\') != NULL;
        unescaped = true;
        if (sigils || brace_forms || backslashes) {
            buf = take_scratch(&which);
            buf = dynstr_copy_text(buf, start);
            if (substitute && sigils && !error_stops())
                buf = run_pass(buf, substitute_parameters);
            if (late && brace_forms && !error_stops())
                buf = run_pass(buf, substitute_brace_forms);
            if (late && !error_stops() && strpbrk(dynstr_text(buf), "$@"))
                buf = run_pass(buf, substitute_named);
            if (!error_stops() && buf && strchr(buf, '\\')) {
                unsigned char *m = nesting_marks(buf, dynstr_len(buf));
                if (m) {
                    dynstr_truncate(buf, unescape_depth0(buf, dynstr_len(buf), m));
                    free(m);
                }
            }
            if (error_stops()) {
                report_error();
                give_back(buf, which);
                if (semicolon)
                    *semicolon = ';';
                return NULL;
            }
            exec = buf ? buf : (char *)"";
        }
    }

    if (opt(OPT_DEBUG))
        core_message("#parsing: %s\n", exec);
    execute(exec, silent, unescaped);

    if (semicolon)
        *semicolon = ';';
    give_back(buf, which);
    return error_stops() ? NULL : next;
}

int run_line(const char *text, int silent)
{
    if (too_deep(text, (int)strlen(text)))
        return core_error;
    char *copy = text_dup(text);
    if (!copy) {
        report_error();
        return core_error;
    }
    char *p = copy;
    while (p && *p && !error_stops())
        p = dispatch_instruction(p, silent, 0, 0);
    free(copy);
    return core_error;
}
