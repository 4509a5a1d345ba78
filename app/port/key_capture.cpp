#include "app/port/key_capture.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "ui/input_line.h"
#include "ui/status_bar.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <chrono>

namespace {

void end_key_capture()
{
    if (!app.key_capture)
        return;
    if (app.input)
        app.input->set_raw_key_mode(false);
    if (app.status)
        app.status->set_message("");
    app.key_capture = false;
    pause_socket_watches(false);
}

void begin_key_capture()
{
    app.key_capture = true;
    pause_socket_watches(true);
    app.input->set_raw_key_mode(true);
    app.status->set_message("Press the key to bind");
    app.input->take_focus();
}

}  // namespace

// The core is inside this call: events are processed here, but nothing that
// would run the core again (its timer, wake-ups and socket reads wait).
int on_key_capture(int timeout_ms)
{
    if (timeout_ms < 0 || !app.input || !app.status || !app.window) {
        end_key_capture();
        return -1;
    }
    if (!app.key_capture)
        begin_key_capture();
    InputLine *input = app.input;
    double remaining = timeout_ms / 1000.0;
    while (input->raw_keys.empty()) {
        if (!app.window->shown() || (timeout_ms > 0 && remaining <= 0)) {
            end_key_capture();
            return -1;
        }
        if (timeout_ms > 0) {
            auto start = std::chrono::steady_clock::now();
            Fl::wait(remaining);
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            remaining -= spent.count();
        } else {
            // Without limit, but in slices: a key queued by a timer or wake-up
            // handler (not by an X event) would otherwise not end the wait.
            Fl::wait(0.25);
        }
    }
    int byte = input->raw_keys.front();
    input->raw_keys.pop_front();
    return byte;
}
