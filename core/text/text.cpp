#include "core/text/text.h"

#include <stdlib.h>
#include <string.h>

#include "core/text/literal.h"
#include "core/base/state.h"

const char *skip_spaces(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

char *skip_spaces(char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

void copy_limited(char *dst, const char *src, int n)
{
    int i = 0;
    if (src)
        for (; i < n && src[i]; i++)
            dst[i] = src[i];
    dst[i] = 0;
}

char *text_dup(const char *text)
{
    if (!text)
        return NULL;
    size_t n = strlen(text);
    char *copy = (char *)malloc(n + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        return NULL;
    }
    memcpy(copy, text, n + 1);
    return copy;
}

static bool is_octal(char c) { return c >= '0' && c <= '7'; }

static int unescape_as(char *text, int length, bool command);

int unescape(char *text, int length) { return unescape_as(text, length, false); }

int unescape_command(char *text, int length) { return unescape_as(text, length, true); }

static int unescape_as(char *text, int length, bool command)
{
    const char *p = text;
    const char *end = text + length;
    char *out = text;
    while (p < end) {
        if (*p != '\\') {
            if (*p == LIT_OPEN) {
                // captured text is copied as it is
                int n = literal_skip_in(p, 0, (int)(end - p));
                memmove(out, p, (size_t)n);
                out += n;
                p += n;
            } else {
                *out++ = *p++;
            }
            continue;
        }
        int run = 0;
        while (p < end && *p == '\\') {
            run++;
            p++;
        }
        // the first backslash goes, the others stay
        for (int i = 1; i < run; i++)
            *out++ = '\\';
        if (p >= end)
            break;  // a backslash at the very end is dropped
        if (*p == '`') {
            *out++ = '\\';
            p++;
        } else if (run == 1 && end - p >= 3 && is_octal(p[0]) && is_octal(p[1]) && is_octal(p[2])) {
            char c = (char)(((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0')) & 255);
            if (command && (c == LIT_OPEN || c == LIT_CLOSE || c == LIT_ESCAPE)) {
                // a marker byte the player wrote stays a byte for the next
                // reader: a region holding it, as long as its escape
                *out++ = LIT_OPEN;
                *out++ = LIT_ESCAPE;
                *out++ = c;
                *out++ = LIT_CLOSE;
            } else {
                *out++ = c;
            }
            p += 3;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
    return (int)(out - text);
}

static bool is_printing(unsigned char c) { return c >= ' ' && c <= '~'; }

static char *put_octal(char *out, unsigned char c)
{
    *out++ = '\\';
    *out++ = (char)('0' + ((c >> 6) & 7));
    *out++ = (char)('0' + ((c >> 3) & 7));
    *out++ = (char)('0' + (c & 7));
    return out;
}

// The escaping itself; dst holds 4 bytes per input byte plus 1.
static int escape_bytes(char *dst, const char *text, int length)
{
    char *out = dst;
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        unsigned char c = (unsigned char)*p;
        if (c == '\\') {
            const char *run = p;
            while (p < end && *p == '\\')
                p++;
            if (p < end && !is_printing((unsigned char)*p)) {
                // unescape reads an octal escape only after a lone
                // backslash: the run itself goes in octal too
                for (; run < p; run++)
                    out = put_octal(out, '\\');
                out = put_octal(out, (unsigned char)*p++);
                continue;
            }
            for (; run < p; run++)
                *out++ = '\\';
            if (p >= end) {
                *out++ = '`';  // keeps the run alive through a later unescape
            } else if (*p == '`') {
                *out++ = '`';
                *out++ = *p++;
            } else {
                // one more backslash keeps the run; the character after a
                // run is ordinary to every reader, so it needs no escape
                // of its own (one would join the run and be kept)
                *out++ = '\\';
                *out++ = *p++;
            }
            continue;
        }
        if (!is_printing(c)) {
            out = put_octal(out, c);
        } else {
            if (strchr("{}();\"=", c))
                *out++ = '\\';
            *out++ = (char)c;
        }
        p++;
    }
    *out = 0;
    return (int)(out - dst);
}

// Captured text stays captured in what is saved: a region is written as
// literal_append writes it (its bytes need no escapes: readers step over it
// whole), except that a line feed, which would end the file's line, goes
// between two regions as an escape of its own. An unclosed region holds the
// rest of the text; it is written closed, so that it does not take in what
// the file holds after it.
DynStr escape_keeping_regions(DynStr dst, const char *text, int length)
{
    int at = 0;
    while (at < length) {
        const char *open = (const char *)memchr(text + at, LIT_OPEN, (size_t)(length - at));
        int stop = open ? (int)(open - text) : length;
        dst = escape_for_save(dst, text + at, stop - at, true);
        if (!open)
            break;
        int end = literal_skip_in(text, stop, length);
        DynStr closed = literal_closed_copy(text + stop, end - stop);
        for (int i = 0; i < dynstr_len(closed); i++) {
            if (closed[i] == '\n')
                dst = dynstr_append_text(dst, "\002\\012\001");
            else
                dst = dynstr_append_char(dst, closed[i]);
        }
        dynstr_free(closed);
        at = end;
    }
    return dst;
}

DynStr escape_for_save(DynStr dst, const char *text, int length, bool append)
{
    if (!append)
        dynstr_clear(dst);
    if (!text || length <= 0)
        return dst;
    int old = dynstr_len(dst);
    long need = (long)length * 4 + 1;
    if (need > 0x3fffffff) {
        core_error = ERR_TOO_LONG;
        return dst;
    }
    // Judge the growth by the length reached, not by a change of the error
    // code: a code left over from an earlier failure would hide this one.
    DynStr grown = dynstr_set_length(dst, old + (int)need);
    if (dynstr_len(grown) != old + (int)need) {
        if (core_error != ERR_NO_MEMORY && core_error != ERR_TOO_LONG)
            core_error = ERR_NO_MEMORY;
        return grown;
    }
    int n = escape_bytes(grown + old, text, length);
    dynstr_truncate(grown, old + n);
    return grown;
}

int escape_for_save_into(char *dst, const char *text)
{
    return escape_bytes(dst, text, (int)strlen(text));
}

const char *quote_for_expression(const char *text)
{
    enum { SIZE = 8200 };
    static char buffers[2][SIZE];
    static int which = 0;
    char *out = buffers[which];
    which ^= 1;
    char *limit = out + SIZE - 3;  // room for the closing quote, paren and NUL
    char *q = out;
    *q++ = '(';
    *q++ = '"';
    const char *p = text ? text : "";
    while (*p && q < limit) {
        if (*p == '\\') {
            const char *run = p;
            while (*p == '\\')
                p++;
            int n = (int)(p - run) + 1;
            if (q + n > limit)
                break;
            for (int i = 0; i < n; i++)
                *q++ = '\\';
        } else if (*p == '"') {
            if (q + 2 > limit)
                break;
            *q++ = '\\';
            *q++ = *p++;
        } else {
            *q++ = *p++;
        }
    }
    *q++ = '"';
    *q++ = ')';
    *q = 0;
    return out;
}

const char *skip_escape_sequence(const char *p)
{
    p++;
    if (*p == '[') {
        p++;
        while (*p && !((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')))
            p++;
    }
    return *p ? p + 1 : p;
}

int without_escape_sequences(char *out, const char *in, int n)
{
    int w = 0;
    for (int i = 0; i < n;) {
        if (in[i] != 27) {
            out[w++] = in[i++];
            continue;
        }
        i++;
        if (i < n && in[i] == '[') {
            i++;
            while (i < n && !((in[i] >= 'A' && in[i] <= 'Z') || (in[i] >= 'a' && in[i] <= 'z')))
                i++;
        }
        if (i < n)
            i++;
    }
    return w;
}

int visible_length(const char *text)
{
    int count = 0;
    const char *p = text;
    int width = screen_columns > 0 ? screen_columns : 80;
    while (p && *p) {
        unsigned char c = (unsigned char)*p;
        if (c == 27) {
            p = skip_escape_sequence(p);
            continue;
        }
        if (c == '\r')
            count -= count % width;
        else if (c >= 32)
            count++;
        p++;
    }
    return count;
}

const char *first_unescaped(const char *text, char c)
{
    if (c == '\\' || c == '`') {
        const char *hit = strchr(text, c);
        return hit ? hit : text + strlen(text);
    }
    for (const char *p = text; *p; p++) {
        if (*p == LIT_OPEN) {
            p = literal_skip(p) - 1;
            continue;
        }
        if (*p == c && (p == text || p[-1] != '\\'))
            return p;
    }
    return text + strlen(text);
}

// The first '=' outside regions of received text and not after a backslash.
char *find_equals(char *text)
{
    for (char *p = text; *p; p++) {
        if (*p == LIT_OPEN) {
            p = literal_skip(p) - 1;
            continue;
        }
        if (*p == '\\' && p[1]) {
            p++;
            continue;
        }
        if (*p == '=')
            return p;
    }
    return NULL;
}

const char *first_unnested(const char *text, char c)
{
    int parens = 0, braces = 0;
    bool quoted = false;
    const char *p = text;
    while (char ch = *p) {
        if (ch == '\\') {
            while (*p == '\\')
                p++;
            if (*p)
                p++;  // the character after a backslash run is ordinary
            continue;
        }
        if (ch == '`') {
            while (*p == '`')
                p++;
            continue;
        }
        if (ch == LIT_OPEN) {  // captured text, even inside quotes
            p = literal_skip(p);
            continue;
        }
        if (quoted) {
            if (ch == '"')
                quoted = false;
            p++;
            continue;
        }
        if (ch == c && parens <= 0 && braces <= 0)
            return p;
        switch (ch) {
        case '"': quoted = true; break;
        case '(': parens++; break;
        case ')': parens--; break;
        case '{': braces++; break;
        case '}': braces--; break;
        }
        p++;
    }
    return p;
}

bool semicolon_at_top_level(const char *start, const char *at)
{
    const char *p = start;
    for (;;) {
        const char *hit = first_unnested(p, ';');
        if (hit >= at)
            return hit == at;
        p = hit + 1;
    }
}

const char *split_first_word(char *dst, int size, const char *src)
{
    src = skip_spaces(src);
    int set_length;
    const char *set = delim_line_set(&set_length);
    int n = (int)strlen(src);
    int at = bytes_find_in_set(src, n, set, set_length);
    if (at >= 0 && literal_holds(src, at)) {
        // a delimiter inside captured text does not end the word
        at = -1;
        for (int i = 0; i < n; i++) {
            if (src[i] == LIT_OPEN)
                i = literal_skip_in(src, i, n) - 1;
            else if (set_length > 0 && memchr(set, src[i], (size_t)set_length)) {
                at = i;
                break;
            }
        }
    }
    if (at < 0) {
        copy_limited(dst, src, size - 1);
        return src + n;
    }
    copy_limited(dst, src, at < size - 1 ? at : size - 1);
    return src[at] == ';' ? src + at : src + at + 1;
}

static bool starts_with_word(const char *p, const char *word)
{
    size_t n = strlen(word);
    return strncmp(p, word, n) == 0;
}

// End of the instruction at p (at its ';' or the end), with nested #if
// instructions resolved first so each #else pairs with the innermost #if.
static const char *instruction_end(const char *p, int depth);

static const char *if_end(const char *p, int depth)
{
    // p is at the '#' of an #if instruction
    const char *end = instruction_end(p + 1, depth + 1);
    if (!end)
        return NULL;
    const char *rest = *end == ';' ? end + 1 : end;
    const char *q = skip_spaces(rest);
    if (starts_with_word(q, "#else")) {
        const char *else_end = instruction_end(q + 1, depth + 1);
        if (!else_end)
            return NULL;
        return else_end;
    }
    return end;
}

static bool is_if_at(const char *p)
{
    // "#if" followed by something that ends the command word
    if (p[0] != '#')
        return false;
    const char *q = skip_spaces(p + 1);
    return q[0] == 'i' && q[1] == 'f' && (q[2] == 0 || q[2] == ' ' || q[2] == '\t' || q[2] == '(');
}

static const char *instruction_end(const char *p, int depth)
{
    if (depth > 200) {
        core_error = ERR_SYNTAX;
        return NULL;
    }
    const char *end = first_unnested(p, ';');
    // Examine every top-level '#' inside the instruction for nested #if.
    int parens = 0, braces = 0;
    bool quoted = false;
    const char *q = p;
    while (q < end) {
        if (*q == '\\') {
            while (*q == '\\')
                q++;
            if (*q && q < end)
                q++;
            continue;
        }
        if (*q == '`') {
            while (*q == '`')
                q++;
            continue;
        }
        if (quoted) {
            if (*q == LIT_OPEN) {
                q = literal_skip(q);
                continue;
            }
            if (*q == '"')
                quoted = false;
            q++;
            continue;
        }
        switch (*q) {
        case LIT_OPEN:
            q = literal_skip(q);
            continue;
        case '"': quoted = true; break;
        case '(': parens++; break;
        case ')': parens--; break;
        case '{': braces++; break;
        case '}': braces--; break;
        case '#':
            if (parens <= 0 && braces <= 0 && is_if_at(q)) {
                const char *nested = if_end(q, depth);
                if (!nested)
                    return NULL;
                if (nested > end) {
                    // the nested #else reaches past our own end: take it over
                    end = nested;
                }
                q = nested;
                continue;
            }
            break;
        }
        q++;
    }
    return end;
}

const char *next_instruction(const char *text)
{
    const char *p = skip_spaces(text);
    if (!*p)
        return p;
    const char *end;
    if (is_if_at(p))
        end = if_end(p, 0);
    else
        end = instruction_end(p, 0);
    if (!end)
        return NULL;
    return *end == ';' ? end + 1 : end;
}

bool reads_as_one_instruction(const char *text)
{
    if (strpbrk(text, "\r\n"))
        return false;  // a line break ends the file's line
    int saved = core_error;
    const char *next = next_instruction(text);
    core_error = saved;
    if (!next || *next)
        return false;
    // a final ';' that ends the instruction is cut off when the line is read
    size_t n = strlen(text);
    bool final_semicolon = n > 0 && text[n - 1] == ';' && (n == 1 || text[n - 2] != '\\');
    return !final_semicolon || !semicolon_at_top_level(text, text + n - 1);
}
