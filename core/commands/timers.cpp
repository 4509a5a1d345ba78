// #in, #at and #stop.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/commands/handlers.h"
#include "core/kinds/timers.h"
#include "core/run/dispatch.h"
#include "core/base/dynstr.h"
#include "core/lang/expr.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"

static void list_timers(void)
{
    // Both lists are counted first so the heading can pick its wording: one timer gives "#the
    // following delay label is defined:", none gives "#no delay labels are defined.".
    int count = 0;
    for (Timer *t = timer_active_list(); t; t = t->next)
        count++;
    for (Timer *t = timer_disabled_list(); t; t = t->next)
        count++;
    if (count)
        core_message("#%s delay label%s defined%c\n", "the following", count == 1 ? " is" : "s are", ':');
    else
        core_message("#%s delay label%s defined%c\n", "no", "s are", '.');
    // One time is read for every line, so all remaining delays are measured from the same instant.
    long long now = timer_now_us();
    for (Timer *t = timer_active_list(); t; t = t->next)
        timer_show_line("", t, now);
    for (Timer *t = timer_disabled_list(); t; t = t->next)
        timer_show_line("", t, now);
}

static void command_error(const char *prefix, int code)
{
    core_message("%s", prefix);
    // A code of 0 leaves core_error as an earlier step set it, such as a failed evaluation, and
    // only reports it.
    if (code)
        core_error = code;
    report_error();
}

// The label (unescaped, into a heap copy) and the rest after it.
static char *split_label(char *arg, char **rest)
{
    char *p = skip_spaces(arg);
    // The label ends at the first space outside nesting; only the heap copy is unescaped, and
    // *rest still points into the caller's text.
    char *end = (char *)first_unnested(p, ' ');
    int n = (int)(end - p);
    char *label = (char *)malloc((size_t)n + 1);
    if (!label) {
        core_error = ERR_NO_MEMORY;
        report_error();
        return NULL;
    }
    memcpy(label, p, (size_t)n);
    label[n] = 0;
    unescape(label, n);
    *rest = skip_spaces(end);
    return label;
}

// "#in label (ms) command" or "#at label (hhmmss) command" for editing.
static void show_for_edit(bool at, const char *label)
{
    Timer *t = timer_find(label);
    if (!t) {
        core_message("#unknown delay label, cannot show: \"%s\"\n", label);
        return;
    }
    DynStr line = dynstr_copy_text(NULL, at ? "#at " : "#in ");
    line = dynstr_append_text(line, t->label);
    char middle[48];
    if (at)
        snprintf(middle, sizeof middle, " (%s) ", timer_local_time(t->due, "%H%M%S"));
    else
        snprintf(middle, sizeof middle, " (%ld) ", timer_remaining_ms(t));
    line = dynstr_append_text(line, middle);
    line = dynstr_append_text(line, t->command);
    // When an error stops processing, it is reported and the edit line is not offered as the next
    // input.
    if (error_stops())
        report_error();
    else
        set_next_input(dynstr_text(line), dynstr_len(line));
    dynstr_free(line);
}

// The start #in and #at share: listing, the label, the showing form and the
// "(" that must follow. Returns the label (to be freed) with *rest at the
// "(", or null when the command has been dealt with. (#at reports a missing
// "(" with the "#in: " prefix too.)
static char *timer_command_start(char *arg, bool at, char **rest)
{
    // No arguments lists the timers; a label alone offers it for editing; otherwise "(" must come
    // next.
    if (!*skip_spaces(arg)) {
        list_timers();
        return NULL;
    }
    char *label = split_label(arg, rest);
    if (!label)
        return NULL;
    if (!**rest) {
        show_for_edit(at, label);
        free(label);
        return NULL;
    }
    if (**rest != '(') {
        command_error("#in: ", ERR_MISSING_LEFT_PAREN);
        free(label);
        return NULL;
    }
    return label;
}

