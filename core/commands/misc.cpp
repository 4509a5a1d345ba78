// The small commands that report or change global state: #help, #ver,
// #time, #option, #setvar, #quote, #prefix, #delim, #history, #request,
// #identify, #clear, #beep, #shell ...
#include "core/run/misc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/commands/handlers.h"
#include "core/run/commands.h"
#include "core/session/conn.h"
#include "core/run/dispatch.h"
#include "core/kinds/edit.h"
#include "core/lang/expr.h"
#include "core/kinds/logs.h"
#include "core/text/literal.h"
#include "core/lang/nesting.h"
#include "core/session/oob.h"
#include "core/screen/output.h"
#include "core/session/receive.h"
#include "core/session/shell.h"
#include "core/session/shell_script.h"
#include "core/screen/prompt.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/kinds/timers.h"


static const char core_credits[] = ", by the Brackle authors; licensed under the GNU GPL 3 or later, see #help copyright";
static const char build_options[] = "tls, regexp (pcreposix),";
static const char build_text[] = " built " __DATE__ " " __TIME__;

// Argument with leading and trailing blanks dropped (in place).
static char *trimmed(char *arg)
{
    // Also drops trailing carriage returns and newlines, which file_argument keeps. It works in
    // place.
    char *p = skip_spaces(arg);
    int n = (int)strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n'))
        p[--n] = 0;
    return p;
}

// True when `word` (not empty) is a prefix of `full`, comparing at most `max` bytes.
static bool is_prefix_of(const char *word, const char *full, int max)
{
    // Only the first max bytes of word are compared, so a longer word still matches when its start
    // does. Example: is_prefix_of("timers", "timer", 5) is true. This is why #setvar also checks
    // strlen to demand a true abbreviation.
    int n = (int)strlen(word);
    if (n == 0)
        return false;
    if (n > max)
        n = max;
    return strncmp(word, full, (size_t)n) == 0;
}

// Evaluates "(expr)" at the start of text as a number. On failure the error
// is printed after "#<command>: " and false comes back.
static bool parenthesised_number(const char *command, const char *text, long *value)
{
    // Evaluation starts after the '(' and eval_number advances p. A number result must be followed
    // directly by ')'.
    const char *p = text + 1;
    int kind = eval_number(&p, value);
    // Each kind of failure sets one error code. An EXPR_ERROR keeps any code the evaluator has
    // already set.
    if (kind == EXPR_TEXT)
        core_error = ERR_NUMBER_EXPECTED;
    else if (kind == EXPR_NUMBER && *p != ')')
        core_error = ERR_MISSING_PAREN;
    else if (kind == EXPR_ERROR && !core_error)
        core_error = ERR_SYNTAX;
    // error_stops decides the outcome. When it says the error does not stop, the value is accepted
    // and true comes back.
    if (!error_stops())
        return true;
    core_message("#%s: ", command);
    report_error();
    return false;
}

// ---- #help --------------------------------------------------------------

static void print_command_list(void)
{
    core_message("All commands (#help <command> for details):\n\n");
    for (CommandEntry *e = command_list; e; e = e->next) {
        // These three entries are left out of the list.
        if (!strcmp(e->name, "edit") || !strcmp(e->name, "cancel") || !strcmp(e->name, "qui"))
            continue;
        const char *help = e->help;
        // A help string's synopsis runs up to the first tab or newline; the rest is the
        // description.
        int synopsis = (int)strcspn(help, "\t\n");
        int width = out_printf("  #%s %.*s", e->name, synopsis, help);
        // Name and synopsis fill a 34-column field. Past 32 printed columns, the description
        // starts on a fresh line indented by 34. Otherwise padding reaches column 34, so a width
        // of 20 gets 14 spaces.
        if (width > 32) {
            out_printf("\n%34s", "");
        } else {
            out_printf("%*s", 34 - width, "");
        }
        const char *d = help + synopsis;
        while (*d == '\t' || *d == '\n' || *d == ' ')
            d++;
        // Each run of tabs and newlines in the description becomes one space, so the description
        // prints as a single line.
        while (*d) {
            int run = (int)strcspn(d, "\t\n");
            out_bytes(d, run);
            d += run;
            if (*d) {
                while (*d == '\t' || *d == '\n')
                    d++;
                out_char(' ');
            }
        }
        out_char('\n');
    }
}

