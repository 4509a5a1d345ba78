// The shell started once in this test process as the executable starts
// it, with a configuration folder of its own.
#pragma once

#include "app/app.h"
#include "app/window/connect_dialog.h"

#include "tests/app/event_pump.h"
#include "tests/app/temp_folder.h"

#include <FL/Fl.H>

#include <chrono>
#include <cstdlib>
#include <string>

// Closes the start-up connect dialog as soon as it is up (looking for it
// for at most 5 seconds).
inline bool connect_dialog_cancelled = false;

inline void cancel_connect_dialog(void *)
{
    static int looks = 0;
    if (ConnectDialog *dialog = ConnectDialog::running()) {
        dialog->hide();
        connect_dialog_cancelled = true;
    } else if (++looks < 100) {
        Fl::repeat_timeout(0.05, cancel_connect_dialog);
    }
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
        // The connect dialog opens by itself after 0.2 s and waits, modal,
        // for an answer: these tests cancel it.
        // Wait until it has come and gone, however loaded the machine: a
        // dialog opening in the middle of a test would take its key presses.
        Fl::add_timeout(0.05, cancel_connect_dialog);
        pump_events_until([] { return connect_dialog_cancelled; }, 5.0);
        pump_events_for(0.05);
    }
    return folder.path();
}
