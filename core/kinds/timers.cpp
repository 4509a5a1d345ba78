#include "core/kinds/timers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "core/commands/handlers.h"
#include "core/run/dispatch.h"
#include "core/base/dynstr.h"
#include "core/lang/expr.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"

static Timer *active;    // ascending due time
static Timer *disabled;  // descending due time

// Inside a tick everything the timers run shares the tick's clock reading.
// Due times are kept in microseconds but the clock is read in whole
// milliseconds, so a delay of n ms shows and waits exactly n ms.
static bool in_tick;
static long long tick_now_us;

long long clock_now_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

static long long now_us(void) { return in_tick ? tick_now_us : clock_now_ms() * 1000; }

Timer *timer_active_list(void) { return active; }
Timer *timer_disabled_list(void) { return disabled; }

static void insert_active(Timer *t)
{
    Timer **link = &active;
    while (*link && (*link)->due < t->due)
        link = &(*link)->next;
    t->next = *link;
    *link = t;
}

static void insert_disabled(Timer *t)
{
    Timer **link = &disabled;
    while (*link && (*link)->due > t->due)
        link = &(*link)->next;
    t->next = *link;
    *link = t;
}

static void unlink_timer(Timer *t)
{
    Timer **lists[] = {&active, &disabled};
    for (Timer **head : lists)
        for (Timer **link = head; *link; link = &(*link)->next)
            if (*link == t) {
                *link = t->next;
                t->next = NULL;
                return;
            }
}

static long remaining_ms(const Timer *t, long long now) { return (long)((t->due - now) / 1000); }

long timer_remaining_ms(const Timer *t) { return remaining_ms(t, now_us()); }

// Local time of a due time in a strftime format.
static const char *local_time(long long due, const char *format)
{
    static char text[32];
    time_t seconds = (time_t)(due / 1000000);
    struct tm tm;
    if (!localtime_r(&seconds, &tm) || !strftime(text, sizeof text, format, &tm))
        text[0] = 0;
    return text;
}

static void show_line(const char *lead, const Timer *t, long long now)
{
    core_message("%s#at (%s) #in (%ld) \"%s\" %s\n", lead, local_time(t->due, "%H:%M:%S"), remaining_ms(t, now),
                 t->label, t->command);
}