// The licence ships beside the help file; a "COPYING" in the current folder
// is only the fallback, for a help file kept somewhere else.
static void copyright_path(char *name, size_t size)
{
    // The folder is help_path up to and including its last '/'. Example: "/opt/x/help.txt" gives
    // "/opt/x/COPYING". Without a slash, or when that file is unreadable, "COPYING" in the current
    // folder is used.
    const char *slash = strrchr(help_path, '/');
    if (slash) {
        snprintf(name, size, "%.*sCOPYING", (int)(slash - help_path + 1), help_path);
        if (access(name, R_OK) == 0)
            return;
    }
    snprintf(name, size, "COPYING");
}

static void print_copyright(void)
{
    char name[CORE_PATH_MAX + 16];
    copyright_path(name, sizeof name);
    struct stat st;
    if (stat(name, &st) < 0) {
        report_system_error("stat(copyright file)");
        return;
    }
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        report_system_error("open(copyright file)");
        return;
    }
    // The size from stat sets one allocation. Reading stops at end of file or on an error, so got
    // can be less than size, and only got bytes are printed.
    size_t size = (size_t)st.st_size;
    char *text = (char *)malloc(size + 1);
    if (!text) {
        errno = ENOMEM;
        report_system_error("malloc");
        close(fd);
        return;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, text + got, size - got);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            report_system_error("read (copyright file)");
            break;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    mark_disturbed(1);
    out_bytes(text, (int)got);
    // A newline is added when the text does not end with one, and also when nothing was read.
    if (got == 0 || text[got - 1] != '\n')
        out_char('\n');
    free(text);
}

// Prints the first topic whose header begins with `topic`.
static void print_help_topic(const char *topic)
{
    FILE *f = fopen(help_path, "r");
    if (!f) {
        core_message("#cannot open help file \"%s\": %s\n", help_path, system_error_text(errno));
        return;
    }
    char line[4096];
    size_t topic_length = strlen(topic);
    bool found = false, in_text = false, at_line_start = true;
    char last = '\n';
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        // A '@' is a header only at the start of a real line. fgets splits lines longer than the
        // buffer, and at_line_start remembers whether the previous chunk ended in '\n'.
        bool header = at_line_start && line[0] == '@';
        at_line_start = n > 0 && line[n - 1] == '\n';
        if (header) {
            // The first header after any printed topic text ends the topic. Headers right after
            // the matching one are further names of that topic and are skipped.
            if (in_text)
                break;
            if (found)
                continue;  // further names of the same topic
            line[strcspn(line, "\r\n")] = 0;
            const char *name = line + 1;
            // Prefix match in file order: topic "al" takes the first header that begins with "al".
            if (strncmp(name, topic, topic_length) != 0)
                continue;
            found = true;
            mark_disturbed(1);
            // The "*" header is what an empty topic asks for.
            if (!strcmp(name, "*"))
                out_text("Brackle help\n\n");
            else
                out_printf("Help on '%.*s'\n", (int)strlen(name), name);
            continue;
        }
        if (!found)
            continue;
        in_text = true;
        // A CRLF ending becomes a single '\n', and n shrinks by one.
        if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
            line[n - 2] = '\n';
            line[--n] = 0;
        }
        out_bytes(line, (int)n);
        if (n > 0)
            last = line[n - 1];
    }
    fclose(f);
    if (!found) {
        core_message("#no entry for \"%s\" in the help file.\n", topic);
        return;
    }
    // last holds the final byte printed, so the output always ends on a new line.
    if (last != '\n')
        out_char('\n');
}

void cmd_help(char *arg)
{
    char *topic = trimmed(arg);
    // "#help #bind" and "#help bind" ask for the same topic.
    if (*topic == '#')
        topic++;
    if (!*topic)
        topic = (char *)"*";
    // Four letters or more of "commands" list all commands. The 9-byte limit covers the
    // terminating NUL, so a word longer than "commands" does not match.
    if (strlen(topic) >= 4 && is_prefix_of(topic, "commands", 9)) {
        print_command_list();
        return;
    }
    if (is_prefix_of(topic, "copyright", 10)) {
        print_copyright();
        return;
    }
    print_help_topic(topic);
}

// ---- #ver, #time --------------------------------------------------------

