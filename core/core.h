// The command core's boundary: the callbacks it reaches the GUI through and
// the entry points the GUI drives it with. Everything runs on the GUI thread.
#pragma once

#include "core/base/callbacks.h"

void core_set_autoconnect(int flag);
void core_set_paths(const char *config_dir, const char *help_path);
const char *core_config_dir(void);
int core_init(const CoreCallbacks *callbacks, int argc, char **argv);
// Puts the core back as a fresh start left it, for the next test: every
// definition but the key bindings, the timers, options and settings, the
// session's state, every connection closed (their messages are output).
void core_reset(void);
void core_set_screen_size(int columns, int lines);
// Whether the session's text encoding is UTF-8 (told to servers that ask
// for the terminal type).
void core_set_utf8(int on);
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
// The keys the shell's menus take before the key bindings see them: each
// as the sequence the key would send (as for core_run_key_binding), the
// shortcut's name and the menu item ("Ctrl+K", "Connect…"). #bind marks
// the bindings they hide. A call replaces the list; count 0 empties it.
struct CoreMenuKey {
    const char *sequence;
    int length;
    const char *shortcut;
    const char *item;
};
void core_set_menu_keys(const CoreMenuKey *keys, int count);
void core_set_protected_file(const char *name);
int core_save(void);
const char *core_definitions_file(void);
// 0 opened (or created), -1 failed, 1 the player is being asked (slot 12).
int core_open_definitions(const char *name);
// Answers the question of slot 12 with one of the CORE_LOAD_* choices
// (loading the very bytes it described);
// 0 when no question is open.
int core_answer_load(int choice);
// The file of the open question, or null.
const char *core_load_question(void);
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

// Definitions of one DEF_KIND_* as rows for the definitions managers, one
// call of the sink each. An unknown kind exports nothing.
void export_definitions(int kind, DefinitionSink sink, void *user);

// Reader mode (#tts): 0 off, 1 on, 2 waiting for speech-dispatcher.
int core_reader_mode(void);
// Speaks UTF-8 text from the shell (review keys, dialogs) at once, stopping
// what is spoken and what waits; nothing while reader mode is off.
void core_speak(const char *text);
void core_speech_stop(void);
// The session encoding of the core's text, for speaking it: 1 Latin-1.
void core_set_speech_latin1(int latin1);
// The reader options the shell keeps: new output interrupts, and the
// player's own commands are spoken.
void core_reader_options(int *interrupt, int *echo);
void core_set_reader_options(int interrupt, int echo);