static Timer *create_at(const char *label, const char *command, long ms, long long now)
{
    Timer *t = (Timer *)calloc(1, sizeof(Timer));
    char *l = strdup(label);
    char *c = strdup(command);
    if (!t || !l || !c) {
        free(t);
        free(l);
        free(c);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    t->label = l;
    t->command = c;
    t->due = now + (long long)ms * 1000;
    if (ms < 0)
        insert_disabled(t);
    else
        insert_active(t);
    if (opt(OPT_INFO))
        show_line("#new ", t, now);
    return t;
}

Timer *timer_create(const char *label, const char *command, long ms) { return create_at(label, command, ms, now_us()); }

static void change_at(Timer *t, const char *command, long ms, long long now)
{
    if (command && *command) {
        char *c = strdup(command);
        if (!c) {
            core_error = ERR_NO_MEMORY;
            report_system_error("malloc");
            return;
        }
        free(t->command);
        t->command = c;
    }
    unlink_timer(t);
    t->due = now + (long long)ms * 1000;
    if (ms < 0)
        insert_disabled(t);
    else
        insert_active(t);
    if (opt(OPT_INFO))
        show_line("#changed ", t, now);
}

void timer_change(Timer *t, const char *command, long ms) { change_at(t, command, ms, now_us()); }

Timer *timer_find(const char *label)
{
    for (Timer *t = active; t; t = t->next)
        if (!strcmp(t->label, label))
            return t;
    for (Timer *t = disabled; t; t = t->next)
        if (!strcmp(t->label, label))
            return t;
    return NULL;
}

void timer_delete(Timer *t)
{
    unlink_timer(t);
    free(t->label);
    free(t->command);
    free(t);
}

void timer_clear(void)
{
    while (active)
        timer_delete(active);
    while (disabled)
        timer_delete(disabled);
}

long timers_run_due(long long now_ms)
{
    in_tick = true;
    tick_now_us = now_ms * 1000;
    if (active && active->due <= tick_now_us)
        prompt_erase_for_message();
    while (active && active->due <= tick_now_us) {
        Timer *t = active;
        active = t->next;
        insert_disabled(t);
        if (opt(OPT_INFO))
            core_message("#now [%s]\n", t->command);
        if (!*t->command)
            continue;
        // the command may change or delete its own timer while it runs
        char *command = strdup(t->command);
        if (!command) {
            report_system_error("malloc (#in/#at)");
            continue;
        }
        core_error = 0;
        current_conn = default_conn;
        dispatch_instruction(command, 0, 0, 1);
        free(command);
    }
    long next = -1;
    if (active) {
        long long wait = (active->due - tick_now_us + 999) / 1000;
        next = wait < 1 ? 1 : wait > 0x7fffffff ? 0x7fffffff : (long)wait;
    }
    in_tick = false;
    return next;
}

// ---- commands -----------------------------------------------------------

static void list_timers(void)
{
    int count = 0;
    for (Timer *t = active; t; t = t->next)
        count++;
    for (Timer *t = disabled; t; t = t->next)
        count++;
    if (count)
        core_message("#%s delay label%s defined%c\n", "the following", count == 1 ? " is" : "s are", ':');
    else
        core_message("#%s delay label%s defined%c\n", "no", "s are", '.');
    long long now = now_us();
    for (Timer *t = active; t; t = t->next)
        show_line("", t, now);
    for (Timer *t = disabled; t; t = t->next)
        show_line("", t, now);
}

static void command_error(const char *prefix, int code)
{
    core_message("%s", prefix);
    if (code)
        core_error = code;
    report_error();
}

// The label (unescaped, into a heap copy) and the rest after it.
static char *split_label(char *arg, char **rest)
{
    char *p = skip_spaces(arg);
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
        snprintf(middle, sizeof middle, " (%s) ", local_time(t->due, "%H%M%S"));
    else
        snprintf(middle, sizeof middle, " (%ld) ", timer_remaining_ms(t));
    line = dynstr_append_text(line, middle);
    line = dynstr_append_text(line, t->command);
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
    time_t seconds = (time_t)(now / 1000000);
    long elapsed_ms = (long)(now % 1000000) / 1000;
    struct tm tm;
    localtime_r(&seconds, &tm);
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    tm.tm_isdst = -1;
    time_t target = mktime(&tm);
    if (target <= seconds) {
        localtime_r(&seconds, &tm);
        tm.tm_mday += 1;
        tm.tm_hour = hh;
        tm.tm_min = mm;
        tm.tm_sec = ss;
        tm.tm_isdst = -1;
        target = mktime(&tm);
    }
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
        for (const char *d = digits; *d >= '0' && *d <= '9'; d++)
            v = wrap32((long long)v * 10 + (*d - '0'));
        long hh = v / 10000, mm = (v / 100) % 100, ss = v % 100;
        if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) {
            core_message("#at: #error: invalid time \"%s\"\n", digits);
            core_error = ERR_OUT_OF_RANGE;
        } else if (*p != ')') {
            command_error("#at: ", ERR_MISSING_PAREN);
        } else {
            const char *command = skip_spaces(p + 1);
            long long now = now_us();
            long delay = delay_until((int)hh, (int)mm, (int)ss, now);
            Timer *t = timer_find(label);
            if (t)
                change_at(t, command, delay, now);
            else if (!*command)
                core_message("#cannot create delay label without a command.\n");
            else
                create_at(label, command, delay, now);
        }
    }
    dynstr_free(text);
    free(label);
}

void cmd_stop(char *arg)
{
    long long now = now_us();
    while (active) {
        Timer *t = active;
        active = t->next;
        t->due = now;
        insert_disabled(t);
    }
    if (opt(OPT_INFO))
        core_message("#all delayed labels are now disabled.\n");
}
