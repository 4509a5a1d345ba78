// #capture, #movie and #record.
#include <string.h>

#include "core/commands/handlers.h"
#include "core/kinds/logs.h"
#include "core/run/dispatch.h"
#include "core/text/literal.h"
#include "core/base/state.h"
#include "core/text/text.h"

// The file name of a log command: leading and trailing blanks dropped.
static char *file_argument(char *arg)
{
    // Trims in place. Trailing blanks are overwritten with NULs, so the caller's buffer is
    // changed.
    char *name = skip_spaces(arg);
    int n = (int)strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t'))
        name[--n] = 0;
    return name;
}

void cmd_capture(char *arg)
{
    // The refusal test sees the raw argument, before any trimming.
    if (literal_names_refused("capture", arg))
        return;
    char *name = file_argument(arg);
    // With no file name the command closes the open capture. When none is open, it asks for a file
    // instead.
    if (!*name) {
        if (!log_is_open(LOG_CAPTURE)) {
            core_message("#capture to what file?\n");
            return;
        }
        log_close(LOG_CAPTURE);
        if (opt(OPT_INFO))
            core_message("#end of capture to file.\n");
        return;
    }
    // Only one capture is open at a time. A second file name is refused; the command does not
    // switch files.
    if (log_is_open(LOG_CAPTURE)) {
        core_message("#capture already active.\n");
        return;
    }
    const char *mode = "w";
    // ">name" appends instead of truncating, and blanks between '>' and the name are skipped.
    // Example: "> game.log" appends to game.log.
    if (*name == '>') {
        mode = "a";
        name = skip_spaces(name + 1);
    }
    if (!log_open(LOG_CAPTURE, name, mode)) {
        core_message("#error writing file \"%s\"\n", name);
        return;
    }
    if (opt(OPT_INFO))
        core_message("#capture to \"%s\" active, \"#capture\" ends.\n", name);
    // Capture and movie both call log_catch_up right after a successful open.
    log_catch_up(LOG_CAPTURE);
}

void cmd_movie(char *arg)
{
    if (literal_names_refused("movie", arg))
        return;
    char *name = file_argument(arg);
    if (!*name) {
        if (!log_is_open(LOG_MOVIE)) {
            core_message("#movie to what file?\n");
            return;
        }
        log_close(LOG_MOVIE);
        if (opt(OPT_INFO))
            core_message("#end of movie to file.\n");
        return;
    }
    if (log_is_open(LOG_MOVIE)) {
        core_message("#movie already active.\n");
        return;
    }
    // A movie always truncates its file; the '>' append form is read only by #capture.
    if (!log_open(LOG_MOVIE, name, "w")) {
        core_message("#error writing file \"%s\"\n", name);
        return;
    }
    if (opt(OPT_INFO))
        core_message("#movie to \"%s\" active, \"#movie\" ends.\n", name);
    log_catch_up(LOG_MOVIE);
}

void cmd_record(char *arg)
{
    if (literal_names_refused("record", arg))
        return;
    char *name = file_argument(arg);
    if (!*name) {
        if (!log_is_open(LOG_RECORD)) {
            core_message("#record to what file?\n");
            return;
        }
        log_close(LOG_RECORD);
        if (opt(OPT_INFO))
            core_message("#end of record to file.\n");
        return;
    }
    if (log_is_open(LOG_RECORD)) {
        core_message("#record already active.\n");
        return;
    }
    // A record opens with "w" as well, but no log_catch_up follows it.
    if (!log_open(LOG_RECORD, name, "w"))
        core_message("#error writing file \"%s\"\n", name);
    else if (opt(OPT_INFO))
        core_message("#record to \"%s\" active, \"#record\" ends.\n", name);
}
