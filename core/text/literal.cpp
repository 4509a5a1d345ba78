#include "core/text/literal.h"

#include <limits.h>
#include <string.h>

#include "core/base/state.h"
#include "core/text/text.h"

static bool is_marker(char c) { return c == LIT_OPEN || c == LIT_CLOSE || c == LIT_ESCAPE; }

DynStr literal_append(DynStr out, const char *text, int length)
{
    // A run of backslashes right before the region would take its opening
    // byte for the character it escapes, and every reader would then scan
    // the captured bytes as syntax. A backquote ends the run as the readers
    // take it: unescaping gives the backslashes back, and the region after
    // it is a region.
    int n = dynstr_len(out);
    bool backquote = n > 0 && out[n - 1] == '\\';
    // Sized once and filled in place: a text with many marker bytes or NULs
    // appended piece by piece moved to a new block every hundred bytes.
    // A NUL never goes in: a reader taking the text as a C string would
    // lose the closing byte with the rest.
    long long size = (backquote ? 1 : 0) + 2 + (long long)length;
    for (int i = 0; i < length; i++)
        size += is_marker(text[i]) ? 1 : text[i] == 0 ? -1 : 0;
    if (size > INT_MAX - n) {
        core_error = dynstr_limit > 0 ? ERR_TOO_LONG : ERR_NO_MEMORY;
        return out;
    }
    DynStr grown = dynstr_set_length(out, n + (int)size);
    if (dynstr_len(grown) != n + (int)size)
        return grown;
    char *w = grown + n;
    if (backquote)
        *w++ = '`';
    *w++ = LIT_OPEN;
    for (int i = 0; i < length; i++) {
        char c = text[i];
        if (c == 0)
            continue;
        if (is_marker(c))
            *w++ = LIT_ESCAPE;
        *w++ = c;
    }
    *w = LIT_CLOSE;
    return grown;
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

int literal_strip(char *text, int length, bool *inside)
{
    int read = 0, write = 0;
    bool in_region = false;
    while (read < length) {
        char c = text[read++];
        // An opening byte without its closing one holds captured text to
        // the end, as the scanners (literal_skip) take it.
        if (!in_region && c == LIT_OPEN) {
            in_region = true;
            continue;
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

DynStr literal_closed_copy(const char *region, int length)
{
    DynStr bytes = dynstr_copy_bytes(NULL, region, length);
    DynStr closed = literal_append(NULL, bytes, literal_strip(bytes, dynstr_len(bytes)));
    dynstr_free(bytes);
    return closed;
}

bool literal_close_last(DynStr *s, int from)
{
    int length = dynstr_len(*s);
    for (int at = from; at < length; at++) {
        if ((*s)[at] != LIT_OPEN)
            continue;
        int end = literal_skip_in(*s, at, length);
        if (end < length) {
            at = end - 1;
            continue;
        }
        DynStr closed = literal_closed_copy(*s + at, length - at);
        bool changed = dynstr_len(closed) != length - at || memcmp(closed, *s + at, (size_t)(length - at)) != 0;
        if (changed) {
            dynstr_truncate(*s, at);
            *s = dynstr_append_bytes(*s, closed, dynstr_len(closed));
        }
        dynstr_free(closed);
        return changed;
    }
    return false;
}

bool literal_strip_dynstr(DynStr s)
{
    int n = dynstr_len(s);
    if (!s || !literal_holds(s, n))
        return false;
    dynstr_truncate(s, literal_strip(s, n));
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
    while (read < length) {
        if (text[read] == LIT_OPEN) {
            int end = literal_skip_in(text, read, length);
            int n = literal_strip(text + read, end - read, inside ? inside + write : nullptr);
            memmove(text + write, text + read, (size_t)n);
            write += n;
            read = end;
            *had_region = true;
            continue;
        }
        int end = read + 1;
        while (end < length && text[end] != LIT_OPEN)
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
        return unescape_command(text, length);
    int read = 0, write = 0;
    while (read < length) {
        if (text[read] == LIT_OPEN) {
            int end = literal_skip_in(text, read, length);
            memmove(text + write, text + read, (size_t)(end - read));
            write += end - read;
            read = end;
            continue;
        }
        // unescape never sees a region's first byte, so it never takes
        // the region's bytes for escapes
        int end = read + 1;
        while (end < length && text[end] != LIT_OPEN)
            end++;
        char after = end < length ? text[end] : 0;
        memmove(text + write, text + read, (size_t)(end - read));
        write += unescape_command(text + write, end - read);
        if (end < length)
            text[end] = after;  // unescape ends its result with a NUL
        read = end;
    }
    text[write] = 0;
    return write;
}
