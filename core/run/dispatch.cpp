/*
 * Runs text one instruction at a time. dispatch_instruction cuts off the first instruction,
 * substitutes parameters, brace forms and named variables into a scratch copy, and passes it to
 * execute. execute routes it to a connection switch (##name), a braced block, an alias, a #
 * command, a map walk or the connection as plain text. Blocks and alias bodies are copied and
 * dispatched again, so dispatch_depth counts the nesting, and too_deep and the stack check stop
 * runaway recursion. repeat_product limits how many times nested repeats run in total.
 */
#include "core/run/dispatch.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/kinds/alias.h"
#include "core/lang/command_names.h"
#include "core/session/conn.h"
#include "core/base/dynstr.h"
#include "core/text/literal.h"
#include "core/session/login.h"
#include "core/lang/nesting.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/screen/prompt.h"
#include "core/run/speedwalk.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/base/trace.h"
#include "core/screen/speech.h"
#include "core/lang/substitute.h"

enum { WORD_SIZE = 1024 };


// Two preallocated buffers spare most instructions a heap allocation.
static DynStr scratch[2];
// Zero-initialised to false, so until dispatch_init runs no scratch buffer is lent out and every
// caller gets a null buffer instead.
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

// Lends the first free scratch buffer and records its slot in which, or sets which to -1 and
// returns null when both are lent out.
static DynStr take_scratch(int *which)
{
    for (int i = 0; i < 2; i++)
        if (scratch_free[i] && scratch[i]) {
            scratch_free[i] = false;
            *which = i;
            // A lent buffer may still hold the text of its last use.
            dynstr_clear(scratch[i]);
            return scratch[i];
        }
    *which = -1;
    return NULL;
}

// DynStr calls may reallocate and return a new pointer, so the buffer passed back replaces the one
// stored in its slot; a buffer with which -1 never came from a slot and is freed.
static void give_back(DynStr s, int which)
{
    if (which >= 0) {
        scratch[which] = s;
        scratch_free[which] = true;
    } else {
        dynstr_free(s);
    }
}

// ---- execution ----------------------------------------------------------

static void execute(char *p, int silent, bool unescaped);

// Counts the dispatch_instruction calls running now, one per level of blocks, aliases and repeats.
static int dispatch_depth;

int dispatch_nesting(void) { return dispatch_depth; }

// A block nested deeper than the levels left fails before any of it runs
// or is copied: each level would keep its own copy of the rest.
static bool too_deep(const char *text, int length)
{
    // The braces still to be opened inside the text count as future levels. So a block that would
    // pass NESTING_MAX fails here, before it is copied once per level.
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
    // dispatch_one writes into the text it runs (it nulls semicolons), and inner is a slice of
    // someone else's line, so the block runs from its own terminated copy.
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        report_error();
        return;
    }
    memcpy(copy, inner, (size_t)length);
    copy[length] = 0;
    char *p = copy;
    // Each call runs one instruction and returns the start of the next; the loop ends at the end
    // of the copy, on null, or when an error stops.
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
    // text[0] holds the whole argument text, and the words are taken from it below.
    frame->text[0] = dynstr_copy_text(frame->text[0], rest);
    // Captured text among the arguments is cut into words like the rest
    // (words are data), and each word that holds some stays literal.
    int n = (int)strlen(rest);
    bool *inside = NULL;
    if (memchr(rest, LIT_OPEN, (size_t)n)) {
        // inside[i] marks the bytes that were inside captured text; literal_strip fills it and
        // returns the length once the markers are gone.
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
    // Fills text[1] up to the last slot below PARAM_COUNT. When the words run out, the remaining
    // slots get empty text, so no earlier call's arguments stay in them. For example, "a  b" gives
    // a, b, then empty words.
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
        // The body is run with both substitution flags, so its $n and @n read the frame filled
        // above.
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

// With an outer #10 running, repeat_product is 10 and an inner repeat may run at most 10000/10 =
// 1000 times.
long repeat_room(void) { return REPEAT_MAX / repeat_product; }

void repeat_dispatch(char *body, long count, int silent, int substitute, int late)
{
    if (count <= 0)
        return;
    // The old product is restored afterwards, so a finished repeat no longer narrows the room of
    // later ones.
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
        // Only the digits of word are printed, not any text that follows them.
        core_message("#repeat count %.*s is too large (at most %ld)\n", (int)strspn(word, "0123456789"), word,
                     repeat_room());
        core_error = ERR_OUT_OF_RANGE;
        return;
    }
    // The repeated text runs silently, with $n and @n left as they are and the late forms replaced
    // on each pass.
    repeat_dispatch(rest, count, 1, 0, 1);
}

