// The window size sent to servers (telnet NAWS, RFC 1073). A server that
// said DO NAWS hears every change of the size; with the sendsize option the
// default connection hears it too, asked or not. Changes are coalesced: the
// size a connection is sent is the latest one, at most NAWS_DELAY_MS after
// the first change it has not heard yet, and each message leaves in a write
// of its own (servers that read one message per read would otherwise take
// an old size or none).
#pragma once
#include "core/session/conn.h"

enum { NAWS_DELAY_MS = 100 };

// The server said DO NAWS (and was answered WILL): the size goes out now,
// and from now on at every change.
void naws_server_asked(ConnRow *row);
// The server said DONT NAWS: it hears no more sizes.
void naws_server_refused(ConnRow *row);
// The core's screen size changed: every connection that hears sizes gets
// the new one within NAWS_DELAY_MS.
void naws_size_changed(void);
// Sends the sizes that are due; the milliseconds until the next one is, or
// -1 when none is waiting.
long naws_run_due(long long now_ms);
// Builds the size message from the core's screen size (a byte 255 doubled)
// and sends it to the row's connection in a write of its own, at once.
void naws_send(ConnRow *row);
