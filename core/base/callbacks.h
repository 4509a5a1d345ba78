// The callbacks the core reaches the GUI through (the shell fills them and
// hands them to core_init), the events of slot 6, the answers to slot 12
// and the sink the managers' rows go to. Lower layers include this alone;
// the shell sees it through core/core.h.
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
    // 9: ends the process after #quit (status 0) or a fatal error (1); after
    // #quit a slot that returns keeps the process running.
    void (*exit)(int status);                                   // 9
    int (*may_save)(const char *definitions_file);              // 10
    // 11: the texts of the status-bar gauges (#gauge) in definition order,
    // after any of them changed; in the session's encoding.
    void (*set_gauges)(const char *const *texts, int count);
    // 12: a definitions file Brackle did not write is to be loaded (#load,
    // core_open_definitions, the window's file at start). It is a script,
    // so the player chooses first: `summary` says what it defines and
    // which of its lines act as it loads (session encoding, lines ended by
    // line feeds; valid during the call). The shell answers later, outside
    // the core, with core_answer_load. Without this slot such a load is
    // refused unless its command names the choice.
    void (*ask_load)(const char *file, const char *summary);
};

enum {
    CONN_EVENT_OPENED = 1,
    CONN_EVENT_CONNECTED = 2,
    CONN_EVENT_CLOSED = 3,
    CONN_EVENT_FAILED = 4,
};

// The choices for a definitions file Brackle did not write: run every
// line, run only the lines that define (leaving out those that act at
// once), or load nothing.
enum { CORE_LOAD_ALL = 1, CORE_LOAD_DEFINITIONS = 2, CORE_LOAD_CANCEL = 3 };

// Definitions as rows for the definitions managers. Kinds: 1 aliases,
// 2 actions, 3 marks, 4 key bindings, 5 variables, 6 timers, 7 prompts,
// 8 substitutions, 9 GMCP handlers, 10 MSDP handlers, 11 gauges. The sink sees each definition's name, the command that
// recreates it and whether it is on; the texts are valid only during the
// call.
enum { DEF_KIND_FIRST = 1, DEF_KIND_GMCP = 9, DEF_KIND_MSDP = 10, DEF_KIND_GAUGES = 11, DEF_KIND_LAST = 11 };
typedef void (*DefinitionSink)(const char *name, const char *command, unsigned enabled, void *user);
