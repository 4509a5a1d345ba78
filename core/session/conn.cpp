/*
 * Keeps the table of server connections and a buffer of outgoing lines for the one connection last
 * written to. A net handle leads to its row through handle_map, and table_length bounds every scan
 * of the table. conn_open claims a free row and starts net_open, whose on_done callback reports
 * success or failure later; release takes a row apart and moves the default to the first row that
 * remains. Lines are gathered in out_lines and written when the target connection changes, when
 * the buffer fills, or when raw bytes or a window size are sent. conn_poll_all, run from the event
 * loop, flushes pending writes, closes connections whose writes failed and updates the socket
 * events watched. The #connect, #zap, #snoop, #spawn, #host and #init commands are built on these.
 */
#include "core/session/conn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/base/callbacks.h"
#include "core/file/defs.h"
#include "core/kinds/common.h"
#include "core/run/dispatch.h"
#include "core/base/dynstr.h"
#include "core/base/hooks.h"
#include "core/session/login.h"
#include "core/kinds/logs.h"
#include "core/session/mccp.h"
#include "core/session/oob.h"
#include "core/session/naws.h"
#include "core/screen/output.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core/text/text.h"
#include "net/net.h"

// A row whose id is null is free.
ConnRow conn_table[CONN_ROWS];
long long conn_sent_bytes;
long long conn_received_bytes;
int conn_open_count;

static unsigned char handle_map[256];  // net handle -> row index + 1
// One past the last row in use; scans stop here, and release trims it after the last row is freed.
static int table_length;
// Handle whose lines fill out_lines; -1 when there is none.
static int last_written = -1;
static char out_lines[CONN_OUT_SIZE];
static int out_lines_fill;

ConnRow *conn_row(int handle)
{
    // Null for an out-of-range or unmapped handle, and for a row whose id has already been freed.
    if (handle < 0 || handle > 255 || !handle_map[handle])
        return NULL;
    ConnRow *row = &conn_table[handle_map[handle] - 1];
    return row->id ? row : NULL;
}

int conn_find(const char *id)
{
    // Returns the net handle, not the row index; -1 when no row has this id.
    for (int i = 0; i < table_length; i++)
        if (conn_table[i].id && !strcmp(conn_table[i].id, id))
            return conn_table[i].handle;
    return -1;
}

static void clear_line_mode(void)
{
    // Turns echo back on before the flags are cleared, so a hidden-input prompt on the old default
    // cannot leave echo off.
    if ((line_mode & LINE_MODE_NO_ECHO) && callbacks && callbacks->set_no_echo)
        callbacks->set_no_echo(0);
    line_mode = 0;
}

void conn_set_default(int handle)
{
    // Told only when the default really changes; line mode is cleared either way.
    if (handle != default_conn)
        receive_default_changing();
    default_conn = handle;
    clear_line_mode();
}

void conn_reset_table(void)
{
    for (int i = 0; i < CONN_ROWS; i++) {
        mccp_stop(&conn_table[i]);
        dynstr_free(conn_table[i].pending);
        oob_row_release(&conn_table[i]);
        free(conn_table[i].id);
        free(conn_table[i].host);
        // The whole row is zeroed after its resources are freed, and buffered lines are forgotten
        // without being written.
        memset(&conn_table[i], 0, sizeof conn_table[i]);
    }
    memset(handle_map, 0, sizeof handle_map);
    table_length = 0;
    conn_open_count = 0;
    last_written = -1;
    out_lines_fill = 0;
    current_conn = default_conn = -1;
    telnet_clear_prompt_marks();
}

bool parse_tls_prefix(const char *text, char *host)
{
    bool tls = false;
    if (!strncmp(text, "tls://", 6)) {
        text += 6;
        tls = true;
    } else if (!strncmp(text, "tls:", 4) || !strncmp(text, "ssl:", 4)) {
        text += 4;
        tls = true;
    } else if (!strncmp(text, "telnet://", 9)) {
        text += 9;
    }
    copy_limited(host, text, 4095);
    return tls;
}

