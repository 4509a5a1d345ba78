/*
 * Keeps timers in two linked lists, armed ones sorted by rising due time and disabled ones by
 * falling due time, with due times in microseconds. A tick runs as timers_tick_begin, then
 * timers_take_due until it returns null, then timers_tick_end, and every clock reading in between
 * gives the tick's time. A fired timer moves to the disabled list rather than being freed, so it
 * can still be found and armed again through timer_change. timers_tick_end returns the wait in
 * milliseconds until the next armed timer.
 */
#include "core/kinds/timers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/screen/message.h"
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

// Outside a tick the millisecond clock is read afresh and scaled to microseconds.
static long long now_us(void) { return in_tick ? tick_now_us : clock_now_ms() * 1000; }
long long timer_now_us(void) { return now_us(); }

Timer *timer_active_list(void) { return active; }
Timer *timer_disabled_list(void) { return disabled; }

static void insert_active(Timer *t)
{
    Timer **link = &active;
    // The strict comparison puts a new timer after others with the same due time, so those fire in
    // the order they were armed.
    while (*link && (*link)->due < t->due)
        link = &(*link)->next;
    t->next = *link;
    *link = t;
}

static void insert_disabled(Timer *t)
{
    Timer **link = &disabled;
    // The strict comparison puts a timer before others with the same due time.
    while (*link && (*link)->due > t->due)
        link = &(*link)->next;
    t->next = *link;
    *link = t;
}

static void unlink_timer(Timer *t)
{
    // A timer found in neither list is left as it is.
    Timer **lists[] = {&active, &disabled};
    for (Timer **head : lists)
        for (Timer **link = head; *link; link = &(*link)->next)
            if (*link == t) {
                *link = t->next;
                t->next = NULL;
                return;
            }
}

// The division truncates toward zero: 1500 us left shows as 1 ms, and an overdue or disabled timer
// gives a negative count.
static long remaining_ms(const Timer *t, long long now) { return (long)((t->due - now) / 1000); }

long timer_remaining_ms(const Timer *t) { return remaining_ms(t, now_us()); }

// Local time of a due time in a strftime format.
const char *timer_local_time(long long due, const char *format)
{
    // Shared by every call: the text stays valid only until the next call.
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

// Makes a timer (out of both lists) due in `ms` milliseconds from `now`,
// or disabled when ms < 0, and tells so under #option info.
static void arm_timer(Timer *t, long ms, long long now, const char *lead)
{
    // A disabled timer gets a due time in the past: ms -1 puts it 1000 us before now.
    t->due = now + (long long)ms * 1000;
    if (ms < 0)
        insert_disabled(t);
    else
        insert_active(t);
    if (opt(OPT_INFO))
        timer_show_line(lead, t, now);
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
    arm_timer(t, ms, now, "#new ");
    return t;
}

Timer *timer_create(const char *label, const char *command, long ms) { return timer_create_at(label, command, ms, now_us()); }

void timer_change_at(Timer *t, const char *command, long ms, long long now)
{
    // A null or empty command keeps the old one.
    if (command && *command) {
        char *c = strdup(command);
        // On failure the timer stays armed as it was.
        if (!c) {
            core_error = ERR_NO_MEMORY;
            report_system_error("malloc");
            return;
        }
        free(t->command);
        t->command = c;
    }
    // Unlinking first lets the timer move between the lists.
    unlink_timer(t);
    arm_timer(t, ms, now, "#changed ");
}

void timer_change(Timer *t, const char *command, long ms) { timer_change_at(t, command, ms, now_us()); }

Timer *timer_find(const char *label)
{
    // Armed timers are searched before disabled ones.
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

void timers_tick_begin(long long now_ms)
{
    in_tick = true;
    tick_now_us = now_ms * 1000;
    // The prompt is erased once, before the first due timer can print.
    if (active && active->due <= tick_now_us)
        prompt_erase_for_message();
}

Timer *timers_take_due(void)
{
    if (!active || active->due > tick_now_us)
        return NULL;
    Timer *t = active;
    active = t->next;
    // The fired timer stays in the disabled list, so the command it runs can find it or arm it
    // again.
    insert_disabled(t);
    return t;
}

long timers_tick_end(void)
{
    // -1 means no timer is armed.
    long next = -1;
    if (active) {
        // Rounding up keeps the wait from ending before the due time: 1500 us left gives 2 ms. An
        // overdue timer is clamped to 1 ms and a distant one to the int range.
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
        // Every stopped timer takes the current time as its due time.
        t->due = now;
        insert_disabled(t);
    }
}