void cmd_ver(char *arg)
{
    mark_disturbed(1);
    out_printf("Brackle (wendle core %s%s)\nOptions: %s%s\n", CORE_VERSION_TEXT, core_credits, build_options,
               build_text);
}

void cmd_time(char *arg)
{
    time_t now = time(NULL);
    struct tm local;
    char text[128];
    // If the conversion or the formatting fails, an empty time is printed.
    if (!localtime_r(&now, &local) || !strftime(text, sizeof text, "%a,  %d %b %Y  %H:%M:%S", &local))
        text[0] = 0;
    core_message("#current time is %s\n", text);
}

// ---- #option ------------------------------------------------------------

// The option with exactly this name, or (with `prefix`) the first one in
// table order that begins with it; -1 when none.
static int find_option(const char *name, bool prefix)
{
    size_t n = strlen(name);
    if (n == 0)
        return -1;
    // With prefix, the first option in table order that starts with the name wins, so an ambiguous
    // abbreviation takes the earlier option.
    for (int i = 0; i < OPT_COUNT; i++)
        if (prefix ? strncmp(option_table[i].name, name, n) == 0 : strcmp(option_table[i].name, name) == 0)
            return i;
    return -1;
}

void cmd_option(char *arg)
{
    char *p = trimmed(arg);
    if (!*p) {
        // The listing is laid out for 16 columns less than the screen width.
        DynStr text = option_lines(NULL, screen_columns - 16);
        if (!error_stops()) {
            mark_disturbed(1);
            out_bytes(text, dynstr_len(text));
        } else {
            report_error();
        }
        dynstr_free(text);
        return;
    }
    // Only a lone word reports its change. Several words in one command change their options
    // silently.
    bool single = strpbrk(p, " \t") == NULL;
    while (*p) {
        char *word = p;
        p += strcspn(p, " \t");
        if (*p)
            *p++ = 0;
        p = skip_spaces(p);
        // '+' sets, '-' clears, '=' shows the setting in the input line, and no sign toggles. Only
        // an unsigned word may be an abbreviation.
        char sign = (*word == '+' || *word == '-' || *word == '=') ? *word : 0;
        int which = find_option(sign ? word + 1 : word, !sign);
        if (which < 0) {
            // Reached only when no option name begins with the word. An abbreviation of "list"
            // prints every option. Anything else prints the syntax, and the words after it are not
            // handled.
            if (strlen(word) <= 4 && is_prefix_of(word, "list", 4)) {
                core_message("#list of options:\n");
                for (int i = 0; i < OPT_COUNT; i++)
                    out_printf("#option %c%-12s    %s\n", opt(i) ? '+' : '-', option_table[i].name,
                               option_table[i].help);
            } else {
                core_message("#syntax: #option [[+|-|=]<name>] | list\n");
            }
            return;
        }
        const char *name = option_table[which].name;
        if (sign == '=') {
            char text[64];
            snprintf(text, sizeof text, "#option %c%s", opt(which) ? '+' : '-', name);
            set_next_input(text, -1);
            continue;
        }
        options[which] = sign == '+' ? 1 : sign == '-' ? 0 : !options[which];
        // Any change to OPT_REPRINT also clears receive's reprint state.
        if (which == OPT_REPRINT)
            receive_reprint_clear();
        // Turning OPT_INFO itself on or off is always reported.
        if (single && (opt(OPT_INFO) || which == OPT_INFO))
            core_message("#option %s is now o%s.\n", name, opt(which) ? "n" : "ff");
    }
}

// ---- #setvar ------------------------------------------------------------

// Reads a #setvar value: a number (decimal, 0x hexadecimal, 0 octal) or a
// parenthesised expression.
static bool setvar_value(const char *text, long *value)
{
    // Base 0 in strtol: "0x10" is 16 and "010" is 8. Trailing blanks are allowed. Any other text
    // after the number, or a value out of long range, is refused.
    if (*text == '(')
        return parenthesised_number("setvar", text, value);
    char *end;
    errno = 0;
    *value = strtol(text, &end, 0);
    if (end == text || *skip_spaces(end) || errno == ERANGE) {
        core_error = ERR_NUMBER_EXPECTED;
        core_message("#setvar: ");
        report_error();
        return false;
    }
    return true;
}

