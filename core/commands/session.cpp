// #net, #cpu and #quit: the session's statistics and ending it.
#include "core/commands/session.h"

#include <stdlib.h>

#include "core/base/callbacks.h"
#include "core/base/clock.h"
#include "core/base/state.h"
#include "core/commands/handlers.h"
#include "core/file/defs.h"
#include "core/kinds/logs.h"
#include "core/screen/message.h"
#include "core/screen/output.h"
#include "core/session/conn.h"
#include "core/session/mccp.h"
#include "core/text/text.h"

void cmd_net(char *arg)
{
    core_message("#received from host: %ld chars, sent to host: %ld chars.\n", (long)conn_received_bytes,
                 (long)conn_sent_bytes);
    if (mccp_used)
        core_message("#compressed: received %ld bytes, %ld chars after inflating.\n", (long)mccp_compressed_bytes,
                     (long)mccp_inflated_bytes);
}

void cmd_cpu(char *arg)
{
    double used = clock_cpu_seconds() - core_start_cpu;
    double wall = (double)(clock_now_ms() - core_start_ms) / 1000.0;
    double share = (wall <= 0 || wall < used) ? 100.0 : used * 100.0 / wall;
    core_message("#CPU time used: %.3f sec. (%.2f%%)\n", used, share);
}

void session_quit(void)
{
    logs_close_all();
    definitions_save();
    cmd_net(NULL);
    cmd_cpu(NULL);
    out_flush();
    // The window's slot ends the process; one that returns (a test, a fuzz
    // run) keeps it, and the core carries on.
    if (callbacks && callbacks->exit) {
        callbacks->exit(0);
        return;
    }
    exit(0);
}

void cmd_quit(char *arg)
{
    if (*skip_spaces(arg)) {
        core_message("#quit: spurious argument?\n");
        return;
    }
    session_quit();
}

void cmd_qui(char *arg) { core_message("#you have to write '#quit' - no less, to quit!\n"); }
