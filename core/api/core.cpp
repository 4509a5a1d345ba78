// Entry points through which the GUI drives the core: its start-up and
// reset, its settings, saving, and quitting (the periodic step is in
// tick.cpp, the input line's keys in input.cpp).
#include "core/core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/commands/session.h"
#include "core/commands/table.h"
#include "core/session/conn.h"
#include "core/file/defs.h"
#include "core/file/defs_trust.h"
#include "core/run/dispatch.h"
#include "core/kinds/actions.h"
#include "core/kinds/edit.h"
#include "core/run/enter_line.h"
#include "core/kinds/gauges.h"
#include "core/kinds/keys.h"
#include "core/session/login.h"
#include "core/kinds/logs.h"
#include "core/session/mccp.h"
#include "core/session/oob.h"
#include "core/session/naws.h"
#include "core/screen/output.h"
#include "core/session/show.h"
#include "core/lang/params.h"
#include "core/screen/prompt.h"
#include "core/base/clock.h"
#include "core/base/hooks.h"
#include "core/base/quit.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core/text/text.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"
#include "core/screen/speech.h"

// Printed in the greeting core_init writes before loading anything.
#define CORE_VERSION "1.2.23"

// When non-zero, core_init opens the default host as connection "main" at start.
static int autoconnect;

void core_set_autoconnect(int flag) { autoconnect = flag; }

// Call before core_init: core_init applies its default help path only when help_path is still
// empty.
void core_set_paths(const char *dir, const char *help)
{
    if (dir) {
        // The limit, one below that of help_path, leaves a byte for the slash appended below. For
        // example, "/home/p/.brackle" becomes "/home/p/.brackle/". A path already ending in '/' or
        // '\' is left as it is.
        copy_limited(config_dir, dir, 4094);
        int n = (int)strlen(config_dir);
        if (n > 0 && config_dir[n - 1] != '/' && config_dir[n - 1] != '\\') {
            config_dir[n] = '/';
            config_dir[n + 1] = 0;
        }
    }
    if (help)
        copy_limited(help_path, help, 4095);
}

const char *core_config_dir(void) { return config_dir; }

int core_init(const CoreCallbacks *cb, int argc, char **argv)
{
    // 1
    core_hooks.run = dispatch_instruction;
    // The hooks and the callbacks are set before anything else, so any output or error during the
    // rest of start-up already reaches the GUI.
    core_hooks.quit = core_quit;
    core_hooks.enter_line = edit_enter_line;
    init_text[0] = 0;
    callbacks = cb;
    conn_reset_table();
    strcpy(group_delim, "@");
    // 2
    core_start_ms = clock_now_ms();
    core_start_cpu = clock_cpu_seconds();
    // Seeded from the start time, so random values differ from run to run.
    srand((unsigned)core_start_ms);
    // 3
    command_table_install();
    // 4
    const char *dir = getenv("WENDLEDIR");
    // WENDLEDIR, given a trailing slash, overrides the base directory; otherwise it is the config
    // directory.
    if (dir && *dir) {
        copy_limited(base_dir, dir, CORE_PATH_MAX - 2);
        int n = (int)strlen(base_dir);
        if (base_dir[n - 1] != '/') {
            base_dir[n] = '/';
            base_dir[n + 1] = 0;
        }
    } else {
        copy_limited(base_dir, config_dir, CORE_PATH_MAX - 1);
    }
    if (!help_path[0]) {
        const char *help = getenv("WENDLEHELP");
        copy_limited(help_path, help && *help ? help : "wendle.help", CORE_PATH_MAX - 1);
    }
    // 5
    variables_init();
    // Both texts get 99-byte strings if not already present. Failing to allocate either is fatal,
    // since later steps write into them.
    if (!*prompt_text)
        *prompt_text = dynstr_new(99);
    if (!*last_line_text)
        *last_line_text = dynstr_new(99);
    if (!*prompt_text || !*last_line_text)
        fatal_system_error("malloc");
    dispatch_init();
    // 6
    edit_init();
    // Defaults until the GUI calls core_set_screen_size. The wrap width is one column less than
    // the screen width, as there.
    screen_columns = 80;
    screen_lines = 24;
    wrap_width = 79;
    strcpy(hilite_end, "\033[0m");
    // 7
    out_printf("Brackle, built on the wendle %s core. #help lists the commands, #ver credits the authors.\n",
               CORE_VERSION);
    // 8
    bool loaded = false;
    // With 1 or 3 arguments no definitions file is used: default keys are bound, and the
    // 3-argument form also names the host and port. With 2 or 4, argv[1] is the definitions file
    // and the optional pair follows it. Any other count loads and binds nothing.
    if (argc == 1 || argc == 3) {
        bind_defaults();
        if (argc == 3) {
            copy_limited(default_host, argv[1], CORE_PATH_MAX - 1);
            default_port = atoi(argv[2]);
        }
    } else if (argc == 2 || argc == 4) {
        set_definitions_file(argv[1]);
        defs_trust_start(definitions_file);
        // A file that cannot be read is created from the defaults, with strings capped at 1 MiB,
        // and saved at once.
        if (access(definitions_file, R_OK) != 0) {
            out_printf("#creating %s\n", definitions_file);
            bind_defaults();
            dynstr_limit = 1048576;
            if (argc == 4) {
                copy_limited(default_host, argv[2], CORE_PATH_MAX - 1);
                default_port = atoi(argv[3]);
            }
            definitions_save();
        } else {
            loaded = definitions_load_at_start() == 1;
            // Default keys are bound only if the load failed and left no keys, so keys from a
            // partly loaded file are kept.
            if (!loaded && keys_count() == 0) {
                bind_defaults();
            }
            // Host and port given on the command line are applied after loading, so they override
            // the file's own.
            if (argc == 4) {
                copy_limited(default_host, argv[2], CORE_PATH_MAX - 1);
                default_port = atoi(argv[3]);
            }
        }
    }
    // 9
    line_counter = screen_lines - 1;
    // 10
    if (!default_host[0]) {
        // Without a host, the init text runs only if the file loaded. A file just created, or with
        // no host, runs nothing.
        if (loaded && init_text[0]) {
            char copy[CORE_PATH_MAX];
            copy_limited(copy, init_text, CORE_PATH_MAX - 1);
            // dispatch_instruction takes a writable buffer, so the init text is copied rather than
            // passed as it is.
            dispatch_instruction(copy, 0, 0, 1);
        }
    } else if (autoconnect) {
        char host[CORE_PATH_MAX];
        copy_limited(host, default_host, CORE_PATH_MAX - 1);
        // The init text runs only after the "main" connection opened, so it can send to it.
        if (conn_open("main", host, default_port) >= 0 && init_text[0]) {
            char *copy = text_dup(init_text);
            if (copy) {
                dispatch_instruction(copy, 0, 0, 1);
                free(copy);
            }
        }
    }
    // 11
    core_tick();
    // The first tick flushes the greeting, runs any due timers and returns when the next is due.
    return 0;
}

