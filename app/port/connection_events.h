// The connections' events (slot 6): the status bar's connection, the input
// line's hint, and the window's title, which names the default
// connection's saved server, or its host when it is none.
#pragma once

// Slot 6.
void on_connection_event(int handle, const char *id, const char *host, int port, int tls, int event);
// After a round of core work: the title follows the default connection.
void show_default_connection_title();
