// Timers: commands run once after a delay (#in) or at a time of day (#at).
// A fired timer is kept, disabled, and can be armed again by its label.
// Timers fire only inside core_tick, never asynchronously.
#pragma once
#include "core/base/clock.h"

struct Timer {
    char *label;    // unique among active and disabled timers
    char *command;  // one instruction (a brace block for several)
    long long due;  // microseconds since the epoch; when disabled, when it fired or stopped
    Timer *next;
};

// Active timers by ascending due time, disabled ones by descending due time.
Timer *timer_active_list(void);
Timer *timer_disabled_list(void);

// A new timer due in `ms` milliseconds (disabled at once when ms < 0);
// null when memory runs out (reported).
Timer *timer_create(const char *label, const char *command, long ms);
// Re-arms (ms >= 0) or disables (ms < 0) a timer; a non-empty command
// replaces the old one.
void timer_change(Timer *timer, const char *command, long ms);
// Active timers first, then disabled ones.
Timer *timer_find(const char *label);
void timer_delete(Timer *timer);
// Deletes every timer, active and disabled (#reset in, a new definitions file).
void timer_clear(void);
// Milliseconds from now until the timer is due (negative once past).
long timer_remaining_ms(const Timer *timer);

// Firing the due timers, which the tick does: begin with the tick's clock
// reading, used as "now" by everything the timers run; take each due timer
// in due order (it is disabled as it is taken, so its command may arm,
// change or delete it); end, which returns the milliseconds until the next
// one (at least 1), or -1 when none is pending.
void timers_tick_begin(long long now_ms);
Timer *timers_take_due(void);
long timers_tick_end(void);
// The clock the timers read, in microseconds: the tick's reading while the
// due timers fire, else now.
long long timer_now_us(void);
// timer_create and timer_change at a given reading of that clock.
Timer *timer_create_at(const char *label, const char *command, long ms, long long now);
void timer_change_at(Timer *timer, const char *command, long ms, long long now);
// Disables every active timer (#stop).
void timer_stop_all(void);
// The local time of a due time in a strftime format, in a static buffer.
const char *timer_local_time(long long due, const char *format);
// Prints the timer's "#at (..) #in (..) label command" line after `lead`.
void timer_show_line(const char *lead, const Timer *timer, long long now);
