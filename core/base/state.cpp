/*
 * Defines the core's process-wide state with its starting values: the error code and its messages,
 * the option table and flags, the connection handles, path buffers, screen size, delimiter sets
 * and the prompt and last-line texts. options_reset and state_reset put the options and a few
 * shared texts back to a fresh start. set_next_input, delim_set and delim_line_set are small
 * accessors that commands call.
 */
#include "core/base/state.h"

#include <string.h>

int core_error = 0;

// Indexed by CoreError code, so the entries must stay in enum order; code 0 has the "unknown
// error" text and ERR_COUNT fixes the size.
const char *const error_messages[ERR_COUNT] = {
    "unknown error",
    "math stack overflow",
    "math stack underflow",
    "stack overflow",
    "stack underflow",
    "expression syntax",
    "operator expected",
    "value expected",
    "division by zero",
    "operand or index out of range",
    "missing right parenthesis",
    "missing left parenthesis",
    "internal error!",
    "operator not supported",
    "operation not completed (internal error)",
    "out of memory",
    "text/string longer than limit, discarded",
    "infinite loop",
    "numeric value expected",
    "string expected",
    "missing label",
    "missing separator \";\"",
    "#history recursion too deep",
    "user break",
    "too many defined variables",
    "undefined variable",
    "invalid digit in numeric value",
    "bad attribute syntax",
    "invalid variable name",
};

const OptionInfo option_table[OPT_COUNT] = {
    {"autoclear", true, "clear input line before executing commands"},
    {"autoprint", false, "#print lines matched by actions"},
    {"compact", false, "remove prompt when receiving new messages from mud"},
    {"debug", false, "print commands before executing"},
    {"echo", true, "print command action commands when executed"},
    {"exit", false, "automatically exit wendle when mud connection closes"},
    {"history", false, "also save command history"},
    {"info", true, "print information about command effects"},
    {"keyecho", true, "print command bound to key when executed"},
    {"reprint", false, "reprint sent commands when getting new prompt"},
    {"sendsize", false, "send terminal size also to a MUD that did not ask"},
    {"speedwalk", false, "enable speed walking (ness3ew...)"},
    {"words", false, "also save word history"},
    {"wrap", false, "enable word wrapping"},
};

// Starts with the same values options_reset gives: on only at autoclear, echo, info and keyecho,
// matching their default_on in option_table.
unsigned char options[OPT_COUNT] = {1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0};

void options_reset(void)
{
    for (int i = 0; i < OPT_COUNT; i++)
        options[i] = option_table[i].default_on ? 1 : 0;
}

int current_conn = -1;
int default_conn = -1;

char definitions_file[CORE_PATH_MAX];
char base_dir[CORE_PATH_MAX];
char config_dir[CORE_PATH_MAX];
char help_path[CORE_PATH_MAX];
char init_text[CORE_PATH_MAX];
char default_host[CORE_PATH_MAX];
int default_port;
char protected_file[CORE_PATH_MAX];

int screen_columns = 80;
int screen_lines = 24;

int line_mode;
bool verbatim_mode;

char next_input[CORE_PATH_MAX];

void set_next_input(const char *text, int length)
{
    // A negative length means the text is NUL-terminated and measured here; anything past 4095
    // bytes is cut so the terminator still fits, e.g. 5000 bytes keep 4095.
    if (length < 0)
        length = (int)strlen(text);
    if (length > CORE_PATH_MAX - 1)
        length = CORE_PATH_MAX - 1;
    memcpy(next_input, text, (size_t)length);
    next_input[length] = 0;
}

char group_delim[8] = "@";

int delim_mode = DELIM_NORMAL;
char delim_custom[256];

static const char normal_delims[] = " ;";
static const char program_delims[] = " <>!=(),;\"'{}[]+-/*%";

const char *delim_set(int *length)
{
    // Any delim_mode other than program or custom gives the normal set; the length comes from
    // strlen, so delim_custom must hold a terminated text.
    const char *set = delim_mode == DELIM_PROGRAM ? program_delims
                      : delim_mode == DELIM_CUSTOM ? delim_custom
                                                   : normal_delims;
    *length = (int)strlen(set);
    return set;
}

bool delim_file_lines;

const char *delim_line_set(int *length)
{
    // Outside the definitions file the set in force applies unchanged.
    if (!delim_file_lines)
        return delim_set(length);
    *length = (int)strlen(normal_delims);
    return normal_delims;
}

static DynStr prompt_storage;
static DynStr last_line_storage;
// The exported pointers address private DynStr slots, so users reassign through them, as in
// *prompt_text = dynstr_append(*prompt_text, t); a null slot reads as empty.
DynStr *prompt_text = &prompt_storage;
DynStr *last_line_text = &last_line_storage;

const CoreCallbacks *callbacks;

void state_reset(void)
{
    // Leaves connections, paths, screen size, line mode and the custom delimiter set as they are;
    // only the listed settings return to their start values.
    core_error = 0;
    options_reset();
    strcpy(group_delim, "@");
    default_host[0] = 0;
    init_text[0] = 0;
    next_input[0] = 0;
    delim_mode = DELIM_NORMAL;
    verbatim_mode = false;
}
