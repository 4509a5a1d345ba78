#include "core/kinds/timers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "core/run/dispatch.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/base/state.h"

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
long long timer_now_us(void) { return now_us(); }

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
const char *timer_local_time(long long due, const char *format)
{
    static char text[32];
    time_t seconds = (time_t)(due / 1000000);
    struct tm tm;
    if (!localtime_r(&seconds, &tm) || !strftime(text, sizeof text, format, &tm))
        text[0] = 0;
    return text;
}

void timer_show_line(const char *lead, const Timer *t, long long now)
{
    core_message("%s#at (%s) #in (%ld) \"%s\" %s\n", lead, timer_local_time(t->due, "%H:%M:%S"), remaining_ms(t, now),
                 t->label, t->command);
}

Timer *timer_create_at(const char *label, const char *command, long ms, long long now)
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
        timer_show_line("#new ", t, now);
    return t;
}

Timer *timer_create(const char *label, const char *command, long ms) { return timer_create_at(label, command, ms, now_us()); }

void timer_change_at(Timer *t, const char *command, long ms, long long now)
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
        timer_show_line("#changed ", t, now);
}

void timer_change(Timer *t, const char *command, long ms) { timer_change_at(t, command, ms, now_us()); }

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

void timer_stop_all(void)
{
    long long now = now_us();
    while (active) {
        Timer *t = active;
        active = t->next;
        t->due = now;
        insert_disabled(t);
    }
}