static void watch(ConnRow *row, int mask)
{
    int old = row->watch_mask;
    // Bit 1 is reading and 3 adds writing. With mask 0 the callback gets socket -1, and the old
    // mask lets it tell what changed.
    row->watch_mask = (unsigned char)mask;
    if (callbacks && callbacks->watch_socket)
        callbacks->watch_socket(row->handle, mask ? net_socket(row->handle) : -1, mask, old);
}

// Writable is also watched while inflated text waits: the socket is then
// ready at once, and the event loop comes back for the text even when the
// server sends nothing more.
static int wanted_mask(int handle)
{
    if (net_socket(handle) < 0)
        return 0;
    ConnRow *row = conn_row(handle);
    return net_wants_write(handle) || (row && mccp_pending(row)) ? 3 : 1;
}

static void report_event(ConnRow *row, int event)
{
    // Output is flushed first, so text already printed comes before the event.
    out_flush();
    if (callbacks && callbacks->connection_event)
        callbacks->connection_event(row->handle, row->id, row->host, row->port,
                                    net_is_tls(row->handle) ? 1 : 0, event);
}

static void on_done(int handle, bool ok, long user);

int conn_open(const char *id, const char *host_text, int port)
{
    if (conn_open_count >= CONN_ROWS) {
        core_message("#too many open connections.\n");
        return -1;
    }
    // A duplicate id is refused before a free row is looked for.
    if (conn_find(id) >= 0) {
        core_message("#connection \"%s\" already open.\n", id);
        return -1;
    }
    int index = -1;
    for (int i = 0; i < CONN_ROWS; i++)
        if (!conn_table[i].id) {
            index = i;
            break;
        }
    if (index < 0) {
        core_message("#internal error, connection table full :(\n");
        return -1;
    }
    char host[4096];
    bool tls = parse_tls_prefix(host_text, host);
    // Happens for an empty argument or a bare prefix such as "tls:".
    if (!host[0]) {
        core_message("#connect: no host given.\n");
        return -1;
    }
    char *host_copy = text_dup(host);
    char *id_copy = text_dup(id);
    if (!host_copy || !id_copy)
        fatal_system_error("malloc");
    if (opt(OPT_INFO))
        core_message("#connecting to %s%s %d...\n", tls ? "tls:" : "", host, port);
    // on_done is called later with the outcome; until then the row exists with the connection
    // still in progress.
    int handle = net_open(host, port, tls, on_done, 0);
    if (handle < 0) {
        core_message("#connect: too many open connections\n");
        free(host_copy);
        free(id_copy);
        return -1;
    }
    ConnRow *row = &conn_table[index];
    memset(row, 0, sizeof *row);
    row->id = id_copy;
    row->host = host_copy;
    row->port = port;
    row->handle = handle;
    row->flags = CONN_FLAG_ACTIVE;
    handle_map[handle] = (unsigned char)(index + 1);
    if (index + 1 > table_length)
        table_length = index + 1;
    conn_open_count++;
    report_event(row, CONN_EVENT_OPENED);
    if (opt(OPT_INFO) && conn_open_count > 1)
        core_message("#default connection is now \"%s\"\n", id);
    // The new connection becomes both current and default.
    current_conn = handle;
    conn_set_default(handle);
    if (opt(OPT_SENDSIZE))
        conn_send_window_size(default_conn);
    return handle;
}

static void release(int handle)
{
    ConnRow *row = conn_row(handle);
    if (!row)
        return;
    // The event loop stops watching before the socket is closed.
    if (row->watch_mask)
        watch(row, 0);
    row->watch_mask = 0;
    if (handle == last_written) {
        // Lines buffered for this handle are dropped unsent.
        out_lines_fill = 0;
        last_written = -1;
    }
    net_close(handle);
    login_connection_closed(handle);
    mccp_stop(row);
    if (handle == default_conn)
        receive_default_closed();
    dynstr_free(row->pending);
    row->pending = NULL;
    oob_row_release(row);
    row->oob_accepted = 0;
    handle_map[handle] = 0;
    free(row->id);
    free(row->host);
    row->id = row->host = NULL;
    conn_open_count--;
    // The default passes to the first remaining row in table order, and the player is told which.
    if (handle == default_conn) {
        default_conn = -1;
        for (int i = 0; i < table_length; i++)
            if (conn_table[i].id) {
                default_conn = conn_table[i].handle;
                core_message("#default connection is now \"%s\"\n", conn_table[i].id);
                break;
            }
        clear_line_mode();
    }
    if (handle == current_conn)
        current_conn = -1;
    // Trims trailing free rows, so table_length stays one past the last used row.
    while (table_length > 0 && !conn_table[table_length - 1].id)
        table_length--;
}

