/*
 * Reads wall-clock milliseconds and processor seconds, and keeps the origin the timer variable
 * counts from.
 */
#include "core/base/clock.h"

#include <sys/time.h>
#include <time.h>

long long core_start_ms;
double core_start_cpu;

double clock_cpu_seconds(void) { return (double)clock() / CLOCKS_PER_SEC; }

long long clock_now_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

static long long timer_origin_ms;

long timer_value_ms(void)
{
    // An origin of zero means it was never set, so the timer counts from the core's start.
    long long origin = timer_origin_ms ? timer_origin_ms : core_start_ms;
    return (long)(clock_now_ms() - origin);
}

void timer_set_value_ms(long value) { timer_origin_ms = clock_now_ms() - value; }
