/*
 * Runs every piece of core work from the toolkit's event loop. Socket events, the core timer,
 * wake-ups, typed lines and size changes each end in core_round. core_round syncs the definitions
 * lock, does a pending save, steps the core, resets the connection display when nothing is open,
 * re-arms the single timer, beeps and calls the window's follower. Socket watches are kept in
 * app.socket_watches and registered with the toolkit only while no key capture runs.
 * pause_socket_watches removes or re-adds all of them. The connection handle travels to the fd
 * callbacks as their data pointer.
 */
#include "app/port/event_loop.h"

#include "app/app.h"
#include "app/port/connection_events.h"
#include "app/port/definitions_lock.h"
#include "app/port/history.h"
#include "ui/encoding.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_ask.H>

#include <cstdint>

namespace {

// A copy of what set_window_followers was given; empty slots are skipped.
WindowFollowers followers;

// ---- socket watches (slot 5) -----------------------------------------------

void on_readable(int, void *data)
{
    // The handle comes back out of the data pointer that register_watch packed it into. Every read
    // is followed by a round, so what the core did with the data is applied at once.
    core_read_connection(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    core_round();
}

void on_writable(int, void *data)
{
    core_connection_ready(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    core_round();
}

void register_watch(int handle, const SocketWatch &watch)
{
    void *data = reinterpret_cast<void *>(static_cast<intptr_t>(handle));
    // Bit 1 reads and bit 2 writes; mask 3 registers both callbacks with the same handle.
    if (watch.mask & 1)
        Fl::add_fd(watch.socket, FL_READ, on_readable, data);
    if (watch.mask & 2)
        Fl::add_fd(watch.socket, FL_WRITE, on_writable, data);
}

void unregister_watch(const SocketWatch &watch)
{
    if (watch.mask & 1)
        Fl::remove_fd(watch.socket, FL_READ);
    if (watch.mask & 2)
        Fl::remove_fd(watch.socket, FL_WRITE);
}

// ---- the core timer and wake-ups -------------------------------------------

void on_core_timer(void *)
{
    // During key capture the core is waiting inside a call, and a round must not run from inside
    // the core.
    if (!app.key_capture)
        core_round();
}

void on_wake(void *)
{
    if (!app.key_capture)
        core_round();
}

void on_screen_size_timer(void *) { report_screen_size(); }

}  // namespace

void on_watch_socket(int handle, int sock, int mask, int)
{
    // Any old watch for the handle is dropped first, so a new mask replaces the old one rather
    // than adding to it: mask 3 followed by mask 1 leaves only the read watch.
    auto found = app.socket_watches.find(handle);
    if (found != app.socket_watches.end()) {
        // While capture runs, the watch was never registered with the toolkit, so there is nothing
        // to remove.
        if (!app.key_capture)
            unregister_watch(found->second);
        app.socket_watches.erase(found);
    }
    if (mask == 0 || sock < 0)
        return;
    SocketWatch watch{sock, mask};
    // Stored even during capture, so pause_socket_watches(false) registers it when the capture
    // ends.
    app.socket_watches[handle] = watch;
    if (!app.key_capture)
        register_watch(handle, watch);
}

void pause_socket_watches(bool paused)
{
    for (const auto &entry : app.socket_watches) {
        if (paused)
            unregister_watch(entry.second);
        else
            register_watch(entry.first, entry.second);
    }
}

void set_window_followers(const WindowFollowers &window) { followers = window; }

void follow_definitions_change()
{
    if (followers.definitions_changed)
        followers.definitions_changed();
}

void core_round()
{
    // The lock follows the core's definitions file (#file, #load, Open
    // definitions…); read-only mode then also blocks the save below.
    sync_definitions_lock();
    // The flag is cleared before saving, so the save happens once. It runs after the lock sync, so
    // a file that has just become read-only is not written.
    if (app.save_on_close) {
        app.save_on_close = false;
        const char *file = core_definitions_file();
        if (file && *file && !app.read_only)
            core_save();
    }

    // The returned milliseconds are the wait until the core's next timer, and a negative value
    // means none: 250 arms the timer for 0.25 s.
    int ms = core_tick();

    // The flag is taken once. Only when no connection is left open are the status bar, input hint
    // and title reset; the status bar's name is "main" only when a host was used before.
    if (app.disconnected) {
        app.disconnected = false;
        if (!core_open_connections()) {
            if (app.status)
                app.status->set_connection(StatusBar::DISCONNECTED,
                                           app.last_host.empty() ? "" : "main", app.last_host, 0,
                                           false, "");
            if (app.input)
                app.input->set_placeholder("Ctrl+K to connect");
            if (app.window)
                app.window->label("Brackle");
        }
    }
    show_default_connection_title();

    // Removing before adding keeps at most one core timer pending.
    Fl::remove_timeout(on_core_timer);
    if (ms >= 0)
        Fl::add_timeout(ms / 1000.0, on_core_timer);

    // One beep per round, however many bells the scrollback reports.
    if (app.view && app.view->scrollback().take_bells() > 0)
        fl_beep();
    if (followers.after_round)
        followers.after_round();
}

void submit_line(const std::string &text)
{
    append_history(text);
    // History keeps the display text, and the core gets it converted to the session encoding. The
    // input is cleared and the view jumps to the bottom before the core sees the line.
    std::string converted = from_display(text, app.encoding);
    if (app.input)
        app.input->value("");
    if (app.view)
        app.view->follow();
    core_enter_line(converted.c_str());
    core_round();
    follow_definitions_change();  // a typed #alias shows in an open manager at once
}

void arm_report_screen_size()
{
    // Several arms within one event collapse into a single report once that event is done.
    Fl::remove_timeout(on_screen_size_timer);
    Fl::add_timeout(0.0, on_screen_size_timer);
}

void report_screen_size()
{
    if (!app.view)
        return;
    int columns = app.view->columns();
    int lines = app.view->visible_rows();
    // Sizes before layout (zero) are ignored, and an unchanged size is not sent again: 80×24
    // reported twice reaches the core once.
    if (columns <= 0 || lines <= 0)
        return;
    if (columns == app.reported_columns && lines == app.reported_lines)
        return;
    app.reported_columns = columns;
    app.reported_lines = lines;
    core_set_screen_size(columns, lines);
    // The core owes servers the new size: its round arms the timer for it.
    // (Inside #bind the core waits for a key; the round after it does this.)
    if (!app.key_capture)
        core_round();
}

// The only call here meant for worker threads: it queues on_wake for the GUI thread.
void bridge_wake() { Fl::awake(on_wake, nullptr); }

