/*
 * Tells servers the screen size with the telnet NAWS subnegotiation. A row hears sizes when its
 * server said DO NAWS, or when it is the default connection and the sendsize option is on. A
 * resize only sets a due time on each row that hears sizes; naws_run_due, driven by the caller's
 * clock, sends what is due and returns how long until the next. naws_send builds and writes the
 * message and records the size it carried.
 */
#include "core/session/naws.h"

#include "core/screen/message.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/kinds/timers.h"
#include "net/net.h"

enum : unsigned char { IAC = 255, SB = 250, SE = 240, TELOPT_NAWS = 31 };

static bool hears_sizes(const ConnRow *row)
{
    return row->naws || (row->handle == default_conn && opt(OPT_SENDSIZE));
}

void naws_server_asked(ConnRow *row)
{
    row->naws = 1;
    conn_send_window_size(row->handle);
}

void naws_server_refused(ConnRow *row)
{
    row->naws = 0;
    row->size_due_ms = 0;
}

void naws_size_changed(void)
{
    long long due = clock_now_ms() + NAWS_DELAY_MS;
    for (int i = 0; i < CONN_ROWS; i++) {
        ConnRow *row = &conn_table[i];
        // A due time already set is not pushed back, so a burst of resizes goes out at most
        // NAWS_DELAY_MS after the first of them.
        if (row->id && !row->size_due_ms && hears_sizes(row))
            row->size_due_ms = due;
    }
}

long naws_run_due(long long now_ms)
{
    // Milliseconds until the earliest pending send, or -1 when no row has one.
    long next = -1;
    for (int i = 0; i < CONN_ROWS; i++) {
        ConnRow *row = &conn_table[i];
        if (!row->id || !row->size_due_ms)
            continue;
        if (!hears_sizes(row)) {  // sendsize switched off, or the default moved on
            row->size_due_ms = 0;
            continue;
        }
        long wait = (long)(row->size_due_ms - now_ms);
        if (wait > 0) {
            if (next < 0 || wait < next)
                next = wait;
            continue;
        }
        row->size_due_ms = 0;
        // Back to the size it last heard (a resize and its undo): nothing to say.
        if (row->sent_columns != screen_columns || row->sent_lines != screen_lines)
            conn_send_window_size(row->handle);
    }
    return next;
}

static void put_size_byte(unsigned char *message, int *n, int value)
{
    message[(*n)++] = (unsigned char)value;
    // A size byte of 255 is doubled so the server does not read it as a command: width 255 goes
    // out as 0, 255, 255.
    if (value == IAC)
        message[(*n)++] = IAC;
}

void naws_send(ConnRow *row)
{
    // Each dimension travels as two big-endian bytes: 300 columns become 0x01, 0x2C.
    int width = screen_columns < 0 ? 0 : screen_columns > 65535 ? 65535 : screen_columns;
    int height = screen_lines < 0 ? 0 : screen_lines > 65535 ? 65535 : screen_lines;
    // 3 header bytes, 4 size bytes that may each double to 8, and 2 trailer bytes make 13.
    unsigned char message[13];
    int n = 0;
    message[n++] = IAC;
    message[n++] = SB;
    message[n++] = TELOPT_NAWS;
    put_size_byte(message, &n, width >> 8);
    put_size_byte(message, &n, width & 0xFF);
    put_size_byte(message, &n, height >> 8);
    put_size_byte(message, &n, height & 0xFF);
    message[n++] = IAC;
    message[n++] = SE;
    row->sent_columns = screen_columns;
    row->sent_lines = screen_lines;
    row->size_due_ms = 0;
    int handle = row->handle;
    if (net_write_message(handle, (const char *)message, n) < n) {
        core_message("#write error on \"%s\": %s\n", row->id, net_error(handle));
        return;
    }
    net_flush(handle);  // a failure here is the next poll's to report, with the close
}
