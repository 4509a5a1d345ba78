// Captured text written into each pattern form, so that what a server sent
// is matched as the bytes it is and never read as pattern syntax.
#include "core/patterns/captured.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/state.h"
#include "core/text/literal.h"

// The quoting writes into a buffer sized for the worst case and the result
// is appended once: byte by byte, a string under 100 KB grows by small
// steps, and a pattern holding captured text many kilobytes long took
// seconds to be moved to a new block every hundred bytes.

static int put_octal(char *to, unsigned char c) { return snprintf(to, 5, "\\%03o", c); }

// Text patterns: a backslash makes the next byte ordinary, and a run of
// backslashes loses its first one; a run closed by a backquote keeps its
// length and leaves the byte after it free (the byte after a plain run
// would be taken with the run). Control bytes go in octal, which the
// pattern reads back as the byte. At most four bytes for each.
static int quote_text(char *to, const char *bytes, int length)
{
    char *w = to;
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c == '\\') {
            int run = 0;
            while (i + run < length && bytes[i + run] == '\\')
                run++;
            for (int k = 0; k < run; k++)
                *w++ = '\\';
            *w++ = '`';
            i += run - 1;
        } else if (c < ' ' || c == 127) {
            w += put_octal(w, c);
        } else if (isdigit(c) && i == 0) {
            // a digit right after the player's own & or $ would join
            // its wildcard number
            w += put_octal(w, c);
        } else if (strchr("&$@#{}()[];\"=^%:/", c) || ((c == ' ' || c == '\t') && i == length - 1)) {
            *w++ = '\\';
            *w++ = (char)c;
        } else {
            *w++ = (char)c;
        }
    }
    return (int)(w - to);
}

// Regular expressions: every byte but letters, digits and bytes from 128
// up is quoted; a backslash, a slash, a backquote and control bytes as hex
// escapes, so that no backslash run or '/' of the text meets the readers
// of the command line. `escape` (one byte or none) is what a backslash of
// the expression needs in front of it to survive one unescaping (the '%'
// form). At most five bytes for each.
static int quote_regex(char *to, const char *bytes, int length, const char *escape)
{
    char *w = to;
    size_t escape_length = strlen(escape);
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (isalnum(c) || c >= 128) {
            *w++ = (char)c;
        } else if (c < ' ' || c == 127 || c == '\\' || c == '/' || c == '`') {
            memcpy(w, escape, escape_length);
            w += escape_length;
            w += snprintf(w, 5, "\\x%02x", c);
        } else {
            memcpy(w, escape, escape_length);
            w += escape_length;
            *w++ = '\\';
            *w++ = (char)c;
        }
    }
    return (int)(w - to);
}

DynStr pattern_quote(DynStr out, const char *bytes, int length, int form)
{
    if (length <= 0)
        return out;
    char *quoted = (char *)malloc((size_t)length * 5 + 1);
    if (!quoted) {
        core_error = ERR_NO_MEMORY;
        return out;
    }
    int n = form == FORM_TEXT ? quote_text(quoted, bytes, length)
                              : quote_regex(quoted, bytes, length, form == FORM_REGEX ? "\\" : "");
    out = dynstr_append_bytes(out, quoted, n);
    free(quoted);
    return out;
}

DynStr pattern_take_captured(DynStr out, const char *text, int length, int form)
{
    int at = 0;
    while (at < length) {
        const char *open = (const char *)memchr(text + at, LIT_OPEN, (size_t)(length - at));
        int stop = open ? (int)(open - text) : length;
        out = dynstr_append_bytes(out, text + at, stop - at);
        if (!open)
            break;
        int end = literal_skip_in(text, stop, length);
        DynStr bytes = dynstr_copy_bytes(NULL, text + stop, end - stop);
        int n = literal_strip(bytes, dynstr_len(bytes));
        out = pattern_quote(out, bytes, n, form);
        dynstr_free(bytes);
        at = end;
    }
    return out;
}