static void after_last_closed(bool was_default)
{
    // Acts only when the closed connection was the default and no other took its place: quits if
    // OPT_EXIT is set, else prints a hint.
    if (!was_default || default_conn >= 0)
        return;
    if (opt(OPT_EXIT))
        core_hooks.quit();
    else
        core_message("#no connections left. Type #quit to quit.\n");
}

void conn_close(const char *id)
{
    int handle;
    if (id) {
        handle = conn_find(id);
        if (handle < 0) {
            core_message("#no such connection: \"%s\"\n", id);
            return;
        }
    } else {
        // With no id the current connection is closed, and nothing happens if it is already gone.
        handle = current_conn;
        if (!conn_row(handle))
            return;
    }
    ConnRow *row = conn_row(handle);
    if (handle == default_conn)
        receive_default_closed();
    core_message("#connection on \"%s\" closed.\n", row->id);
    // Only on this path, and only when nothing was received over a plain connection, does it
    // suggest TLS.
    if (!id && !row->got_data && !net_is_tls(handle))
        core_message("#the server closed the connection without sending anything. If port %d expects TLS, "
                     "connect with tls:%s\n",
                     row->port, row->host);
    report_event(row, CONN_EVENT_CLOSED);
    // Taken before release, which changes default_conn.
    bool was_default = handle == default_conn;
    release(handle);
    after_last_closed(was_default);
}

static void write_buffer(void)
{
    if (out_lines_fill == 0)
        return;
    ConnRow *row = conn_row(last_written);
    if (!row) {
        // The connection written to is gone: the lines are wiped and dropped, not sent elsewhere.
        login_wipe(out_lines, (size_t)out_lines_fill);
        out_lines_fill = 0;
        core_message("#no open connections. Use '#connect main <address> <port>' to open a connection.\n");
        return;
    }
    int n = net_write(last_written, out_lines, out_lines_fill);
    // a line sent may have been a password
    login_wipe(out_lines, (size_t)out_lines_fill);
    out_lines_fill = 0;
    if (n < 0)
        core_message("#write error on \"%s\": %s\n", row->id, net_error(row->handle));
    else
        conn_sent_bytes += n;
}

void conn_flush_lines(void) { write_buffer(); }

static void put_byte(char c)
{
    if (out_lines_fill >= CONN_OUT_SIZE)
        write_buffer();
    out_lines[out_lines_fill++] = c;
}

void conn_send_line(int handle, const char *text)
{
    // before the reprint buffer takes the line: the prompt answered came first
    receive_line_sent(handle);
    if (handle == default_conn) {
        // a login's password is logged and reprinted masked
        static DynStr masked_copy;
        const char *shown = login_masked(text, &masked_copy);
        // Under no-echo the line is logged as empty and not added to the reprint buffer.
        logs_sent_line((line_mode & LINE_MODE_NO_ECHO) ? "" : shown);
        if (opt(OPT_REPRINT) && !(line_mode & LINE_MODE_NO_ECHO))
            receive_reprint_add(shown);
    }
    // Lines queued for another connection are written before this one takes the buffer, so each
    // connection gets its lines in order.
    if (handle != last_written) {
        write_buffer();
        last_written = handle;
    }
    for (const char *p = text; *p; p++) {
        put_byte(*p);
        // Byte 255 is doubled, as telnet requires for a data byte equal to IAC.
        if ((unsigned char)*p == 255)
            put_byte(*p);
    }
    put_byte('\n');
}

void conn_send_raw(int handle, const char *bytes, int length)
{
    // Buffered lines go out first, so raw bytes always follow them.
    write_buffer();
    ConnRow *row = conn_row(handle);
    if (!row) {
        core_message("#no open connections. Use '#connect main <address> <port>' to open a connection.\n");
        return;
    }
    // Only the queued lines count as sent text (#net); raw bytes do not.
    if (net_write(handle, bytes, length) < 0)
        core_message("#write error on \"%s\": %s\n", row->id, net_error(handle));
}