// Lowest layer first. Closing the connections prints and counts, so it
// comes after the settings it reads; speech and the compression counts
// are reset after it, since closing feeds them.
void core_reset(void)
{
    state_reset();
    out_reset();
    params_clear_all();
    definitions_reset_but_keys();
    timer_clear();
    actions_reset_counters();
    oob_session_reset();
    receive_reset();
    receive_prompt_wait_ms = 0;
    login_clear();
    definitions_kept_clear();
    // Each id is duplicated before the close, so the name conn_close works from does not live in
    // the row being closed.
    for (int i = 0; i < CONN_ROWS; i++)
        if (conn_table[i].id) {
            char *id = text_dup(conn_table[i].id);
            if (id) {
                conn_close(id);
                free(id);
            }
        }
    core_tick();
    speech_reset();
    mccp_reset();
}

void core_set_screen_size(int columns, int lines)
{
    // Sizes are clamped to at least 20 columns and 2 lines. An unchanged size returns early, so
    // the server is told only about real changes. For example, 100 columns gives a wrap width of
    // 99.
    if (columns < 20)
        columns = 20;
    if (lines < 2)
        lines = 2;
    if (columns == screen_columns && lines == screen_lines)
        return;
    screen_columns = columns;
    screen_lines = lines;
    wrap_width = columns - 1;
    naws_size_changed();
}

void core_set_utf8(int on) { telnet_set_utf8(on != 0); }

void core_enter_line(const char *text)
{
    current_conn = default_conn;
    core_error = 0;
    // In no-echo mode, typically a password, the line goes straight to the connection. History,
    // commands and the gauge refresh are bypassed, and the edit line is emptied.
    if (line_mode & LINE_MODE_NO_ECHO) {
        char line[EDIT_SIZE];
        copy_limited(line, text, EDIT_SIZE - 2);
        conn_send_line(current_conn, line);
        edit_set("", 0, 0);
        edit_show();
        return;
    }
    edit_set(text, EDIT_SIZE - 2, EDIT_SIZE);
    edit_enter_line();
    edit_show();
    gauges_refresh();
}

// run_line gets a writable copy, limited to CORE_PATH_MAX - 1 bytes. Its result is returned after
// the gauges refresh.
int core_run_command(const char *text)
{
    core_error = 0;
    current_conn = default_conn;
    char copy[CORE_PATH_MAX];
    copy_limited(copy, text, CORE_PATH_MAX - 1);
    int result = run_line(copy, 1);
    gauges_refresh();
    return result;
}

// A null name clears the protected file.
void core_set_protected_file(const char *name)
{
    if (name)
        copy_limited(protected_file, name, CORE_PATH_MAX - 1);
    else
        protected_file[0] = 0;
}

int core_save(void) { return definitions_save(); }

const char *core_definitions_file(void) { return definitions_file; }

int core_history_add(const char *text)
{
    char line[EDIT_SIZE];
    copy_limited(line, text, EDIT_SIZE - 1);
    return history_add(line);
}

void core_set_login(const char *form, const char *name, const char *password, int at_prompts)
{
    login_set(default_conn, form, name, password, at_prompts != 0);
}

// The masked text lives in one static string reused on each call, so it is valid only until the
// next call.
const char *core_masked_line(const char *text)
{
    static DynStr copy;
    return login_masked(text, &copy);
}

int core_open_connections(void) { return conn_open_count > 0; }

// Returns NULL when the default connection has no row.
const char *core_default_connection_name(void)
{
    ConnRow *row = conn_row(default_conn);
    return row ? row->id : NULL;
}

// ---- quitting ----------------------------------------------------------

void core_quit(void) { session_quit(); }

// Returns 1 when speech is on, 2 when it is wanted but not running, and 0 otherwise.
int core_reader_mode(void) { return speech_on ? 1 : speech_wanted ? 2 : 0; }

void core_speak(const char *text)
{
    if (text)
        speech_say_now(text, true);
}

void core_speech_stop(void) { speech_stop(); }

void core_set_speech_latin1(int latin1) { speech_set_latin1(latin1 != 0); }

void core_reader_options(int *interrupt, int *echo)
{
    *interrupt = speech_interrupt ? 1 : 0;
    *echo = speech_echo ? 1 : 0;
}

void core_set_reader_options(int interrupt, int echo)
{
    speech_interrupt = interrupt != 0;
    speech_echo = echo != 0;
}
