// Joins the command core and the network layer to the toolkit's single event
// loop: the table of functions the core calls, the round of core work after
// every event, the one re-armed core timer, socket watches, and the requests
// worker threads carry to the GUI thread.
#pragma once

#include "core/core.h"

#include <string>

// The table handed to core_init; slot order is the core's.
const CoreCallbacks &bridge_callbacks();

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

// Called on worker threads by the network layer.
int bridge_trust_prompt(const char *host, int port, const char *fingerprint, const char *reason);
void bridge_wake();

// The modal question a trust prompt asks on the GUI thread: 0 do not
// connect, 1 connect once, 2 trust always. Replaceable so the certificate
// dialog answers by default; tests answer without a user.
typedef int (*TrustDialogFn)(const char *host, int port, const char *fingerprint,
                             const char *reason);
void set_trust_dialog(TrustDialogFn dialog);
