// The few calls a lower layer makes into a higher one, as pointers the
// start-up fills once (core_init), like the window's CoreCallbacks. Each is
// a call that happens in the middle of lower-layer work whose order must
// stay, so the work could not hand it back to its caller; the reasons are
// listed in DEVELOPERS.md. No other pointer to an upper layer's function.
#pragma once

struct CoreHooks {
    // Bodies fired from below: an action's command while a received line is
    // read, an out-of-band handler while a message is applied. The
    // dispatcher's dispatch_instruction, same arguments and result.
    char *(*run)(char *text, int silent, int substitute, int late);
    // The last connection closed (or failed to open) with #option exit on:
    // quitting, with its save and statistics, from inside the close.
    void (*quit)(void);
    // The Enter editing function (&enter-line) run from the editing
    // functions' table: the line goes to the dispatcher or the connection.
    void (*enter_line)(void);
};

extern CoreHooks core_hooks;
