// The wall clock the core reads, when the core started and the special
// variable `timer` counted from it.
#pragma once

// Milliseconds since the epoch.
long long clock_now_ms(void);

// When the core started (milliseconds since the epoch; #cpu, the timer variable).
extern long long core_start_ms;
// The processor time used when the core started (#cpu), in seconds.
extern double core_start_cpu;

// Processor seconds the process has used.
double clock_cpu_seconds(void);

// The special variable `timer`: milliseconds since its origin (the start of
// the core, or the moment #setvar timer set it).
long timer_value_ms(void);
void timer_set_value_ms(long value);
