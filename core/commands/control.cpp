// The control commands: conditionals and loops over expressions, and the
// commands that send, print, run, emulate, store or write a text given
// literally, computed by an expression, read from a file or taken from a
// program's output.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/kinds/actions.h"
#include "core/session/login.h"
#include "core/commands/handlers.h"
#include "core/session/conn.h"
#include "core/run/dispatch.h"
#include "core/base/dynstr.h"
#include "core/kinds/edit.h"
#include "core/lang/expr.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/session/show.h"
#include "core/lang/params.h"
#include "core/screen/prompt.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"
#include "core/lang/arguments.h"
#include "core/screen/speech.h"

enum { LOOP_LIMIT = 10000, EXE_LINE_MAX = 4095 };

// Prints "#name: " and the error (the code is set first when given).
static void command_error(const char *name, int code)
{
    if (code)
        core_error = code;
    if (name)
        core_message("#%s: ", name);
    report_error();
}

// ---- conditionals and loops ---------------------------------------------

// The opening of #if, #do, #while and #for: spaces, then the '(' of the
// condition. Returns the '(', or null after the message.
static char *open_condition(const char *name, char *arg)
{
    char *p = skip_spaces(arg);
    if (*p != '(') {
        command_error(name, ERR_MISSING_LEFT_PAREN);
        return NULL;
    }
    return p;
}

// Evaluates the number in parentheses at `open` and returns the body after
// it, one blank dropped; null when the evaluation failed (reported).
// #while calls it again at every turn, with the same `open`.
static char *read_condition(const char *name, char *open, long *value)
{
    const char *q = open + 1;
    if (!eval_parenthesised_number(name, &q, value))
        return NULL;
    char *body = (char *)q;
    if (*body == ' ')
        body++;
    return body;
}

void cmd_if(char *arg)
{
    char *p = open_condition("if", arg);
    if (!p)
        return;
    long value;
    char *then_part = read_condition("if", p, &value);
    if (!then_part)
        return;
    if (value) {
        dispatch_instruction(then_part, 0, 0, 1);
        return;
    }
    const char *after = next_instruction(then_part);
    if (!after) {
        report_error();
        return;
    }
    after = skip_spaces(after);
    if (strncmp(after, "#else ", 6) == 0)
        dispatch_instruction((char *)after + 6, 0, 0, 1);
}

// Pops the loop's parameter frame unless the frame stack itself failed.
static void end_loop(void)
{
    if (core_error != ERR_STACK_OVERFLOW && core_error != ERR_STACK_UNDERFLOW) {
        int saved = core_error;
        core_error = 0;
        pop_parameters();
        if (!core_error)
            core_error = saved;
    }
}

void cmd_while(char *arg)
{
    char *p = open_condition("while", arg);
    if (!p)
        return;
    if (push_parameters() < 0) {
        command_error("while", 0);
        return;
    }
    for (int runs = 0;; runs++) {
        long value;
        char *body = read_condition("while", p, &value);
        if (!body || !value)
            break;
        if (runs >= LOOP_LIMIT) {
            command_error("while", ERR_INFINITE_LOOP);
            break;
        }
        if (*body)
            dispatch_instruction(body, 1, 1, 1);
        if (error_stops())
            break;
    }
    end_loop();
}

