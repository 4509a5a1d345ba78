// The core's process-wide state: the error code, the options, the current
// and default connections, the screen, paths and the small texts commands
// share. Everything here is touched only on the GUI thread.
#pragma once
#include "core/base/dynstr.h"

// Error codes; the messages are in error_messages. Code 23 does not stop a line.
enum CoreError {
    ERR_NONE = 0,
    ERR_MATH_STACK_OVERFLOW = 1,
    ERR_MATH_STACK_UNDERFLOW = 2,
    ERR_STACK_OVERFLOW = 3,
    ERR_STACK_UNDERFLOW = 4,
    ERR_SYNTAX = 5,
    ERR_NO_OPERATOR = 6,
    ERR_NO_VALUE = 7,
    ERR_DIV_BY_ZERO = 8,
    ERR_OUT_OF_RANGE = 9,
    ERR_MISSING_PAREN = 10,
    ERR_MISSING_LEFT_PAREN = 11,
    ERR_INTERNAL = 12,
    ERR_NOT_SUPPORTED = 13,
    ERR_NOT_COMPLETED = 14,
    ERR_NO_MEMORY = 15,
    ERR_TOO_LONG = 16,
    ERR_INFINITE_LOOP = 17,
    ERR_NUMBER_EXPECTED = 18,
    ERR_STRING_EXPECTED = 19,
    ERR_MISSING_LABEL = 20,
    ERR_MISSING_SEPARATOR = 21,
    ERR_HISTORY_RECURSION = 22,
    ERR_USER_BREAK = 23,
    ERR_TOO_MANY_VARIABLES = 24,
    ERR_UNDEFINED_VARIABLE = 25,
    ERR_BAD_DIGIT = 26,
    ERR_BAD_ATTRIBUTE = 27,
    ERR_BAD_VARIABLE_NAME = 28,
    ERR_COUNT = 29,
};

extern int core_error;
extern const char *const error_messages[ERR_COUNT];
// True when the error code stops the rest of a line.
static inline bool error_stops(void) { return core_error != 0 && core_error != ERR_USER_BREAK; }

enum CoreOption {
    OPT_AUTOCLEAR,
    OPT_AUTOPRINT,
    OPT_COMPACT,
    OPT_DEBUG,
    OPT_ECHO,
    OPT_EXIT,
    OPT_HISTORY,
    OPT_INFO,
    OPT_KEYECHO,
    OPT_REPRINT,
    OPT_SENDSIZE,
    OPT_SPEEDWALK,
    OPT_WORDS,
    OPT_WRAP,
    OPT_COUNT,
};

struct OptionInfo {
    const char *name;
    bool default_on;
    const char *help;
};
extern const OptionInfo option_table[OPT_COUNT];
extern unsigned char options[OPT_COUNT];
static inline bool opt(int which) { return options[which] != 0; }
// The four default-on options on, the others off (a new definitions file).
void options_reset(void);
// The settings a fresh start has: the options, no error, the group
// delimiter, no default host, init text or next input, normal delimiters.
void state_reset(void);

// Net handles; -1 when none.
extern int current_conn;
extern int default_conn;

enum { CORE_PATH_MAX = 4096 };

extern char definitions_file[CORE_PATH_MAX];
extern char base_dir[CORE_PATH_MAX];
extern char config_dir[CORE_PATH_MAX];
extern char help_path[CORE_PATH_MAX];
extern char init_text[CORE_PATH_MAX];
extern char default_host[CORE_PATH_MAX];
extern int default_port;
// A definitions file another window has open: never saved from here.
extern char protected_file[CORE_PATH_MAX];

// The window's size in characters, told by the shell.
extern int screen_columns;
extern int screen_lines;

// Bit 0: the server reads without echo (a password). Cleared when the
// default connection changes.
enum { LINE_MODE_NO_ECHO = 1 };
extern int line_mode;
extern bool verbatim_mode;

// Text a command prepares for the input line after the typed line has run.
extern char next_input[CORE_PATH_MAX];
void set_next_input(const char *text, int length);

extern char group_delim[8];

enum DelimMode { DELIM_NORMAL, DELIM_PROGRAM, DELIM_CUSTOM };
extern int delim_mode;
extern char delim_custom[256];
// The word-delimiter set in force and its length.
const char *delim_set(int *length);
// The set that splits the words of a line read as commands (its command
// word, an alias's name, a command's arguments): while the definitions
// file is read (`delim_file_lines`), the normal one, which its lines are
// written for; a #delim line of the file would otherwise change how the
// lines after it read (a custom set holding letters cuts command words).
extern bool delim_file_lines;
const char *delim_line_set(int *length);

// The special text variables: the current prompt and the last line received.
extern DynStr *prompt_text;
extern DynStr *last_line_text;

struct CoreCallbacks;
extern const CoreCallbacks *callbacks;
