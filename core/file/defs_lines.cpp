/*
 * Splits a definitions file into logical lines and rebuilds each as the dispatcher runs it. The
 * loader and the survey first call defs_next_line to find a line's raw span, then pass that span
 * to defs_join_line.
 */
#include "core/file/defs_lines.h"

#include <string.h>

#include "core/base/state.h"

int defs_next_line(DefsLineReader *r, const char **raw, int *length, int *number)
{
    if (r->p >= r->end)
        return 0;
    *raw = r->p;
    *number = r->number;
    const char *q = r->p;
    for (;;) {
        const char *lf = (const char *)memchr(q, '\n', (size_t)(r->end - q));
        if (!lf) {
            *length = (int)(r->end - *raw);
            r->p = r->end;
            return 2;
        }
        r->number++;
        const char *before = lf;
        if (before > *raw && before[-1] == '\r')
            before--;
        // A backslash before the line end (after any CR) continues the line, so the scan goes on
        // and number counts each physical line passed. For "a", backslash, LF, "b", LF, the line
        // is 4 bytes long and number ends two higher.
        if (before > *raw && before[-1] == '\\') {
            q = lf + 1;
            continue;
        }
        *length = (int)(lf - *raw);
        r->p = lf + 1;
        return 1;
    }
}

// Every piece but the last ends in the joining backslash, which defs_next_line guarantees. That
// backslash and its line end become spaces of the same byte count, so the example above runs as "a
// b".
bool defs_join_line(const char *raw, int length, DynStr *line)
{
    dynstr_clear(*line);
    int before = core_error;
    const char *p = raw;
    const char *end = raw + length;
    while (p < end) {
        const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *stop = lf ? lf : end;
        int n = (int)(stop - p);
        if (n > 0 && p[n - 1] == '\r') {
            n--;
            if (lf) {
                *line = dynstr_append_bytes(*line, p, n - 1);  // the backslash
                *line = dynstr_append_text(*line, "   ");
            } else {
                *line = dynstr_append_bytes(*line, p, n);
            }
        } else if (lf) {
            *line = dynstr_append_bytes(*line, p, n - 1);
            *line = dynstr_append_text(*line, "  ");
        } else {
            *line = dynstr_append_bytes(*line, p, n);
        }
        // If an append sets core_error or the line passes dynstr_limit, the previous error is
        // restored and the line is refused.
        if (core_error != before || (dynstr_limit > 0 && dynstr_len(*line) > dynstr_limit)) {
            core_error = before;
            return false;
        }
        p = lf ? lf + 1 : end;
    }
    return true;
}