void cmd_for(char *arg)
{
    char *p = open_condition("for", arg);
    if (!p)
        return;
    if (push_parameters() < 0) {
        command_error("for", 0);
        return;
    }
    const char *q = skip_spaces(p + 1);
    if (*q != ';' && eval_none(&q) == EXPR_ERROR) {
        command_error("for", 0);
        end_loop();
        return;
    }
    if (*q != ';') {
        command_error("for", ERR_MISSING_SEPARATOR);
        end_loop();
        return;
    }
    const char *check = q + 1;
    for (int runs = 0;; runs++) {
        const char *c = check;
        long value;
        int kind = eval_number(&c, &value);
        if (kind != EXPR_NUMBER) {
            command_error("for", kind == EXPR_TEXT ? ERR_NUMBER_EXPECTED : 0);
            break;
        }
        if (*c != ';') {
            command_error("for", ERR_MISSING_SEPARATOR);
            break;
        }
        if (!value)
            break;
        const char *step = c + 1;
        const char *close = first_unnested(step, ')');
        if (*close != ')') {
            command_error("for", ERR_MISSING_PAREN);
            break;
        }
        if (runs >= LOOP_LIMIT) {
            command_error("for", ERR_INFINITE_LOOP);
            break;
        }
        dispatch_instruction((char *)close + 1, 1, 1, 1);
        if (error_stops())
            break;
        step = skip_spaces(step);
        if (*step != ')' && eval_none(&step) == EXPR_ERROR) {
            command_error("for", 0);
            break;
        }
    }
    end_loop();
}

void cmd_do(char *arg)
{
    char *p = open_condition("do", arg);
    if (!p)
        return;
    long count;
    char *body = read_condition("do", p, &count);
    if (!body)
        return;
    if (count < 0) {
        core_message("#do: bogus repeat count \"%ld\"\n", count);
        return;
    }
    if (count > repeat_room()) {
        core_message("#do: repeat count %ld is too large (at most %ld)\n", count, repeat_room());
        core_error = ERR_OUT_OF_RANGE;
        return;
    }
    if (!*skip_spaces(body))
        return;  // nothing to repeat
    repeat_dispatch(body, count, 1, 0, 1);
}

// ---- text arguments -----------------------------------------------------

// A text argument read with read_argument; `source` is the text itself, a
// file name or a command line depending on `mode`.
struct TextArgument {
    DynStr source;
    int mode;
    long start, end;
};

static bool take_argument(const char *arg, const char *name, bool allow_number, TextArgument *a)
{
    a->source = NULL;
    return read_argument(arg, &a->source, &a->mode, name, allow_number, &a->start, &a->end);
}

// Calls fn for the text (as one line without line feed) or for every line
// of the file or program. Returns false when the source could not be opened.
static bool for_each_line(const char *name, TextArgument *a, bool (*fn)(const char *line, int length, void *user),
                          void *user)
{
    if (a->mode == ARG_PLAIN) {
        fn(dynstr_text(a->source), dynstr_len(a->source), user);
        return true;
    }
    return read_argument_lines(dynstr_text(a->source), a->mode, a->start, a->end, name, fn, user);
}

static int without_line_feed(const char *line, int length)
{
    return length > 0 && line[length - 1] == '\n' ? length - 1 : length;
}

// A NUL-terminated copy of a line, the line feed removed; null when memory
// runs out (reported).
static char *line_copy(const char *line, int length)
{
    int n = without_line_feed(line, length);
    char *copy = (char *)malloc((size_t)n + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        report_error();
        return NULL;
    }
    memcpy(copy, line, (size_t)n);
    copy[n] = 0;
    return copy;
}

// #exe joins lines ending in a backslash with the next one.
struct ExeLines {
    char joined[EXE_LINE_MAX + 1];
    int length;
};

static void exe_flush(ExeLines *e)
{
    e->joined[e->length] = 0;
    e->length = 0;
    run_line(e->joined, 0);
}

static bool exe_line(const char *line, int length, void *user)
{
    ExeLines *e = (ExeLines *)user;
    bool had_line_feed = length > 0 && line[length - 1] == '\n';
    int n = without_line_feed(line, length);
    bool continued = had_line_feed && n > 0 && line[n - 1] == '\\';
    if (continued)
        n--;
    int room = EXE_LINE_MAX - e->length;
    memcpy(e->joined + e->length, line, (size_t)(n < room ? n : room));
    e->length += n < room ? n : room;
    if (continued)
        return true;
    exe_flush(e);
    return !error_stops();
}