void cmd_in(char *arg)
{
    char *rest;
    char *label = timer_command_start(arg, false, &rest);
    if (!label)
        return;
    const char *p = rest + 1;
    long ms = 0;
    if (eval_parenthesised_number("in", &p, &ms)) {
        const char *command = skip_spaces(p);
        Timer *t = timer_find(label);
        // Existing label with a nonzero delay is changed; existing with 0 is deleted, so "#in x
        // (0)" removes x; an unknown label with 0 is refused; a new one needs a command.
        if (t && ms != 0) {
            timer_change(t, command, ms);
        } else if (t) {
            if (opt(OPT_INFO))
                core_message("#deleting delay label: %s %s\n", t->label, t->command);
            timer_delete(t);
        } else if (ms == 0) {
            core_message("#unknown delay label, cannot delete: \"%s\"\n", label);
        } else if (!*command) {
            core_message("#cannot create delay label without a command.\n");
        } else {
            timer_create(label, command, ms);
        }
    }
    free(label);
}

// Milliseconds from now to the next hh:mm:ss local time (tomorrow when
// that second has already come today).
static long delay_until(int hh, int mm, int ss, long long now)
{
    // now is in microseconds: now = 1000000123456 gives seconds 1000000 and elapsed_ms 123.
    time_t seconds = (time_t)(now / 1000000);
    long elapsed_ms = (long)(now % 1000000) / 1000;
    struct tm tm;
    localtime_r(&seconds, &tm);
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // -1 lets mktime decide whether daylight saving applies to the target time.
    tm.tm_isdst = -1;
    time_t target = mktime(&tm);
    // A target not later than the current second moves to the next day; mktime normalises a
    // tm_mday past the month's end.
    if (target <= seconds) {
        localtime_r(&seconds, &tm);
        tm.tm_mday += 1;
        tm.tm_hour = hh;
        tm.tm_min = mm;
        tm.tm_sec = ss;
        tm.tm_isdst = -1;
        target = mktime(&tm);
    }
    // Subtracting the milliseconds already gone in this second makes the delay count from now: a
    // target 10 s ahead with 123 ms elapsed gives 9877.
    return (long)(target - seconds) * 1000 - elapsed_ms;
}

void cmd_at(char *arg)
{
    char *rest;
    char *label = timer_command_start(arg, true, &rest);
    if (!label)
        return;
    const char *p = rest + 1;
    DynStr text = NULL;
    int kind = eval_text(&p, &text);
    const char *digits = dynstr_text(text);
    if (kind == EXPR_ERROR) {
        command_error("#at: ", 0);
    } else if (!(*digits >= '0' && *digits <= '9')) {
        command_error("#at: ", ERR_NUMBER_EXPECTED);
    } else {
        long v = 0;
        // Digits are read up to the first non-digit and wrapped to 32 bits; "93005" gives 9, 30, 5
        // and "1234" gives 0, 12, 34.
        for (const char *d = digits; *d >= '0' && *d <= '9'; d++)
            v = wrap32((long long)v * 10 + (*d - '0'));
        long hh = v / 10000, mm = (v / 100) % 100, ss = v % 100;
        // A wrapped negative value or an hour above 23 fails here, as does "236000" for its
        // minute.
        if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) {
            core_message("#at: #error: invalid time \"%s\"\n", digits);
            core_error = ERR_OUT_OF_RANGE;
        } else if (*p != ')') {
            command_error("#at: ", ERR_MISSING_PAREN);
        } else {
            const char *command = skip_spaces(p + 1);
            long long now = timer_now_us();
            long delay = delay_until((int)hh, (int)mm, (int)ss, now);
            // An existing label is changed even with an empty command; only creating one needs a
            // command.
            Timer *t = timer_find(label);
            if (t)
                timer_change_at(t, command, delay, now);
            else if (!*command)
                core_message("#cannot create delay label without a command.\n");
            else
                timer_create_at(label, command, delay, now);
        }
    }
    dynstr_free(text);
    free(label);
}

void cmd_stop(char *arg)
{
    // The argument is not read; every timer is stopped.
    timer_stop_all();
    if (opt(OPT_INFO))
        core_message("#all delayed labels are now disabled.\n");
}