void conn_send_window_size(int handle)
{
    write_buffer();
    ConnRow *row = conn_row(handle);
    if (row)
        naws_send(row);
}

void conn_poll_all(void)
{
    for (int i = 0; i < table_length; i++) {
        ConnRow *row = &conn_table[i];
        if (!row->id)
            continue;
        int handle = row->handle;
        // A row is closed only when the flush failed and the connection is in the failed state;
        // other flush failures are left for the next poll.
        if (net_flush(handle) < 0 && net_state(handle) == CONN_FAILED) {
            core_message("#connection \"%s\": write failed: %s\n", row->id, net_error(handle));
            // A copy: closing frees the row's id, and ids may be long.
            char *id = text_dup(row->id);
            if (!id)
                fatal_system_error("malloc");
            conn_close(id);
            free(id);
            continue;
        }
        int mask = wanted_mask(handle);
        // The watch callback runs only when the wanted events change.
        if (mask != row->watch_mask)
            watch(row, mask);
    }
}

static void on_done(int handle, bool ok, long user)
{
    ConnRow *row = conn_row(handle);
    if (!row)
        return;
    if (ok) {
        if (opt(OPT_INFO)) {
            if (net_is_tls(handle))
                core_message("#connected to %s %d (%s)\n", row->host, row->port, net_tls_info(handle));
            else
                core_message("#connected to %s %d\n", row->host, row->port);
        }
        // Once connected, reading starts, plus writing if data already waits.
        watch(row, wanted_mask(handle));
        report_event(row, CONN_EVENT_CONNECTED);
        return;
    }
    core_message("#connect \"%s\" (%s%s %d) failed: %s\n", row->id, net_is_tls(handle) ? "tls:" : "",
                 row->host, row->port, net_error(handle));
    report_event(row, CONN_EVENT_FAILED);
    int previous = current_conn;
    // The failed handle is made current while it is released, so release clears it; afterwards
    // current goes back to the previous one, or to the default if the failed connection was
    // current.
    current_conn = handle;
    release(handle);
    if (conn_open_count == 0 && opt(OPT_EXIT)) {
        core_hooks.quit();
        return;
    }
    current_conn = previous == handle ? default_conn : previous;
}

// ---- commands ----------------------------------------------------------

void cmd_connect(char *arg)
{
    char *words[4];
    int count = 0;
    char *p = arg;
    // Splits the argument in place into at most four space-separated words; anything after a
    // fourth word is ignored.
    while (count < 4) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        words[count++] = p;
        while (*p && *p != ' ')
            p++;
        if (*p)
            *p++ = 0;
    }
    // With no arguments the open connections are listed instead.
    if (count == 0) {
        int n = conn_open_count;
        if (n == 1)
            core_message("#%s connection%s opened%c\n", "The following", " is", ':');
        else if (n > 1)
            core_message("#%s connection%s opened%c\n", "The following", "s are", ':');
        else
            core_message("#%s connection%s opened%c\n", "No", "s are", '.');
        for (int i = 0; i < table_length; i++) {
            ConnRow *row = &conn_table[i];
            if (!row->id)
                continue;
            int h = row->handle;
            bool tls = net_is_tls(h);
            const char *info = net_tls_info(h);
            bool has_info = info && *info;
            char info_copy[512];
            copy_limited(info_copy, info ? info : "", sizeof info_copy - 1);
            core_message("MUD %sactive %s ##%s\t (%s%s %d)%s%s\n", (row->flags & CONN_FLAG_ACTIVE) ? "   " : "non",
                         h == default_conn ? "(default)" : "         ", row->id, tls ? "tls:" : "", row->host,
                         row->port, net_state(h) == CONN_CONNECTING ? " connecting" : "", has_info ? " " : "");
            if (has_info)
                core_message("\t\t\t %s\n", info_copy);
        }
        return;
    }
    const char *init = NULL;
    const char *host;
    int port;
    // Four words: id, init text, host, port; three: id, host, port. With one or two words the
    // default host and port are used, and the second word is the init text.
    if (count >= 3) {
        if (count == 4) {
            init = words[1];
            host = words[2];
            // atoi makes a port that is not a number 0.
            port = atoi(words[3]);
        } else {
            host = words[1];
            port = atoi(words[2]);
        }
        // The default host is saved as a #host line, which holds no line
        // break: a "host" with one (no name can have it) is not kept.
        if (!default_host[0] && !strpbrk(host, "\r\n")) {
            copy_limited(default_host, host, CORE_PATH_MAX - 1);
            default_port = port;
        }
    } else {
        if (count == 2)
            init = words[1];
        if (!default_host[0]) {
            core_message("#connect: no host defined!\n#syntax: #connect session-id [[init-str] [hostname] [port]]\n");
            return;
        }
        host = default_host;
        port = default_port;
    }
    char host_copy[CORE_PATH_MAX];
    copy_limited(host_copy, host, CORE_PATH_MAX - 1);
    // The init text runs once the new connection is open and the default one.
    if (conn_open(words[0], host_copy, port) >= 0 && init && *init) {
        char *copy = text_dup(init);
        if (copy) {
            dispatch_instruction(copy, 0, 0, 1);
            free(copy);
        }
    }
}

