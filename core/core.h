// The command core's boundary: the callbacks it reaches the GUI through and
// the entry points the GUI drives it with. Everything runs on the GUI thread.
#pragma once

// Slot order is fixed; any slot may be null and is then skipped.
struct CoreCallbacks {
    void (*output)(const char *bytes, int length);              // 0
    void (*beep)(void);                                         // 1 (network layer only)
    void (*set_no_echo)(int on);                                // 2
    void (*set_input)(const char *text, int cursor);            // 3
    int (*key_capture)(int timeout_ms);                         // 4
    void (*watch_socket)(int handle, int sock, int mask, int old_mask);  // 5
    void (*connection_event)(int handle, const char *id, const char *host,
                             int port, int tls, int event);     // 6
    int (*trust_prompt)(const char *host, int port, const char *fingerprint,
                        const char *reason);                    // 7 (network layer only)
    void (*wake)(void);                                         // 8 (network layer only)
    void (*exit)(int status);                                   // 9
    int (*may_save)(const char *definitions_file);              // 10
};

enum {
    CONN_EVENT_OPENED = 1,
    CONN_EVENT_CONNECTED = 2,
    CONN_EVENT_CLOSED = 3,
    CONN_EVENT_FAILED = 4,
};

void core_set_autoconnect(int flag);
void core_set_paths(const char *config_dir, const char *help_path);
const char *core_config_dir(void);
int core_init(const CoreCallbacks *callbacks, int argc, char **argv);
void core_set_screen_size(int columns, int lines);
void core_enter_line(const char *text);
int core_run_command(const char *text);
// Milliseconds until the core wants to run again, or -1 when nothing is pending.
int core_tick(void);
void core_read_connection(int handle);
void core_connection_ready(int handle);
// Whether a key's sequence is bound: 0 not, 1 to a command, 2 to an editing
// function (whose name then goes to *function_name when it is given).
int core_key_binding_kind(const char *sequence, int length, const char **function_name);
// Runs the binding of a key on the input line's text (`buffer`, `size`
// bytes of room) and cursor, which come back changed; 0 when not bound.
int core_run_key_binding(const char *sequence, int length, char *buffer, int size, int *cursor);
void core_set_protected_file(const char *name);
int core_save(void);
const char *core_definitions_file(void);
int core_open_definitions(const char *name);
int core_history_add(const char *text);
int core_open_connections(void);
// The login of a saved server, for the default connection (just opened):
// sent once it is open. `form` is one line with "{name}" and "{password}"
// in their places; with `at_prompts` the name and then the password are
// sent, each when the server shows its next prompt. From now on a line sent
// or typed that matches the form, or is the password, is shown and logged
// with "********" in the password's place.
void core_set_login(const char *form, const char *name, const char *password, int at_prompts);
// A typed line as the history may keep it: the password masked as above.
// The text itself, or a copy valid until the next call.
const char *core_masked_line(const char *text);
const char *core_default_connection_name(void);

// Definitions as rows for the definitions managers. Kinds: 1 aliases,
// 2 actions, 3 marks, 4 key bindings, 5 variables, 6 timers, 7 prompts,
// 8 substitutions. The sink sees each definition's name, the command that
// recreates it and whether it is on; the texts are valid only during the
// call. An unknown kind exports nothing.
enum { DEF_KIND_FIRST = 1, DEF_KIND_LAST = 8 };
typedef void (*DefinitionSink)(const char *name, const char *command, unsigned enabled, void *user);
void export_definitions(int kind, DefinitionSink sink, void *user);