void cmd_setvar(char *arg)
{
    char *name = skip_spaces(arg);
    char *value_text = NULL;
    // Only the first '=' splits the name from the value.
    char *eq = strchr(name, '=');
    if (eq) {
        *eq = 0;
        value_text = trimmed(eq + 1);
        if (!*value_text)
            value_text = NULL;
    }
    name = trimmed(name);
    enum { NONE, TIMER, LINES, MEM, BUFFER, PROMPTWAIT, OOBMEM } which = NONE;
    // Each name may be abbreviated, so "ti" is timer and "m" is mem. The strlen test stops longer
    // words such as "timers".
    if (is_prefix_of(name, "timer", 5) && strlen(name) <= 5)
        which = TIMER;
    else if (is_prefix_of(name, "lines", 5) && strlen(name) <= 5)
        which = LINES;
    else if (is_prefix_of(name, "mem", 3) && strlen(name) <= 3)
        which = MEM;
    else if (is_prefix_of(name, "buffer", 6) && strlen(name) <= 6)
        which = BUFFER;
    else if (is_prefix_of(name, "promptwait", 10) && strlen(name) <= 10)
        which = PROMPTWAIT;
    else if (is_prefix_of(name, "oobmem", 6) && strlen(name) <= 6)
        which = OOBMEM;
    if (which == NONE) {
        // An unknown or empty name prints all six settings.
        core_message("#setvar buffer=%d\n#setvar lines=%d\n#setvar mem=%d\n#setvar oobmem=%d\n#setvar promptwait=%d\n"
                     "#setvar timer=%ld\n",
                     log_buffer_size(), screen_lines, dynstr_limit, oob_memory_budget, receive_prompt_wait_ms,
                     timer_value_ms());
        return;
    }
    char text[64];
    // A name with no value puts its current setting into the input line.
    if (!value_text) {
        switch (which) {
        case TIMER: snprintf(text, sizeof text, "#setvar timer=%ld", timer_value_ms()); break;
        case LINES: snprintf(text, sizeof text, "#setvar lines=%d", screen_lines); break;
        case MEM: snprintf(text, sizeof text, "#setvar mem=%d", dynstr_limit); break;
        case PROMPTWAIT: snprintf(text, sizeof text, "#setvar promptwait=%d", receive_prompt_wait_ms); break;
        case OOBMEM: snprintf(text, sizeof text, "#setvar oobmem=%d", oob_memory_budget); break;
        default: snprintf(text, sizeof text, "#setvar buffer=%d", log_buffer_size()); break;
        }
        set_next_input(text, -1);
        return;
    }
    long value;
    if (!setvar_value(value_text, &value))
        return;
    switch (which) {
    case TIMER:
        timer_set_value_ms(value);
        break;
    case LINES:
        // Lines out of range are dropped with no message, and screen_lines keeps its value.
        if (value <= 0 || value > 0x7fffffffL)
            break;
        screen_lines = (int)value;
        if (opt(OPT_INFO))
            core_message("#setvar: lines=%d\n", screen_lines);
        break;
    case MEM:
        // mem accepts 0 (unlimited) or 99 and up. Anything else is dropped silently.
        if (value != 0 && (value <= 98 || value > 0x7fffffffL))
            break;
        dynstr_limit = (int)value;
        if (opt(OPT_INFO))
            core_message("#setvar: mem=%d%s\n", dynstr_limit, dynstr_limit == 0 ? " (unlimited)" : "");
        break;
    case PROMPTWAIT:
        // 0 turns it off; a day is plenty and keeps the sum with the clock small
        if (value < 0 || value > 86400000L)
            break;
        receive_prompt_wait_ms = (int)value;
        if (opt(OPT_INFO))
            core_message("#setvar: promptwait=%d%s\n", receive_prompt_wait_ms,
                         receive_prompt_wait_ms == 0 ? " (off)" : "");
        break;
    case OOBMEM:
        // at least one message's worth
        if (value < OOB_MEMORY_MIN || value > 0x7fffffffL) {
            // Only oobmem reports an out-of-range value, and it also sets an error code.
            core_message("#setvar: oobmem must be from %d to %ld bytes\n", OOB_MEMORY_MIN, 0x7fffffffL);
            core_error = ERR_OUT_OF_RANGE;
            break;
        }
        oob_memory_budget = (int)value;
        if (opt(OPT_INFO))
            core_message("#setvar: oobmem=%d (%ld in use)\n", oob_memory_budget, oob_memory_used());
        break;
    default:
        // A value beyond int range reaches log_set_buffer as -1.
        log_set_buffer(value > 0x7fffffffL ? -1 : (int)value);
        break;
    }
}

