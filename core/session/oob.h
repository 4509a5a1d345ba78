// Out-of-band data a server sends beside the text: GMCP (JSON messages
// named by package), MSDP (variables holding texts, tables and arrays) and
// MSSP (the server's description). The telnet decoder collects each
// message and queues it; after the chunk's text has been received the
// queue is run: the values become session variables (gmcp_..., msdp_...,
// mssp_...) that hold received text, then the player's handlers run.
#pragma once
#include "core/kinds/oob_handlers.h"
#include "core/session/conn.h"

// The telnet option of each protocol.
enum : unsigned char { TELOPT_MSDP = 69, TELOPT_MSSP = 70, TELOPT_GMCP = 201 };

enum {
    OOB_MESSAGE_MAX = 65536,  // bytes of one message, after its option byte
    OOB_DEPTH_MAX = 16,       // tables and arrays within each other
    OOB_VALUES_MAX = 1024,    // variables one message sets
    OOB_NAME_MAX = 128,       // bytes of a variable or package name
    OOB_VARIABLES_MAX = 8192, // variables all out-of-band data holds at once
    OOB_MEMORY_MIN = OOB_MESSAGE_MAX,
};
// The bytes they hold now.
long oob_memory_used(void);

// ConnRow::oob_accepted bits: the server offered the protocol and was told DO.
enum { OOB_ACCEPTED_GMCP = 1, OOB_ACCEPTED_MSDP = 2, OOB_ACCEPTED_MSSP = 4 };

// The protocol of a telnet option, or -1.
int oob_protocol_of(unsigned char option);
// The ConnRow::oob_accepted bit of a protocol.
int oob_accepted_bit(int protocol);

// The decoder's side. A subnegotiation of an accepted protocol is collected
// into the row's buffer; bytes past OOB_MESSAGE_MAX are counted, not kept.
void oob_collect_start(ConnRow *row, int protocol);
void oob_collect(ConnRow *row, const unsigned char *bytes, int length);
// The message is complete (IAC SE): queued, or reported when too large.
void oob_collect_end(ConnRow *row);
// Frees the row's buffer (the connection ended).
void oob_row_release(ConnRow *row);

// GMCP has started on the row: sends Core.Hello and Core.Supports.Set.
void oob_gmcp_started(ConnRow *row);
// Sends Core.Supports.Set with the player's list (#gmcp supports).
void oob_send_supports(int handle);

// Queues one message body (the bytes after the option byte).
void oob_queue(int protocol, const char *data, int length);
// Whether messages wait.
bool oob_pending(void);
// Handles the waiting messages in the order they came: variables first,
// then the handlers of each message. Runs commands; the caller must not
// hold pointers into the connection table across it.
void oob_run_pending(void);
// Handles one message at once (the fuzz target and the benchmark). Returns
// false when it was refused (the error line has been printed). NUL bytes
// are dropped from the message first, as the telnet decoder drops them
// from the text: no received value or name ever holds one.
bool oob_handle(int protocol, const char *data, int length);

// Calls fn with the name and JSON text of the latest data of each GMCP
// package, MSDP variable or the MSSP table, in the order they first came.
void oob_latest_walk(int protocol, void (*fn)(const char *name, const char *json, void *user), void *user);

// Writes IAC SB option body IAC SE (IAC bytes doubled) to a connection.
void oob_send(int handle, unsigned char option, const char *body, int length);

// Handlers (#gmcp Package = ..., #msdp VARIABLE = ...), for the definitions
// file and the export: calls fn with each name and body in definition order.
void oob_handler_walk(int protocol, void (*fn)(const char *name, const char *body, void *user), void *user);
// The supports list as #gmcp supports takes it, and whether it is the default.
const char *oob_gmcp_supports(void);
bool oob_gmcp_supports_default(void);
// Forgets everything received: the queue, the latest data and the
// variables set from it.
void oob_session_reset(void);
// Deletes every handler and puts the supports list back to the default
// (a new or reloaded definitions file).
void oob_handlers_reset(void);