void cmd_exe(char *arg)
{
    // captured text in the argument stays data: only the text around it
    // runs as commands
    TextArgument a;
    a.source = NULL;
    if (read_command_argument(arg, &a.source, &a.mode, "exe", &a.start, &a.end)) {
        if (a.mode == ARG_PLAIN) {
            run_line(dynstr_text(a.source), 0);
        } else {
            ExeLines *e = (ExeLines *)calloc(1, sizeof(ExeLines));
            if (!e) {
                command_error(NULL, ERR_NO_MEMORY);
            } else {
                if (for_each_line("exe", &a, exe_line, e) && e->length > 0 && !error_stops())
                    exe_flush(e);
                free(e);
            }
        }
    }
    dynstr_free(a.source);
}

static bool emulate_line(const char *line, int length, void *user)
{
    receive_text(conn_row(current_conn), line, length);
    return !error_stops();
}

void cmd_emulate(char *arg)
{
    TextArgument a;
    if (take_argument(arg, "emulate", false, &a)) {
        if (a.mode == ARG_PLAIN) {
            a.source = dynstr_append_char(a.source, '\n');
            if (error_stops())
                command_error(NULL, 0);
            else
                receive_text(conn_row(current_conn), a.source, dynstr_len(a.source));
        } else {
            for_each_line("emulate", &a, emulate_line, NULL);
        }
    }
    dynstr_free(a.source);
}

static bool send_line(const char *line, int length, void *user)
{
    char *copy = line_copy(line, length);
    if (!copy)
        return false;
    if (opt(OPT_ECHO)) {
        speech_echo_begin();
        static DynStr masked_copy;
        out_printf("[%s]\n", login_masked(copy, &masked_copy));
        speech_echo_end();
    }
    conn_send_line(current_conn, copy);
    free(copy);
    return !error_stops();
}

void cmd_send(char *arg)
{
    TextArgument a;
    if (take_argument(arg, "send", false, &a)) {
        if (a.mode == ARG_PLAIN) {
            if (opt(OPT_ECHO)) {
                speech_echo_begin();
                static DynStr masked_copy;
                out_printf("[%s]\n", login_masked(dynstr_text(a.source), &masked_copy));
                speech_echo_end();
            }
            conn_send_line(current_conn, dynstr_text(a.source));
        } else
            for_each_line("send", &a, send_line, NULL);
    }
    dynstr_free(a.source);
}

static bool print_one_line(const char *line, int length, void *user)
{
    char *copy = line_copy(line, length);
    if (!copy)
        return false;
    mark_disturbed(1);
    print_line(copy, 1);
    free(copy);
    return !error_stops();
}

void cmd_print(char *arg)
{
    if (!*skip_spaces(arg)) {
        // the line the running action matched
        prompt_erase_for_message();
        mark_disturbed(1);
        // the action's line as it came, colours included
        print_line(action_raw_line_current() ? action_raw_line : dynstr_text(*numvar_text(0)), 1);
        return;
    }
    TextArgument a;
    if (take_argument(arg, "print", true, &a)) {
        if (a.mode == ARG_PLAIN) {
            mark_disturbed(1);
            print_line(dynstr_text(a.source), 1);
        } else {
            for_each_line("print", &a, print_one_line, NULL);
        }
    }
    dynstr_free(a.source);
}

// The text|(expr) argument of #rawsend, #rawprint, #put, #add and
// #addstatic: no file or program forms, numbers become their decimal text.
static bool read_text(const char *arg, const char *name, DynStr *text)
{
    const char *p = skip_spaces(arg);
    if (*p == '(') {
        int mode;
        long start, end;
        return read_argument(p, text, &mode, name, true, &start, &end);
    }
    *text = dynstr_copy_text(*text, p);
    if (error_stops()) {
        command_error(name, 0);
        return false;
    }
    bool literal;
    if (*text)
        dynstr_truncate(*text, literal_unescape(*text, dynstr_len(*text), &literal));
    return true;
}

void cmd_rawsend(char *arg)
{
    DynStr text = NULL;
    if (read_text(arg, NULL, &text) && dynstr_len(text) > 0)
        conn_send_raw(current_conn, text, dynstr_len(text));
    dynstr_free(text);
}

