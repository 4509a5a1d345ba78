// Compressed server output (telnet option 86, COMPRESS2): once a server
// that offered it sends IAC SB COMPRESS2 IAC SE, everything it sends is one
// zlib stream, inflated here before the telnet decoder sees it. When the
// stream ends, the bytes after it are plain telnet again.
#pragma once
#include "core/session/conn.h"

enum {
    TELOPT_COMPRESS2 = 86,
    MCCP_INPUT_SIZE = 4096,  // compressed bytes taken from the socket at once
    MCCP_NO_TEXT = -3,       // mccp_read: input was taken, nothing came out yet
    MCCP_CORRUPT = -4,       // mccp_read: the stream is broken (mccp_error says how)
};

// Bytes received compressed and what they inflated to, over all
// connections; mccp_used is set once any connection started compressing.
extern long long mccp_compressed_bytes;
extern long long mccp_inflated_bytes;
extern bool mccp_used;
// Forgets the counts (#net shows its compression line only after
// compression again).
void mccp_reset(void);

// Starts inflating on the row: `rest` is what followed IAC SE in the chunk
// being decoded, the first compressed bytes. Returns false (and changes
// nothing) when the row is inflating already: the marker then came from
// inside the stream and means nothing.
bool mccp_start(ConnRow *row, const unsigned char *rest, int length);

// Reads the row's connection through the inflater into buffer, as net_read
// would: bytes produced (> 0); 0 the peer closed; -1 nothing there now; -2 a
// read error (net_error); MCCP_NO_TEXT; or MCCP_CORRUPT. Text inflated
// before a fault is handed out first; the fault comes with the next call.
// After the stream ends, the bytes that followed it come out unchanged and
// the row is plain again once they are taken.
int mccp_read(ConnRow *row, char *buffer, int capacity);

// True while the row holds received bytes that need no socket read to come
// out: the event loop must come back for them even if the socket is quiet.
bool mccp_pending(const ConnRow *row);

// What went wrong after MCCP_CORRUPT.
const char *mccp_error(const ConnRow *row);

// Forgets the row's stream (the connection is released).
void mccp_stop(ConnRow *row);
