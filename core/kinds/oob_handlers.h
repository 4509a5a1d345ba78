// Out-of-band handlers (#gmcp Package = ..., #msdp VARIABLE = ...): the
// records the commands define and running them when a message comes.
#pragma once

// Runs the handlers of a message: GMCP handlers whose package is the
// message's or one above it (Char for Char.Vitals), MSDP handlers of the
// variable; $0 is the name and $1 the JSON text, both received text.
void oob_run_handlers(int protocol, const char *name, const char *json, int json_length);

// The body of the handler with exactly this name, or null.
const char *oob_handler_body(int protocol, const char *name);
// Makes or changes a handler (a change keeps its place); true when it
// was a change.
bool oob_handler_define(int protocol, const char *name, const char *body);
void oob_handler_delete(int protocol, const char *name);
// Takes a supports list #gmcp supports has checked and written normally.
void oob_gmcp_set_supports(const char *list);
