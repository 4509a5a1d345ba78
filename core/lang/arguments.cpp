/*
 * Parses the argument forms shared by #var and the text commands, and reads files or program
 * output line by line. read_argument and read_command_argument both go through read_argument_as.
 * It takes an optional '!' or '<' mode mark, then either unescapes a plain text or evaluates a
 * parenthesised expression with an optional ';start;end' line range. The file-scope flag
 * argument_literal records whether the returned text held captured text, and check_source uses it
 * to refuse the file and program modes. read_argument_lines then opens the named source and feeds
 * each line in range to a callback.
 */
#include "core/lang/arguments.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "core/screen/message.h"
#include "core/lang/expr.h"
#include "core/text/literal.h"
#include "core/base/state.h"
#include "core/text/text.h"

// Prints the command prefix when a command is named, then reports the error already held in
// core_error, and returns false so callers can return its result directly.
static bool argument_failed(const char *command)
{
    if (command)
        core_message("#%s: ", command);
    report_error();
    return false;
}

// One numeric bound of a line range, ending at ';' or ')'.
static bool read_bound(const char **p, long *value)
{
    // A text result becomes a number-expected error, and an error result keeps the code
    // eval_number set; only a number counts as success.
    int kind = eval_number(p, value);
    if (kind == EXPR_TEXT)
        core_error = ERR_NUMBER_EXPECTED;
    return kind == EXPR_NUMBER;
}

bool argument_literal;

// A file or a program is only ever named by the player's own text.
static bool check_source(const char *command, int mode)
{
    // The plain mode names no source, so captured text is allowed there; a refusal falls back to
    // the word "error" when no command is given.
    if (mode == ARG_PLAIN || !argument_literal)
        return true;
    literal_names_refused(command ? command : "error", "\001");
    return false;
}

// read_argument; with `regions` a plain text keeps its captured text as
// literal regions (read_command_argument).
static bool read_argument_as(const char *text, DynStr *out, int *mode, const char *command, bool allow_number,
                             long *start, long *end, bool regions)
{
    // Every output is reset first, so on any failure the caller sees plain mode, the range 0..0
    // and argument_literal false.
    const char *p = skip_spaces(text);
    *mode = ARG_PLAIN;
    *start = 0;
    *end = 0;
    argument_literal = false;
    // The mode mark itself is stored as the mode, since ARG_PROGRAM and ARG_FILE are those very
    // characters.
    if (*p == '!' || *p == '<')
        *mode = *p++;
    // Regions are kept only for plain text; the ! and < forms are read as read_argument reads
    // them.
    regions = regions && *mode == ARG_PLAIN;
    if (*p != '(') {
        *out = dynstr_copy_text(*out, p);
        if (error_stops())
            return argument_failed(command);
        // With regions, captured text stays marked and only the escapes outside it are removed.
        // Otherwise every marker is taken out, and literal_unescape tells argument_literal whether
        // any were there.
        if (*out && regions) {
            argument_literal = literal_holds(*out, dynstr_len(*out));
            dynstr_truncate(*out, literal_unescape_outside(*out, dynstr_len(*out)));
        } else if (*out) {
            dynstr_truncate(*out, literal_unescape(*out, dynstr_len(*out), &argument_literal));
        }
        return check_source(command, *mode);
    }
    p++;
    int kind = regions ? eval_command_text(&p, out) : eval_text(&p, out);
    if (kind == EXPR_ERROR)
        return argument_failed(command);
    argument_literal = kind == EXPR_TEXT && expr_literal_result;
    if (kind == EXPR_NUMBER && !allow_number) {
        core_error = ERR_STRING_EXPECTED;
        return argument_failed(command);
    }
    bool has_start = false, has_end = false;
    // Range forms traced: (x;3;5) gives 3..5, (x;3) gives 3..INT_MAX, (x;;5) gives 1..5, (x;;)
    // gives 1..INT_MAX, and (x) or (x;) leave 0..0, which means all lines.
    if (*p == ';') {
        p = skip_spaces(p + 1);
        if (*p == ';') {
            *start = 1;
            has_start = true;
        } else if (*p != ')') {
            if (!read_bound(&p, start))
                return argument_failed(command);
            has_start = true;
        }
        if (*p == ';') {
            p = skip_spaces(p + 1);
            if (*p == ')') {
                *end = INT_MAX;
            } else if (!read_bound(&p, end)) {
                return argument_failed(command);
            }
            has_end = true;
        }
    }
    if (*p != ')') {
        core_error = ERR_MISSING_PAREN;
        return argument_failed(command);
    }
    if (has_end && !has_start)
        *start = 1;
    if (has_start && !has_end)
        *end = INT_MAX;
    return check_source(command, *mode);
}

bool read_argument(const char *text, DynStr *out, int *mode, const char *command, bool allow_number,
                   long *start, long *end)
{
    return read_argument_as(text, out, mode, command, allow_number, start, end, false);
}

bool read_command_argument(const char *text, DynStr *out, int *mode, const char *command, long *start, long *end)
{
    return read_argument_as(text, out, mode, command, false, start, end, true);
}

bool read_argument_lines(const char *source, int mode, long start, long end, const char *command,
                         bool (*fn)(const char *line, int length, void *user), void *user)
{
    // Program mode runs source through the shell with popen, so the stream must be closed with the
    // matching pclose below.
    FILE *f = mode == ARG_PROGRAM ? popen(source, "r") : fopen(source, "r");
    if (!f) {
        core_message("#%s: #error opening \"%s\"\n", command, source);
        core_error = ERR_SYNTAX;
        return false;
    }
    char *line = NULL;
    size_t room = 0;
    ssize_t n;
    long number = 0;
    // getline grows line as needed and returns the byte count, line feed included; lines are
    // numbered from 1. With start 0 every line goes to fn and the end bound is never tested.
    while ((n = getline(&line, &room, f)) >= 0) {
        number++;
        if (start > 0 && number < start)
            continue;
        // A line longer than INT_MAX bytes ends the read, because fn takes an int length.
        if (n > INT_MAX || !fn(line, (int)n, user))
            break;
        if (start > 0 && number >= end)
            break;
    }
    free(line);
    if (mode == ARG_PROGRAM)
        pclose(f);
    else
        fclose(f);
    return true;
}
