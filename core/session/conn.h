// The core's table of named MUD connections and the send path.
#pragma once
#include "core/base/dynstr.h"

enum { CONN_ROWS = 32, CONN_OUT_SIZE = 4096, SB_BUFFER_SIZE = 260 };

// CONN_FLAG_PROMPT_MARKED: the server ended a prompt with IAC GA or IAC
// EOR; from then on its marks end prompts as if #request prompt had asked.
enum { CONN_FLAG_ACTIVE = 0x01, CONN_FLAG_PROMPT_REQUESTED = 0x08, CONN_FLAG_PROMPT_MARKED = 0x10 };

struct ConnRow {
    char *id;  // null: free row
    char *host;
    int port;
    int handle;
    unsigned char flags;
    unsigned char telnet_state;
    unsigned char telnet_return_state;
    unsigned char got_data;
    unsigned char watch_mask;
    int sb_length;
    unsigned char sb_buffer[SB_BUFFER_SIZE];
    unsigned char compress_offered;  // the server said WILL COMPRESS2 and was answered DO
    struct MccpStream *mccp;         // inflating what the server sends; null while plain
    // The unfinished last line as received, while more of it may come: it
    // is joined with this connection's next text only, and goes with the row.
    DynStr pending;
    unsigned char ttype_answers;     // terminal-type SENDs answered (the MTTS cycle)
    unsigned char oob_accepted;      // OOB_ACCEPTED_* bits (core/session/oob.h)
    unsigned char oob_collecting;    // 1 + the protocol of the subnegotiation being read, or 0
    unsigned char oob_overflow;      // that message is longer than it may be
    int oob_length;
    int oob_capacity;
    char *oob_data;  // the message being read (core/session/oob.cpp owns it)
    unsigned char naws;              // the server said DO NAWS: it hears every size change
    long long size_due_ms;           // when the pending size goes out; 0: none pending
    int sent_columns, sent_lines;    // the size last sent; 0 before any
};

extern ConnRow conn_table[CONN_ROWS];
extern long long conn_sent_bytes;
extern long long conn_received_bytes;
extern int conn_open_count;

// The row of a net handle, or null.
ConnRow *conn_row(int handle);
// The net handle of the connection with this id, or -1.
int conn_find(const char *id);
void conn_set_default(int handle);
// Opens a connection and makes it the default; returns its handle, or -1
// after a message. The caller runs the connection's init text.
int conn_open(const char *id, const char *host_text, int port);
// With a null id: the current connection ended.
void conn_close(const char *id);
void conn_send_line(int handle, const char *text);
void conn_send_raw(int handle, const char *bytes, int length);
void conn_send_window_size(int handle);
void conn_flush_lines(void);
void conn_poll_all(void);
void conn_reset_table(void);
// Splits "tls://", "tls:", "ssl:" and "telnet://" off a host text into
// host (4096 bytes); returns whether TLS is asked for.
bool parse_tls_prefix(const char *text, char *host);
