// What the out-of-band commands (#gmcp, #msdp, #mssp) and the message
// handling share: the handlers, the latest data of each source and the
// sending of messages.
#pragma once

// Runs the handlers of a message: GMCP handlers whose package is the
// message's or one above it (Char for Char.Vitals), MSDP handlers of the
// variable; $0 is the name and $1 the JSON text, both received text.
void oob_run_handlers(int protocol, const char *name, const char *json, int json_length);

// Calls fn with the name and JSON text of the latest data of each GMCP
// package, MSDP variable or the MSSP table, in the order they first came.
void oob_latest_walk(int protocol, void (*fn)(const char *name, const char *json, void *user), void *user);

// Writes IAC SB option body IAC SE (IAC bytes doubled) to a connection.
void oob_send(int handle, unsigned char option, const char *body, int length);
