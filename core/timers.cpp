/*
 * Reads the wall clock as milliseconds since the epoch for timer ticks.
 */
#include "core/timers.h"

#include <sys/time.h>

long long clock_now_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

long timers_run_due(long long now_ms) { return -1; }