void cmd_rawprint(char *arg)
{
    DynStr text = NULL;
    if (read_text(arg, NULL, &text) && dynstr_len(text) > 0) {
        mark_disturbed(1);
        out_bytes(text, dynstr_len(text));
    }
    dynstr_free(text);
}

void cmd_put(char *arg)
{
    // Captured text keeps its bounds in the history: recalled and entered,
    // it is data again, never commands.
    DynStr text = NULL;
    const char *p = skip_spaces(arg);
    bool ok;
    if (*p == '(') {
        ok = read_text(arg, "put", &text);
        if (ok && argument_literal) {
            DynStr region = literal_append(NULL, dynstr_text(text), dynstr_len(text));
            dynstr_free(text);
            text = region;
        }
    } else {
        text = dynstr_copy_text(text, p);
        ok = !error_stops();
        if (!ok)
            command_error("put", 0);
        else if (text)
            dynstr_truncate(text, unescape(text, dynstr_len(text)));
    }
    if (ok && dynstr_len(text) > 0)
        history_add(text);
    dynstr_free(text);
}

// Adds every word longer than 2 bytes to the recent or the static words.
static void add_words(char *arg, bool for_good)
{
    DynStr text = NULL;
    if (read_text(arg, "add", &text)) {
        int set_length;
        const char *set = delim_set(&set_length);
        const char *p = dynstr_text(text);
        const char *end = p + dynstr_len(text);
        while (p < end) {
            int at = set_length > 0 ? bytes_find_in_set(p, (int)(end - p), set, set_length) : -1;
            int n = at < 0 ? (int)(end - p) : at;
            if (n > 2) {
                if (for_good) {
                    char *word = line_copy(p, n);
                    if (!word)
                        break;
                    words_add_static(word);
                    free(word);
                } else {
                    words_add_recent(p, n);
                }
            }
            p += n + 1;
        }
    }
    dynstr_free(text);
}

void cmd_add(char *arg) { add_words(arg, false); }
void cmd_addstatic(char *arg) { add_words(arg, true); }

void cmd_write(char *arg)
{
    const char *p = skip_spaces(arg);
    char mode = 0;
    if (*p == '>' || *p == '!')
        mode = *p++;
    if (*p != '(') {
        command_error("write", ERR_MISSING_LEFT_PAREN);
        return;
    }
    p++;
    DynStr text = NULL, target = NULL;
    int kind = eval_text(&p, &text);
    if (kind == EXPR_ERROR) {
        command_error("write", 0);
    } else if (*p != ';') {
        command_error("write", ERR_SYNTAX);
    } else {
        p++;
        kind = eval_text(&p, &target);
        if (kind == EXPR_TEXT && expr_literal_result) {
            core_message("#write: received text cannot name a file or a program\n");
            core_error = ERR_SYNTAX;
        } else if (kind == EXPR_ERROR) {
            command_error("write", 0);
        } else if (*p != ')') {
            command_error("write", ERR_MISSING_PAREN);
        } else if (kind == EXPR_NUMBER || dynstr_len(target) == 0) {
            command_error("write", ERR_STRING_EXPECTED);
        } else {
            const char *name = dynstr_text(target);
            // a command that exits early must not take the client with it
            void (*old_handler)(int) = mode == '!' ? signal(SIGPIPE, SIG_IGN) : SIG_DFL;
            FILE *f = mode == '!' ? popen(name, "w") : fopen(name, mode == '>' ? "w" : "a");
            if (!f) {
                core_message("#write: #error opening \"%s\"\n", name);
                core_error = ERR_SYNTAX;
            } else {
                fwrite(dynstr_text(text), 1, (size_t)dynstr_len(text), f);
                fputc('\n', f);
                fflush(f);
                if (mode == '!')
                    pclose(f);
                else
                    fclose(f);
            }
            if (mode == '!')
                signal(SIGPIPE, old_handler);
        }
    }
    dynstr_free(text);
    dynstr_free(target);
}
