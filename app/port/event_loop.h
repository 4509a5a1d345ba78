// Joins the command core and the network layer to the toolkit's single event
// loop: the round of core work after every event, the one re-armed core
// timer, socket watches, the screen size and the wake-ups worker threads
// carry to the GUI thread.
#pragma once

#include "core/core.h"

#include <string>

// One round of core work: runs the core's periodic step, re-arms the core
// timer and applies what the step changed. GUI thread only, never from inside
// the core.
void core_round();

// The input line's enter handler: the typed UTF-8 line goes to the core.
void submit_line(const std::string &text);

// Has the view's size in cells reported to the core once the current event
// is done (the size only settles after layout).
void arm_report_screen_size();
void report_screen_size();

// Slot 5: watches a connection's socket for reading (mask 1) and writing
// (mask 2); mask 0 ends the watch.
void on_watch_socket(int handle, int sock, int mask, int);
// While the core waits for a key inside #bind no socket is read.
void pause_socket_watches(bool paused);

// Slot 8, called on worker threads: a round of core work soon.
void bridge_wake();

// What the window does after core work. The port never calls the window
// itself: the window fills this once when it is built, and an empty slot
// does nothing (a test without a window).
struct WindowFollowers {
    void (*after_round)() = nullptr;          // the end of every round
    void (*definitions_changed)() = nullptr;  // after a typed line or a load
};
void set_window_followers(const WindowFollowers &followers);
// The definitions may have changed (a line typed, a file loaded).
void follow_definitions_change();
