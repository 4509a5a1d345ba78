// The entry points of the event loop: the core's periodic step and the
// sockets that became readable or writable.
#include "core/core.h"

#include <stdlib.h>
#include <string.h>

#include "core/base/clock.h"
#include "core/base/state.h"
#include "core/kinds/edit.h"
#include "core/kinds/gauges.h"
#include "core/kinds/timers.h"
#include "core/run/dispatch.h"
#include "core/screen/message.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/screen/speech.h"
#include "core/session/conn.h"
#include "core/session/login.h"
#include "core/session/mccp.h"
#include "core/session/naws.h"
#include "core/session/oob.h"
#include "core/session/receive.h"
#include "core/session/shell.h"
#include "core/session/show.h"
#include "core/session/telnet.h"
#include "net/net.h"

// Fires every due timer in due order; returns the milliseconds until the
// next one (at least 1), or -1 when none is pending.
static long run_due_timers(long long now)
{
    timers_tick_begin(now);
    while (Timer *t = timers_take_due()) {
        if (opt(OPT_INFO))
            core_message("#now [%s]\n", t->command);
        if (!*t->command)
            continue;
        // the command may change or delete its own timer while it runs
        char *command = strdup(t->command);
        if (!command) {
            report_system_error("malloc (#in/#at)");
            continue;
        }
        core_error = 0;
        current_conn = default_conn;
        dispatch_instruction(command, 0, 0, 1);
        free(command);
    }
    return timers_tick_end();
}

int core_tick(void)
{
    // 1
    net_pump();
    current_conn = default_conn;
    // 2
    long long now = clock_now_ms();
    long next = run_due_timers(now);
    long size_due = naws_run_due(now);
    if (size_due >= 0 && (next < 0 || size_due < next))
        next = size_due;
    login_tick();
    long prompt_due = receive_prompt_due(now);
    if (prompt_due >= 0 && (next < 0 || prompt_due < next))
        next = prompt_due;
    // 3
    conn_flush_lines();
    conn_poll_all();
    if (edit_cursor > edit_length)
        edit_cursor = edit_length;
    // 4
    gauges_refresh();
    prompt_redraw_if_disturbed();
    out_flush();
    int speech_next = speech_tick();
    if (speech_next >= 0 && (next < 0 || speech_next < next))
        next = speech_next;
    // 6
    core_error = 0;
    // 5
    long reap = shell_reap();  // a #! command that closed its output before it ended
    if (reap >= 0 && (next < 0 || reap < next))
        next = reap;
    return (int)next;
}

void core_read_connection(int handle)
{
    if (shell_is_job(handle)) {
        shell_read(handle);
        return;
    }
    ConnRow *row = conn_row(handle);
    if (!row)
        return;
    current_conn = handle;
    char buffer[4096];
    long long start = clock_now_ms();
    int rounds = 0;
    for (;;) {
        row = conn_row(handle);
        if (!row)
            break;
        int n = telnet_read(row, buffer, sizeof buffer);
        if (n == TELNET_ENDED)
            break;  // closed, with its messages
        if (n > 0) {
            conn_received_bytes += n;
            login_text_seen(handle);
            receive_text(row, buffer, n);
        } else if (n == 0 && telnet_prompt_mark_count() > 0) {
            login_text_seen(handle);
            receive_text(row, buffer, 0);  // a prompt mark came alone
        }
        // Out-of-band messages of the chunk, after its text: their handlers
        // may print, send or even close the connection.
        if (oob_pending()) {
            oob_run_pending();
            current_conn = handle;
        }
        if (!conn_row(handle))
            break;  // an action closed it
        // TLS may hold a record the socket no longer signals; inflated text
        // waiting is counted, and the writable watch brings the loop back.
        if (net_tls_pending(handle) && !mccp_pending(conn_row(handle)))
            continue;
        if (n < 0)
            break;
        if (++rounds >= 16 || clock_now_ms() - start >= 8)
            break;
    }
    current_conn = default_conn;
    gauges_refresh();
}

void core_connection_ready(int handle)
{
    ConnRow *row = conn_row(handle);
    if (!row)
        return;
    bool blocked = net_take_tls_blocked(handle);
    if (blocked || mccp_pending(row))
        core_read_connection(handle);
}