static void run_hash(char *p, int silent)
{
    char *q = skip_spaces(p + 1);
    // The traced name is one byte for ( and !, otherwise the text up to the first space or brace.
    if (trace_hook && *q != LIT_OPEN)  // a test's record of the commands run
        trace_hook(TRACE_COMMAND, q, *q == '(' || *q == '!' ? 1 : (int)strcspn(q, " {"));
    if (*q == '(') {
        // "#(" goes to the command registered under the empty name, which gets the text from the
        // parenthesis on.
        CommandEntry *e = command_find_exact("");
        if (e && e->handler)
            e->handler(q);
        else
            core_message("#unknown wendle command \"%s\"\n", "(");
        return;
    }
    // When no "!" command exists, the text falls through and is split into words like any other
    // command.
    if (*q == '!') {  // #!command: no space needed before the shell command
        CommandEntry *e = command_find_exact("!");
        if (e && e->handler) {
            e->handler(q + 1);
            return;
        }
    }
    char word[WORD_SIZE];
    char *rest = (char *)split_first_word(word, WORD_SIZE, q);
    // A first word that starts with captured text is reported as unknown and never looked up, even
    // if it spells a command name.
    if (word[0] == LIT_OPEN) {
        // captured text never names a command
        literal_strip(word, (int)strlen(word));
        core_message("#unknown wendle command \"%s\"\n", word);
        return;
    }
    // Leading zeros are skipped. "#05 north" repeats north 5 times, while "#0" and "#00" have no
    // non-zero digit and are looked up as command names.
    const char *significant = word + strspn(word, "0");
    if (isdigit((unsigned char)word[0]) && isdigit((unsigned char)*significant)) {
        run_repeat(word, rest);  // a count that is not 0
        return;
    }
    // A lone "#" does nothing.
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
    // Text that substitution has not already unescaped is unescaped here, and the buffer is cut to
    // the returned length; otherwise only the literal markers are stripped.
    if (!unescaped && buf)
        dynstr_truncate(buf, literal_unescape(buf, dynstr_len(buf), &literal));
    else
        literal_strip_dynstr(buf);
    if (!silent && opt(OPT_ECHO)) {
        speech_echo_begin();
        // Kept across calls so login_masked can reuse the buffer it fills.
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
    // A braced block run this way gets no substitution; dispatch_one handles substituting blocks
    // before execute is reached.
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
    // Aliases are looked up before # commands and map walks, so an alias named like a command wins
    // over it.
    const char *body = alias_lookup_body(word);
    if (body) {
        run_alias(body, rest);
        return;
    }
    if (*p == '#') {
        run_hash(p, silent);
        return;
    }
    // A map walk is tried only when the word stands alone; if map_walk declines, the word is sent
    // as text.
    if (!*skip_spaces(rest) && word[0] && map_walk(word, silent, 0))
        return;
    send_text(p, silent, unescaped);
}

static void execute(char *text, int silent, bool unescaped)
{
    char *p = skip_spaces(text);
    // An empty instruction still sends an empty line to the connection.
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
        // The word after "##" names the connection. With nothing after it, that connection becomes
        // the default. With text after it, the text runs on that connection alone and the previous
        // one is restored.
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
    // A pending error stops the rest of the line before anything runs.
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
    // next_instruction returns the start of the following instruction; a null return is reported
    // as an error, and when it equals start the instruction is empty.
    char *next = (char *)next_instruction(line);
    if (!next) {
        report_error();
        return NULL;
    }
    if (next == start)
        return next;
    char *semicolon = NULL;
    // A trailing semicolon is cut temporarily unless a backslash escapes it. When it is the last
    // byte of the line, it is cut only if it sits outside any nesting. It is put back on every
    // path below, so the caller's line comes back unchanged.
    if (next[-1] == ';' && (next - 1 == line || next[-2] != '\\') && (*next || semicolon_at_top_level(start, next - 1))) {
        semicolon = next - 1;
        *semicolon = 0;
    }

    // A block is run instruction by instruction with the same flags, so each inner instruction is
    // substituted when it runs, not the block as a whole.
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
        // Text with no sigils, brace forms or backslashes is run in place without a copy, but
        // still counts as unescaped.
        bool sigils = strpbrk(start, "$@") != NULL;
        bool brace_forms = late && (strstr(start, "${") || strstr(start, "@{") || strstr(start, "#{"));
        bool backslashes = strchr(start, '\\') != NULL;
        unescaped = true;
        if (sigils || brace_forms || backslashes) {
            buf = take_scratch(&which);
            buf = dynstr_copy_text(buf, start);
            // The passes run in this order: parameters, brace forms, then named variables. The
            // test for $ and @ is made again on the result, since earlier passes may bring them
            // in. The outer level of backslashes is removed last.
            if (substitute && sigils && !error_stops())
                buf = substitute_pass(buf, SUBST_PARAMETERS);
            if (late && brace_forms && !error_stops())
                buf = substitute_pass(buf, SUBST_BRACES);
            if (late && !error_stops() && strpbrk(dynstr_text(buf), "$@"))
                buf = substitute_pass(buf, SUBST_NAMED);
            if (!error_stops() && buf && strchr(buf, '\\'))
                buf = substitute_unescape_outer(buf);
            if (error_stops()) {
                report_error();
                give_back(buf, which);
                if (semicolon)
                    *semicolon = ';';
                return NULL;
            }
            // A buffer lost to a failed allocation runs as an empty instruction.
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
    // The nesting of the whole line is checked before it is copied; the copy is then run with no
    // substitution.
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
