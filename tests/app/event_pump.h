// Running the toolkit's event loop from a test: for a while, or until a
// condition holds. Named apart from the core harness's pumps, which some of
// the same tests include.
#pragma once

#include <FL/Fl.H>

#include <chrono>
#include <functional>

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the event loop until `done` holds (true) or `seconds` are up (false).
inline bool pump_events_until(const std::function<bool()> &done, double seconds = 3.0)
{
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (seconds_since(start) > seconds)
            return false;
        Fl::wait(0.01);
    }
    return true;
}

inline void pump_events_for(double seconds)
{
    auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < seconds)
        Fl::wait(0.01);
}
