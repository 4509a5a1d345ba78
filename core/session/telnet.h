// The telnet layer between the transport and the receive path: every byte
// a MUD sends passes through this decoder. It answers option negotiation,
// collects subnegotiations, records prompt marks (IAC GA, IAC EOR),
// turns CR LF and LF CR into a single LF and drops NULs. Its state lives
// in the connection's row, so sequences may be split across reads.
#pragma once
#include "core/session/conn.h"

// Decoder states (ConnRow::telnet_state); telnet_return_state holds one of
// the four text states while a command is being read.
enum TelnetState {
    TELNET_TEXT = 0,
    TELNET_TEXT_LF_CR = 1,  // text; this server ends its lines with LF CR
    TELNET_AFTER_LF = 2,    // the last byte produced was a LF
    TELNET_CR = 3,          // CRs received and not yet produced
    TELNET_IAC = 4,
    TELNET_WILL = 5,
    TELNET_WONT = 6,
    TELNET_DO = 7,
    TELNET_DONT = 8,
    TELNET_SB = 9,
    TELNET_SB_IAC = 10,
};

enum {
    TELNET_SB_KEEP = 256,          // subnegotiation bytes kept; the rest is cut
    TELNET_PROMPT_MARKS = 1024,    // unconsumed prompt marks kept
    TELNET_ENDED = -2,             // telnet_read: the connection ended and was closed
};

// The session's text encoding is UTF-8 (MTTS bit 4); set through
// telnet_set_utf8 (the shell's core_set_utf8), true at start.
extern bool telnet_utf8;
void telnet_set_utf8(bool on);
// The MTTS bit sum the row's third terminal-type answer carries.
int telnet_mtts_bits(const ConnRow *row);

// Reads one chunk from the row's connection (which must be the current
// one) and decodes it into buffer. Returns the number of decoded bytes at
// the start of buffer (may be 0, e.g. for a chunk of negotiations only),
// -1 when nothing is there now, or TELNET_ENDED when the server closed the
// connection or a read failed: the message has been printed and the row
// released, so the row pointer must not be used again.
int telnet_read(ConnRow *row, char *buffer, int capacity);


// Where the received bytes of the next chunk go in the caller's buffer: 1
// when a CR carried over from the previous chunk may have to be produced in
// front of them, else 0. Decoding works in place and never overtakes its
// input once the bytes sit there.
int telnet_input_offset(const ConnRow *row);

// Decodes `length` received bytes placed at buffer + telnet_input_offset(row)
// in place, answering negotiations on the row's connection. Returns the
// number of decoded bytes at the start of buffer. The row keeps the state.
int telnet_decode(ConnRow *row, char *buffer, int length);

// Prompt marks: positions in the decoded text at which the server ended a
// prompt with IAC GA or IAC EOR. A position counts from the start of the
// text that telnet_read returned for the chunk the mark arrived in; a mark
// that arrived in a chunk that decoded to nothing stands at 0 of the next
// chunk with text. The receive path takes every mark of a chunk it
// processes, used or not: once all marks are taken the list starts again,
// while TELNET_PROMPT_MARKS untaken marks are held new ones are dropped.
//
// The oldest untaken mark's position, or -1 when none is left.
int telnet_peek_prompt_mark(void);
// Takes the oldest untaken mark and returns its position, or -1.
int telnet_take_prompt_mark(void);
// Number of untaken marks.
int telnet_prompt_mark_count(void);
// Records a mark (the decoder's own use; public for the receive path's tests).
void telnet_add_prompt_mark(int position);
// Forgets every mark.
void telnet_clear_prompt_marks(void);