// ---- modes --------------------------------------------------------------

void cmd_quote(char *arg)
{
    char *p = trimmed(arg);
    // Any word other than "on" or "off", the empty argument included, toggles the mode.
    if (!strcmp(p, "on"))
        verbatim_mode = true;
    else if (!strcmp(p, "off"))
        verbatim_mode = false;
    else
        verbatim_mode = !verbatim_mode;
    if (opt(OPT_INFO))
        core_message("#%s mode.\n", verbatim_mode ? "verbatim" : "normal");
}

void cmd_prefix(char *arg)
{
    // Inner blanks of the prefix are kept. An empty argument clears it.
    copy_limited(prefix_text, skip_spaces(arg), EDIT_SIZE - 1);
    if (opt(OPT_INFO))
        core_message("#prefix %s.\n", prefix_text[0] ? "set" : "cleared");
}

// Indexed by delim_mode, and below by the loop index that is compared with DELIM_CUSTOM, so the
// order must match the mode values.
static const char *const delim_names[] = {"normal", "program", "custom"};

void cmd_delim(char *arg)
{
    char *p = skip_spaces(arg);
    if (!*p) {
        int n;
        const char *set = delim_set(&n);
        core_message("#delim: \"%s\" (%.*s)\n", delim_names[delim_mode], n, set);
        return;
    }
    char *word = p;
    p += strcspn(p, " \t");
    if (*p)
        *p++ = 0;
    int mode = -1;
    // "p" is enough for program. The three names differ at their first letter, so at most one of
    // them matches.
    for (int i = 0; i < 3; i++)
        if (strlen(word) <= strlen(delim_names[i]) && is_prefix_of(word, delim_names[i], 16))
            mode = i;
    if (mode < 0) {
        core_message("#delim [normal|program|{custom <chars>}\n");
        return;
    }
    if (mode == DELIM_CUSTOM) {
        char set[sizeof delim_custom];
        char *chars = skip_spaces(p);
        int n = 0;
        // When the given characters hold no space, a space is put first, so space stays a
        // delimiter. unescape then turns escapes into bytes, which can shorten the set, and the
        // result is copied along with its NUL.
        if (!strchr(chars, ' '))
            set[n++] = ' ';
        copy_limited(set + n, chars, (int)sizeof set - 1 - n);
        int length = unescape(set, (int)strlen(set));
        set[length] = 0;
        memcpy(delim_custom, set, (size_t)length + 1);
    }
    // Choosing normal or program leaves the custom set as it was.
    delim_mode = mode;
}

// ---- #history -----------------------------------------------------------

static int history_nesting;

// Re-running a line that itself runs #history nests the dispatcher once per
// level; the stack must not run out before the nesting limit is reached
// (sanitizer builds and small thread stacks hold fewer levels).
enum { HISTORY_STACK_RESERVE = 1024 * 1024 };

void cmd_history(char *arg)
{
    char *p = trimmed(arg);
    long n = 0;
    // n of 1 or more re-runs the nth entry. A negative n lists -n entries, and no argument or 0
    // lists screen_lines - 1 entries. Example: "#history -5" lists entries 5 down to 1.
    if (*p == '(') {
        if (!parenthesised_number("history", p, &n))
            return;
    } else if (*p) {
        n = strtol(p, NULL, 10);
    }
    if (n >= 1) {
        // A number past the limit is ignored, with no message.
        if (n > HISTORY_MAX_NESTING)
            return;
        // The stack is measured only inside a re-run; -1 means it was not measured.
        long left = history_nesting > 0 ? nesting_stack_left() : -1;
        // A re-run entry nests the dispatcher two levels deeper; stop with
        // the history's own error while the dispatcher still has room.
        bool no_room = dispatch_nesting() + 2 >= NESTING_MAX;
        // Any of three checks refuses the re-run: the history's own depth, the dispatcher's room
        // for two more levels, or less than the stack reserve left.
        if (history_nesting >= HISTORY_MAX_NESTING || no_room || (left >= 0 && left < HISTORY_STACK_RESERVE)) {
            core_error = ERR_HISTORY_RECURSION;
            report_error();
            return;
        }
        // The entry is numbered as the listing prints it. A missing or empty entry does nothing.
        const char *entry = history_entry((int)n);
        if (!entry || !*entry)
            return;
        // The counter covers only the time run_line is running, so the limit is on the depth of
        // re-runs.
        history_nesting++;
        run_line(entry, 0);
        history_nesting--;
        return;
    }
    long count = n < 0 ? -n : screen_lines - 1;
    // Capped so that back stays within the history slots.
    if (count > HISTORY_SLOTS - 1)
        count = HISTORY_SLOTS - 1;
    mark_disturbed(1);
    for (long back = count; back >= 1; back--) {
        const char *entry = history_entry((int)back);
        if (entry)
            out_printf("#%2ld: %s\n", back, entry);
    }
}

