// The telnet layer between the transport and the receive path.
#pragma once
#include "core/conn.h"

// Reads from the connection and decodes telnet: negotiations are answered,
// CR LF becomes LF, prompt marks are recorded. Returns the number of decoded
// bytes in out (> 0), 0 at end of stream, -1 when nothing is there now, -2 on
// error (the message is printed).
int telnet_read(ConnRow *row, char *out, int capacity);
// Sends the window size subnegotiation (NAWS).
void telnet_send_window_size(ConnRow *row);
