#include "core/session/mccp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "core/screen/output.h"
#include "net/net.h"

long long mccp_compressed_bytes;
long long mccp_inflated_bytes;
bool mccp_used;

void mccp_reset(void)
{
    mccp_used = false;
    mccp_compressed_bytes = mccp_inflated_bytes = 0;
}

struct MccpStream {
    z_stream z;
    bool inflating;    // false: the stream ended and `input` holds the plain bytes after it
    bool more_output;  // the last inflate filled its buffer: zlib may hold more
    bool failed;
    char error[160];
    unsigned char *input;  // received bytes not yet taken: input[start, end)
    int start, end, size;
};

bool mccp_start(ConnRow *row, const unsigned char *rest, int length)
{
    MccpStream *s = row->mccp;
    if (s && s->inflating)
        return false;
    int left = s ? s->end - s->start : 0;
    if (!s) {
        s = (MccpStream *)calloc(1, sizeof *s);
        if (!s || inflateInit(&s->z) != Z_OK)
            fatal_system_error("malloc");
        row->mccp = s;
    } else if (inflateReset(&s->z) != Z_OK) {
        fatal_system_error("inflateReset");
    }
    // A new stream may begin inside the plain tail of an earlier one: its
    // first bytes are then this chunk's rest followed by what is left of
    // that tail.
    int need = length + left > MCCP_INPUT_SIZE ? length + left : MCCP_INPUT_SIZE;
    unsigned char *input = (unsigned char *)malloc((size_t)need);
    if (!input)
        fatal_system_error("malloc");
    if (length > 0)
        memcpy(input, rest, (size_t)length);
    if (left > 0)
        memcpy(input + length, s->input + s->start, (size_t)left);
    free(s->input);
    s->input = input;
    s->size = need;
    s->start = 0;
    s->end = length + left;
    s->inflating = true;
    s->more_output = false;
    s->failed = false;
    mccp_used = true;
    return true;
}

void mccp_stop(ConnRow *row)
{
    MccpStream *s = row->mccp;
    if (!s)
        return;
    inflateEnd(&s->z);
    free(s->input);
    free(s);
    row->mccp = NULL;
}

// Hands out the plain bytes that followed the end of the stream.
static int take_plain(ConnRow *row, char *buffer, int capacity)
{
    MccpStream *s = row->mccp;
    int n = s->end - s->start < capacity ? s->end - s->start : capacity;
    memcpy(buffer, s->input + s->start, (size_t)n);
    s->start += n;
    if (s->start == s->end)
        mccp_stop(row);
    return n;
}

int mccp_read(ConnRow *row, char *buffer, int capacity)
{
    MccpStream *s = row->mccp;
    if (s->failed)
        return MCCP_CORRUPT;
    if (!s->inflating)
        return take_plain(row, buffer, capacity);
    if (s->start == s->end && !s->more_output) {
        int n = net_read(row->handle, (char *)s->input, s->size);
        if (n <= 0)
            return n;
        s->start = 0;
        s->end = n;
    }
    s->z.next_in = s->input + s->start;
    s->z.avail_in = (uInt)(s->end - s->start);
    s->z.next_out = (Bytef *)buffer;
    s->z.avail_out = (uInt)capacity;
    int rc = inflate(&s->z, Z_SYNC_FLUSH);
    int used = s->end - s->start - (int)s->z.avail_in;
    int produced = capacity - (int)s->z.avail_out;
    s->start += used;
    mccp_compressed_bytes += used;
    mccp_inflated_bytes += produced;
    s->more_output = s->z.avail_out == 0;
    if (rc == Z_STREAM_END) {
        s->inflating = false;
        s->more_output = false;
        if (s->start == s->end)
            mccp_stop(row);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {  // Z_BUF_ERROR: it only wants more input
        s->failed = true;
        snprintf(s->error, sizeof s->error, "compressed stream is corrupt: %s",
                 rc == Z_NEED_DICT ? "it asks for a preset dictionary" : s->z.msg ? s->z.msg : zError(rc));
        if (produced == 0)
            return MCCP_CORRUPT;
    }
    return produced > 0 ? produced : MCCP_NO_TEXT;
}

bool mccp_pending(const ConnRow *row)
{
    const MccpStream *s = row->mccp;
    return s && (s->failed || !s->inflating || s->start < s->end || s->more_output);
}

const char *mccp_error(const ConnRow *row) { return row->mccp ? row->mccp->error : ""; }
