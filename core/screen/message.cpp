#include "core/screen/message.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/callbacks.h"
#include "core/base/state.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/text/literal.h"
#include "core/text/text.h"

void core_message(const char *format, ...)
{
    // a prompt shown on the last line gives way; core_tick draws it again
    prompt_erase_for_message();
    mark_disturbed(1);
    va_list args;
    va_start(args, format);
    out_vprintf(format, args);
    va_end(args);
}

void report_error(void)
{
    int code = core_error;
    if (code == ERR_NO_MEMORY) {
        out_printf("#system call error: %s (%d", "malloc", 12);
        out_printf(": %s)\n", system_error_text(12));
        return;
    }
    if (code < 0 || code >= ERR_COUNT)
        code = 0;
    out_printf("#error: %s.\n", error_messages[code]);
}

const char *system_error_text(int number)
{
    static char text[256];
    const char *s = strerror(number);
    copy_limited(text, s ? s : "", sizeof text - 1);
    int n = (int)strlen(text);
    while (n > 0 && (text[n - 1] == '.' || text[n - 1] == ' ' || text[n - 1] == '\t' ||
                     text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = 0;
    return text;
}

// A prompt shown on the last line gives way to a system message: with the
// compact option its line is reused, otherwise a newline keeps it. With no
// prompt shown nothing is needed (an extra newline would leave a blank line).
static void remove_prompt_for_message(void)
{
    if (!prompt_displayed())
        return;
    if (opt(OPT_COMPACT)) {
        prompt_erase_for_message();
    } else {
        out_char('\n');
        mark_disturbed(1);
    }
}

void report_system_error(const char *name)
{
    int number = errno;
    if (!name)
        name = "";
    remove_prompt_for_message();
    if (number == EINTR) {
        out_printf("#user break: %s (%d: %s)\n", name, number, system_error_text(number));
    } else if (number != 0) {
        out_printf("#system call error: %s (%d", name, number);
        if (number > 0)
            out_printf(": %s)\n", system_error_text(number));
        else
            out_text(")\n");
    } else if (core_error == ERR_NO_MEMORY) {
        out_printf("#system call error: %s (%d", name, 12);
        out_printf(": %s)\n", system_error_text(12));
    }
    out_flush();
}

void fatal_system_error(const char *name)
{
    int number = errno;
    if (name) {
        remove_prompt_for_message();
        out_flush();
        fprintf(stderr, "#wendle: fatal system call error:\n\t%s (%d", name, number);
        if (number > 0)
            fprintf(stderr, ": %s", system_error_text(number));
        fprintf(stderr, ")\n");
    }
    out_text("#settings NOT saved to file.\n");
    out_flush();
    if (callbacks && callbacks->exit)
        callbacks->exit(1);
    exit(1);
}

// Here rather than with the regions: it prints.
bool literal_names_refused(const char *command, const char *name)
{
    if (!name || !strchr(name, LIT_OPEN))
        return false;
    core_message("#%s: received text cannot name a file or a program\n", command);
    core_error = ERR_SYNTAX;
    return true;
}
