/*
 * Passes a connection's received bytes unchanged to the output; the row is not read.
 */
#include "core/receive.h"

#include "core/output.h"

void receive_text(ConnRow *row, const char *data, int length)
{
    out_bytes(data, length);
}
