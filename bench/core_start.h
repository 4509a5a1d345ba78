// Starts the command core once for the whole benchmark program, with its
// output discarded; every benchmark that needs the core calls this first.
#pragma once

#include <chrono>
#include <thread>

#include "core/core.h"
#include "core/base/state.h"
#include "net/net.h"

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

// Ticks the core until the connection `handle` is open; false when it failed
// or took more than ten seconds.
inline bool wait_open(int handle)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        core_tick();
        if (net_state(handle) == CONN_OPEN)
            return true;
        if (net_state(handle) != CONN_CONNECTING)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