// ---- MUME client features -----------------------------------------------

static char identify_start[256];
static char identify_end[256];

static bool connected(void)
{
    // A negative current_conn means no connection is selected.
    if (current_conn >= 0 && conn_row(current_conn))
        return true;
    core_message("#not connected to a MUD!\n");
    return false;
}

void cmd_request(char *arg)
{
    if (!connected())
        return;
    static const char prompt_request[] = "~$#EP2\nG\n";
    char *p = skip_spaces(arg);
    while (*p) {
        char *word = p;
        p += strcspn(p, " \t");
        if (*p)
            *p++ = 0;
        p = skip_spaces(p);
        // Every word is read, each one an abbreviation checked with strlen. A word that is none of
        // editor, prompt or all is ignored silently.
        if (is_prefix_of(word, "editor", 6) && strlen(word) <= 6) {
            core_message("#request editor: remote editing is not supported.\n");
        } else if ((is_prefix_of(word, "prompt", 6) && strlen(word) <= 6) ||
                   (is_prefix_of(word, "all", 3) && strlen(word) <= 3)) {
            conn_send_raw(current_conn, prompt_request, 9);
            ConnRow *row = conn_row(current_conn);
            if (row)
                row->flags |= CONN_FLAG_PROMPT_REQUESTED;
            if (opt(OPT_INFO))
                core_message("#request prompt: %s done!\n", prompt_request);
        }
    }
}

void cmd_identify(char *arg)
{
    // Keeps up to two blank-separated words, each cut to 255 bytes, then goes on to the editor
    // request, which only reports that it is unsupported.
    char *p = skip_spaces(arg);
    int n = (int)strcspn(p, " \t");
    copy_limited(identify_start, p, n < (int)sizeof identify_start - 1 ? n : (int)sizeof identify_start - 1);
    p = skip_spaces(p + n);
    n = (int)strcspn(p, " \t");
    copy_limited(identify_end, p, n < (int)sizeof identify_end - 1 ? n : (int)sizeof identify_end - 1);
    // A writable array, because cmd_request writes NULs into its argument.
    char editor[] = "editor";
    cmd_request(editor);
}

// ---- small commands -----------------------------------------------------

void cmd_edit(char *arg) { core_message("#no active editors.\n"); }

void cmd_cancel(char *arg) { core_message("#no editing sessions to cancel.\n"); }

void cmd_beep(char *arg) { out_char('\a'); }

void cmd_clear(char *arg)
{
    // Once other output has displaced the typed line there is nothing to clear.
    if (input_disturbed)
        return;  // the typed line is no longer shown
    prompt_erase_for_message();
    if (!opt(OPT_COMPACT))
        out_char('\n');
    mark_disturbed(1);
}

void cmd_shell(char *arg)
{
    char *command = skip_spaces(arg);
    if (!*command) {
        if (opt(OPT_INFO))
            core_message("#that's easy.\n");
        return;
    }
    // Without captured text, the command goes to the shell just as it was typed.
    if (!strchr(command, LIT_OPEN)) {
        out_flush();
        shell_start(command, NULL, 0);
        return;
    }
    // captured text reaches the shell as positional parameters only
    ShellScript script;
    if (!shell_script_build(command, &script)) {
        // Only an out-of-memory failure is reported here.
        if (core_error == ERR_NO_MEMORY)
            report_error();
        return;
    }
    // Pending output is flushed before the shell starts, so it appears ahead of anything the shell
    // prints.
    out_flush();
    shell_start(dynstr_text(script.script), script.texts, script.count);
    shell_script_free(&script);
}
