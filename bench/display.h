// Whether the window benchmarks can run: a display to open windows on, with
// the look set up once for the whole program. Without one they skip.
#pragma once

#include <cstdlib>

#include "ui/theme.h"

inline bool have_display()
{
    static const bool ok = [] {
        if (!std::getenv("DISPLAY"))
            return false;
        init_look(0);
        return true;
    }();
    return ok;
}
