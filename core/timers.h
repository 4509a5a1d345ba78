// Timers: commands run after a delay (#in) or at a time of day (#at).
#pragma once

// Fires every due timer; returns the milliseconds until the next one, 1 if
// one is already due again, or -1 when none is pending. `now_ms` is the
// tick's clock reading.
long timers_run_due(long long now_ms);
// Milliseconds since the epoch, read once per tick.
long long clock_now_ms(void);
