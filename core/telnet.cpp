/*
 * Passes transport reads through unchanged, and marks the connection's got_data only when a read
 * returns bytes.
 */
#include "core/telnet.h"

#include "net/net.h"

int telnet_read(ConnRow *row, char *out, int capacity)
{
    int n = net_read(row->handle, out, capacity);
    if (n > 0)
        row->got_data = 1;
    return n;
}

void telnet_send_window_size(ConnRow *row) {}
