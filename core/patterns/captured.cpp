// Captured text written into each pattern form, so that what a server sent
// is matched as the bytes it is and never read as pattern syntax.
#include "core/patterns/captured.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "core/text/literal.h"

static DynStr append_hex(DynStr out, const char *prefix, unsigned char c)
{
    char digits[8];
    snprintf(digits, sizeof digits, "%sx%02x", prefix, c);
    return dynstr_append_text(out, digits);
}

static DynStr append_octal(DynStr out, unsigned char c)
{
    char digits[8];
    snprintf(digits, sizeof digits, "\\%03o", c);
    return dynstr_append_text(out, digits);
}

// Text patterns: a backslash makes the next byte ordinary, and a run of
// backslashes loses its first one; a run closed by a backquote keeps its
// length and leaves the byte after it free (the byte after a plain run
// would be taken with the run). Control bytes go in octal, which the
// pattern reads back as the byte.
static DynStr quote_text(DynStr out, const char *bytes, int length)
{
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c == '\\') {
            int run = 0;
            while (i + run < length && bytes[i + run] == '\\')
                run++;
            for (int k = 0; k < run; k++)
                out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, '`');
            i += run - 1;
        } else if (c < ' ' || c == 127) {
            out = append_octal(out, c);
        } else if (isdigit(c) && i == 0) {
            // a digit right after the player's own & or $ would join
            // its wildcard number
            out = append_octal(out, c);
        } else if (strchr("&$@#{}()[];\"=^%:/", c) || ((c == ' ' || c == '\t') && i == length - 1)) {
            out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, (char)c);
        } else {
            out = dynstr_append_char(out, (char)c);
        }
    }
    return out;
}

// Regular expressions: every byte but letters, digits and bytes from 128
// up is quoted; a backslash, a slash, a backquote and control bytes as hex
// escapes, so that no backslash run or '/' of the text meets the readers
// of the command line. `escape` is what a backslash of the expression
// needs in front of it to survive one unescaping (the '%' form).
static DynStr quote_regex(DynStr out, const char *bytes, int length, const char *escape)
{
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (isalnum(c) || c >= 128) {
            out = dynstr_append_char(out, (char)c);
        } else if (c < ' ' || c == 127 || c == '\\' || c == '/' || c == '`') {
            out = dynstr_append_text(out, escape);
            out = append_hex(out, "\\", c);
        } else {
            out = dynstr_append_text(out, escape);
            out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, (char)c);
        }
    }
    return out;
}

DynStr pattern_quote(DynStr out, const char *bytes, int length, int form)
{
    if (form == FORM_TEXT)
        return quote_text(out, bytes, length);
    return quote_regex(out, bytes, length, form == FORM_REGEX ? "\\" : "");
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

