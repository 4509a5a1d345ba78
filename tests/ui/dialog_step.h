// Acting on a modal dialog from inside its own loop: a timer waits for a
// window of the wanted type to come to the front, then runs the test's
// step on it.
#pragma once

#include <gtest/gtest.h>

// After the test framework: the X headers define None as a macro.
#include "tests/ui/window_pixels.h"

#include <FL/Fl.H>

#include <functional>

// Runs `act` on the front window once a window of type T is in front,
// from inside the dialog's own loop.
template <class T>
struct Step {
    std::function<void(T *)> act;
    int tries = 0;
    bool ran = false;

    void arm() { Fl::add_timeout(0.01, run, this); }
    static void run(void *data)
    {
        Step *step = static_cast<Step *>(data);
        T *window = dynamic_cast<T *>(Fl::first_window());
        if (!window || !window->shown()) {
            if (++step->tries < 500)
                Fl::repeat_timeout(0.01, run, data);
            else
                ADD_FAILURE() << "the dialog never showed";
            return;
        }
        settle();
        step->ran = true;
        step->act(window);
        if (window->shown())
            window->hide();  // a step that forgot to close it
    }
};
