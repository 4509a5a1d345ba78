// Out-of-band handlers (#gmcp Package = ..., #msdp VARIABLE = ...): the
// records the commands define and running them when a message comes.
#pragma once

enum OobProtocol { OOB_GMCP = 0, OOB_MSDP = 1, OOB_MSSP = 2, OOB_PROTOCOLS = 3 };

enum { OOB_MEMORY_DEFAULT = 4 << 20 };  // bytes of oob_memory_budget at first

// #setvar oobmem: the bytes the received variables (names and texts) and
// the latest messages kept for the listings may hold together. A message
// that would take them past it (and grow them) is refused. A setting of
// the definitions file, so it lives with the handlers and their reset:
// back to OOB_MEMORY_DEFAULT with a new or reloaded definitions file.
extern int oob_memory_budget;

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
