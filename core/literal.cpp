#include "core/literal.h"

#include <string.h>

#include "core/dispatch.h"
#include "core/state.h"
#include "core/text.h"

static bool is_marker(char c) { return c == LIT_OPEN || c == LIT_CLOSE || c == LIT_ESCAPE; }

DynStr literal_append(DynStr out, const char *text, int length)
{
    // A run of backslashes right before the region would take its opening
    // byte for the character it escapes, and every reader would then scan
    // the captured bytes as syntax. A backquote ends the run as the readers
    // take it: unescaping gives the backslashes back, and the region after
    // it is a region.
    int n = dynstr_len(out);
    if (n > 0 && out[n - 1] == '\\')
        out = dynstr_append_char(out, '`');
    out = dynstr_append_char(out, LIT_OPEN);
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const char *q = p;
        while (q < end && !is_marker(*q))
            q++;
        out = dynstr_append_bytes(out, p, (int)(q - p));
        if (q < end) {
            out = dynstr_append_char(out, LIT_ESCAPE);
            out = dynstr_append_char(out, *q++);
        }
        p = q;
    }
    return dynstr_append_char(out, LIT_CLOSE);
}

const char *literal_skip(const char *p)
{
    p++;
    while (*p && *p != LIT_CLOSE) {
        if (*p == LIT_ESCAPE && p[1])
            p++;
        p++;
    }
    return *p ? p + 1 : p;
}

char *literal_skip(char *p) { return const_cast<char *>(literal_skip((const char *)p)); }

int literal_skip_in(const char *text, int at, int end)
{
    int i = at + 1;
    while (i < end && text[i] != LIT_CLOSE) {
        if (text[i] == LIT_ESCAPE && i + 1 < end)
            i++;
        i++;
    }
    return i < end ? i + 1 : end;
}

// Does the region opening at `at` close before `length`? A marker byte
// without its closing one is an ordinary byte.
static bool region_closed(const char *text, int at, int length)
{
    for (int i = at + 1; i < length; i++) {
        if (text[i] == LIT_ESCAPE)
            i++;
        else if (text[i] == LIT_CLOSE)
            return true;
    }
    return false;
}

int literal_region_end(const char *text, int at, int length)
{
    for (int i = at + 1; i < length; i++) {
        if (text[i] == LIT_ESCAPE)
            i++;
        else if (text[i] == LIT_CLOSE)
            return i + 1;
    }
    return -1;
}

int literal_strip(char *text, int length, bool *inside)
{
    int read = 0, write = 0;
    bool in_region = false;
    // Once an opening byte finds no closing one, no later one can: the
    // escapes after it pair up the same way from either start. Looking
    // again for each would make a text full of unclosed opening bytes cost
    // its length squared.
    bool closes_left = true;
    while (read < length) {
        char c = text[read++];
        if (!in_region && c == LIT_OPEN && closes_left) {
            if (region_closed(text, read - 1, length)) {
                in_region = true;
                continue;
            }
            closes_left = false;
        }
        if (in_region && c == LIT_CLOSE) {
            in_region = false;
            continue;
        }
        if (in_region && c == LIT_ESCAPE && read < length)
            c = text[read++];
        if (inside)
            inside[write] = in_region;
        text[write++] = c;
    }
    if (write < length)
        text[write] = 0;
    return write;
}

bool literal_strip_dynstr(DynStr s)
{
    int n = dynstr_len(s);
    if (!s || !literal_holds(s, n))
        return false;
    dynstr_truncate(s, literal_strip(s, n));
    return true;
}

bool literal_names_refused(const char *command, const char *name)
{
    if (!name || !strchr(name, LIT_OPEN))
        return false;
    core_message("#%s: received text cannot name a file or a program\n", command);
    core_error = ERR_SYNTAX;
    return true;
}

int literal_unescape(char *text, int length, bool *had_region, bool *inside)
{
    *had_region = false;
    if (!literal_holds(text, length)) {
        int n = unescape(text, length);
        if (inside)
            memset(inside, 0, (size_t)n);
        return n;
    }
    int read = 0, write = 0;
    bool closes_left = true;  // as in literal_strip
    auto region_at = [&](int at) {
        if (!closes_left || text[at] != LIT_OPEN)
            return false;
        if (region_closed(text, at, length))
            return true;
        closes_left = false;
        return false;
    };
    while (read < length) {
        if (region_at(read)) {
            int end = literal_skip_in(text, read, length);
            int n = literal_strip(text + read, end - read, inside ? inside + write : nullptr);
            memmove(text + write, text + read, (size_t)n);
            write += n;
            read = end;
            *had_region = true;
            continue;
        }
        int end = read + 1;
        while (end < length && !region_at(end))
            end++;
        char after = end < length ? text[end] : 0;
        memmove(text + write, text + read, (size_t)(end - read));
        int n = unescape(text + write, end - read);
        if (inside)
            memset(inside + write, 0, (size_t)n);
        write += n;
        if (end < length)
            text[end] = after;  // unescape ends its result with a NUL
        read = end;
    }
    text[write] = 0;
    return write;
}

int literal_unescape_outside(char *text, int length)
{
    if (!literal_holds(text, length))
        return unescape(text, length);
    int read = 0, write = 0;
    while (read < length) {
        if (text[read] == LIT_OPEN && region_closed(text, read, length)) {
            int end = literal_skip_in(text, read, length);
            memmove(text + write, text + read, (size_t)(end - read));
            write += end - read;
            read = end;
            continue;
        }
        // unescape never sees a region's first byte, so it never takes
        // the region's bytes for escapes
        int end = read + 1;
        while (end < length && !(text[end] == LIT_OPEN && region_closed(text, end, length)))
            end++;
        char after = end < length ? text[end] : 0;
        memmove(text + write, text + read, (size_t)(end - read));
        write += unescape(text + write, end - read);
        if (end < length)
            text[end] = after;  // unescape ends its result with a NUL
        read = end;
    }
    text[write] = 0;
    return write;
}
