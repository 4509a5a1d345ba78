// The shell started once in this test process as the executable starts
// it, with a configuration folder of its own.
#pragma once

#include "app/app.h"

#include "tests/app/temp_folder.h"

#include <FL/Fl.H>

#include <chrono>
#include <cstdlib>
#include <string>

inline void pump_for(double seconds)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
        Fl::wait(0.01);
}

// The configuration folder, with a trailing "/"; removed when the test
// program ends.
inline const std::string &start_shell()
{
    static TempFolder folder;
    static bool started = false;
    if (!started) {
        started = true;
        setenv("BRACKLE_CONFIG", folder.path().c_str(), 1);
        unsetenv("BRACKLE_SHOT");
        static char name[] = "brackle";
        static char *argv[] = {name, nullptr};
        start_app(1, argv);
        pump_for(0.3);  // past the start-up dialog's timer
    }
    return folder.path();
}