void cmd_zap(char *arg)
{
    char *name = skip_spaces(arg);
    if (!*name) {
        core_message("#zap: no connection name.\n");
        return;
    }
    conn_close(name);
}

void cmd_snoop(char *arg)
{
    char *name = skip_spaces(arg);
    if (!*name) {
        core_message("#snoop: which connection?\n");
        return;
    }
    ConnRow *row = conn_row(conn_find(name));
    if (!row) {
        core_message("#no such connection: %s\n", name);
        return;
    }
    // #snoop toggles the active flag; an unknown name gives handle -1, for which conn_row returns
    // null.
    row->flags ^= CONN_FLAG_ACTIVE;
    if (opt(OPT_INFO))
        core_message("#connection %s is now %sactive.\n", row->id, (row->flags & CONN_FLAG_ACTIVE) ? "" : "non");
}

void cmd_spawn(char *arg)
{
    char *p = skip_spaces(arg);
    char *space = strchr(p, ' ');
    // Only the syntax is checked: a name followed by a command gets the not-supported message.
    if (*p && space && *skip_spaces(space))
        core_message("#spawn: running programs as connections is not supported by Brackle.\n");
    else
        core_message("#syntax: #spawn connect-id command\n");
}

void cmd_host(char *arg)
{
    if (definition_breaks_line("host", arg))
        return;
    char *p = skip_spaces(arg);
    if (!*p) {
        // With no argument the current setting is put into the next input line for editing, its
        // host capped at 4000 characters; when snprintf reports a longer result, the length passed
        // is clipped to the buffer.
        if (default_host[0]) {
            char text[CORE_PATH_MAX + 32];
            int n = snprintf(text, sizeof text, "#host %.*s %d", 4000, default_host, default_port);
            set_next_input(text, n < (int)sizeof text ? n : (int)sizeof text - 1);
        } else {
            core_message("#syntax: #host hostname port\n");
        }
        return;
    }
    char *space = strchr(p, ' ');
    if (!space || !*skip_spaces(space)) {
        core_message("#host: missing portnumber.\n");
        return;
    }
    *space = 0;
    copy_limited(default_host, p, CORE_PATH_MAX - 1);
    // A port that is not a number becomes 0.
    default_port = atoi(skip_spaces(space + 1));
    if (opt(OPT_INFO))
        core_message("#host set to: %s %d\n", default_host, default_port);
}

void cmd_init(char *arg)
{
    if (definition_breaks_line("init", arg))
        return;
    char *p = skip_spaces(arg);
    // Without '=' the current init text is put into the next input line, written as "#init ="
    // followed by the text.
    if (*p != '=') {
        char text[CORE_PATH_MAX + 16];
        int n = snprintf(text, sizeof text, "#init =%.*s", 4000, init_text);
        set_next_input(text, n < (int)sizeof text ? n : (int)sizeof text - 1);
        return;
    }
    p++;
    // A bare "=" clears the init text.
    if (!*p) {
        init_text[0] = 0;
        if (opt(OPT_INFO))
            core_message("#init cleared.\n");
        return;
    }
    copy_limited(init_text, p, CORE_PATH_MAX - 1);
    if (opt(OPT_INFO))
        core_message("#init: %s\n", init_text);
}
