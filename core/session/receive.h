// The receive path: decoded text from a connection cut into lines; each
// complete line is offered to the actions and, unless one takes it,
// printed with substitutions and marks; the unfinished last line of the
// default connection is handled as the prompt. Each connection's unfinished
// line is its own (kept in its row) and each line starts without an error.
#pragma once
#include "core/session/conn.h"

// An unfinished line from the default connection is joined with every
// chunk that continues it; past this many bytes it is taken as a complete
// line, so an endless line costs time in proportion to its length.
enum { RECEIVE_PENDING_MAX = 65536 };

// Processes received (or emulated) text. A null row stands for the default
// connection (#emulate without any connection).
void receive_text(ConnRow *row, const char *data, int length);
// Prints one received line: "##name> " first when it came from a connection
// other than the default one, then the line with substitutions and marks.
void receive_print_line(const char *line);

// A line is being sent to the connection with this net handle: its
// provisional text, if it has one, was the prompt the player answered. It
// becomes a prompt line (offered once to the actions, as a marked prompt)
// and the server's next text starts a new line.
void receive_line_sent(int handle);

// #setvar promptwait: a provisional text of the default connection that
// stays unfinished this many milliseconds is taken for the prompt (0: it
// waits for the player's line).
extern int receive_prompt_wait_ms;
// Called by the tick: promotes a provisional text whose wait is over.
// Returns the milliseconds until one is due, or -1.
long receive_prompt_due(long long now);

// The reprint buffer of the `reprint` option: lines sent since the last
// prompt (512 entries in 4096 bytes at most), printed one per recognised
// prompt as "(%s)\n".
void receive_reprint_add(const char *text);
// Empties the reprint buffer (the option changed).
void receive_reprint_clear(void);

// The default connection closed: its unfinished last line stays on the
// screen as an ordinary line and is no longer kept below other output.
void receive_default_closed(void);
// Another connection is about to become the default: the same for the
// unfinished line on the screen, which stays its own connection's and is
// joined only with what that connection sends next.
void receive_default_changing(void);

// Forgets the pending texts and the reprint buffer.
void receive_reset(void);
