// Starts the command core once for the whole benchmark program, with its
// output discarded; every benchmark that needs the core calls this first.
#pragma once

#include "core/core.h"
#include "core/state.h"

inline void discard_output(const char *, int) {}

inline void start_core()
{
    if (callbacks)
        return;  // another benchmark of this program started it
    static CoreCallbacks cb = {};
    cb.output = discard_output;
    static char name[] = "bench";
    static char *argv[] = {name, nullptr};
    core_init(&cb, 1, argv);
}
