// #connect, #zap, #snoop, #spawn, #host and #init: opening, listing and
// closing connections, and the default host and init text they use.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/kinds/common.h"
#include "core/run/dispatch.h"
#include "core/screen/message.h"
#include "core/session/conn.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "net/net.h"

// Runs the connection commands over the shared connection table and the saved defaults:
// default_host, default_port and init_text. #connect with no words lists every used row of
// conn_table; otherwise it opens a connection, taking missing host and port from the defaults and
// recording the first explicit host as the default. #zap closes a connection by name, #snoop flips
// its active flag, and #spawn only answers with a message. #host and #init either set their value
// or, with no value given, put the current one back as the next input line.
void cmd_connect(char *arg)
{
    char *words[4];
    int count = 0;
    char *p = arg;
    // Splits arg in place by writing a NUL over the space after each word, taking at most four
    // words: "a b c d e" gives a, b, c and d, and e is ignored.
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
    if (count == 0) {
        int n = conn_open_count;
        // The count only picks the header wording: 1 gives "The following connection is opened:",
        // 3 gives "…connections are opened:", 0 gives "No connections are opened."
        if (n == 1)
            core_message("#%s connection%s opened%c\n", "The following", " is", ':');
        else if (n > 1)
            core_message("#%s connection%s opened%c\n", "The following", "s are", ':');
        else
            core_message("#%s connection%s opened%c\n", "No", "s are", '.');
        for (int i = 0; i < CONN_ROWS; i++) {
            ConnRow *row = &conn_table[i];
            // A zero id marks an unused row.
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
    // Maps the word count to fields: one word is the id alone, two are id and init, three are id,
    // host and port, and four are id, init, host and port. The port comes from atoi, so "4000x"
    // gives 4000 and a non-number gives 0.
    if (count >= 3) {
        if (count == 4) {
            init = words[1];
            host = words[2];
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
        // With fewer than three words the host must come from the saved default, so none saved
        // means no connection is tried.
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
    // A name that conn_find cannot match leaves conn_row with no row, which is reported here.
    ConnRow *row = conn_row(conn_find(name));
    if (!row) {
        core_message("#no such connection: %s\n", name);
        return;
    }
    // XOR flips the flag, so two #snoop calls on one name restore the first state.
    row->flags ^= CONN_FLAG_ACTIVE;
    if (opt(OPT_INFO))
        core_message("#connection %s is now %sactive.\n", row->id, (row->flags & CONN_FLAG_ACTIVE) ? "" : "non");
}

void cmd_spawn(char *arg)
{
    char *p = skip_spaces(arg);
    char *space = strchr(p, ' ');
    // Even a well-formed call, an id followed by a non-blank command, only gets the unsupported
    // message.
    if (*p && space && *skip_spaces(space))
        core_message("#spawn: running programs as connections is not supported by Brackle.\n");
    else
        core_message("#syntax: #spawn connect-id command\n");
}

void cmd_host(char *arg)
{
    // A true result ends the command before the default host changes.
    if (definition_breaks_line("host", arg))
        return;
    char *p = skip_spaces(arg);
    if (!*p) {
        if (default_host[0]) {
            char text[CORE_PATH_MAX + 32];
            // snprintf returns the length it wanted, so a cut line would give n equal to or above
            // sizeof text; the length is then clamped to sizeof text - 1.
            int n = snprintf(text, sizeof text, "#host %.*s %d", 4000, default_host, default_port);
            set_next_input(text, n < (int)sizeof text ? n : (int)sizeof text - 1);
        } else {
            core_message("#syntax: #host hostname port\n");
        }
        return;
    }
    char *space = strchr(p, ' ');
    // "#host somehost" with no port, or with only trailing spaces, is refused and the default
    // stays unchanged.
    if (!space || !*skip_spaces(space)) {
        core_message("#host: missing portnumber.\n");
        return;
    }
    *space = 0;
    copy_limited(default_host, p, CORE_PATH_MAX - 1);
    default_port = atoi(skip_spaces(space + 1));
    if (opt(OPT_INFO))
        core_message("#host set to: %s %d\n", default_host, default_port);
}

void cmd_init(char *arg)
{
    if (definition_breaks_line("init", arg))
        return;
    char *p = skip_spaces(arg);
    // Anything not starting with '=' recalls the current text as "#init =…"; "#init =" with
    // nothing after it clears the text.
    if (*p != '=') {
        char text[CORE_PATH_MAX + 16];
        int n = snprintf(text, sizeof text, "#init =%.*s", 4000, init_text);
        set_next_input(text, n < (int)sizeof text ? n : (int)sizeof text - 1);
        return;
    }
    p++;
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
