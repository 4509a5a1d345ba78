/*
 * Manages strings whose bytes follow a header holding length, capacity and a signature. The
 * pointer handed out addresses the bytes, so it reads as a plain C string. Every change of size
 * goes through reserve, which grows by capacity_for's rule, may move the block, and on failure
 * sets core_error and leaves the string as it was. Callers must always store the returned pointer.
 * The byte-search helpers at the end work on a pointer and a length rather than a terminator.
 */
#include "core/base/dynstr.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/state.h"

// Zero means no cap. A positive value caps every capacity and makes larger requests fail with
// ERR_TOO_LONG.
int dynstr_limit = 0;

static DynStr block_to_str(void *block) { return (char *)block + sizeof(DynStrHeader); }

// The largest capacity a block's int length and header leave room for.
static const long STRING_MAX = INT_MAX - (long)sizeof(DynStrHeader) - 1;

// Capacity a string gets when it must grow (or shrink) to hold `need` bytes.
// Past about 100 KB a string grows by half again rather than by a fixed
// step: a long text built a piece at a time (a substitution that doubles
// an alias's arguments, a big capture) would otherwise be moved to a new
// block at every append, which turns megabytes into minutes.
static long capacity_for(long need)
{
    long capacity;
    // Worked values: a need of 40 gets 99; 1000 gets 1099; 101375 gets 101474; 101376 gets 152064,
    // since it grows by half.
    if (need <= 48)
        capacity = 99;
    else if (need > 101375) {
        capacity = need + need / 2;
        if (capacity > STRING_MAX)
            capacity = need > STRING_MAX ? need : STRING_MAX;
    } else
        capacity = need + 99;
    if (dynstr_limit > 0 && capacity > dynstr_limit)
        capacity = dynstr_limit;
    return capacity;
}

// Makes s hold at least `need` bytes following the growth rule. `shrink`
// allows giving memory back (copy and append only). `src` may point into the
// old block; it is moved along with it. Returns false with the error code set
// and s unchanged on failure.
static bool reserve(DynStr *ps, long need, bool shrink, const char **src)
{
    DynStr s = *ps;
    // A large enough block is kept, unless shrinking is allowed, the capacity is at least 100 and
    // the need is under a quarter of it. For example, a capacity of 1000 with a need of 200 is
    // reallocated to 299.
    if (s && dynstr_capacity(s) >= need) {
        int capacity = dynstr_capacity(s);
        if (!(shrink && capacity >= 100 && need < capacity / 4))
            return true;
    }
    if (dynstr_limit > 0 && need > dynstr_limit) {
        core_error = ERR_TOO_LONG;
        return false;
    }
    long capacity = capacity_for(need);
    // Rejects a need beyond what the int header can describe.
    if (capacity < need || capacity > INT_MAX - (long)sizeof(DynStrHeader) - 1) {
        core_error = ERR_NO_MEMORY;
        return false;
    }
    size_t bytes = sizeof(DynStrHeader) + (size_t)capacity + 1;
    // A null string gets a fresh, empty block of the computed capacity.
    if (!s) {
        void *block = malloc(bytes);
        if (!block) {
            core_error = ERR_NO_MEMORY;
            return false;
        }
        DynStr n = block_to_str(block);
        DynStrHeader *h = dynstr_header(n);
        h->length = 0;
        h->capacity = (int32_t)capacity;
        h->signature = DYNSTR_SIGNATURE;
        n[0] = 0;
        *ps = n;
        return true;
    }
    DynStrHeader *old = dynstr_header(s);
    // The source's offset is recorded before the block can move. Copying or appending a string
    // into itself then still reads the right bytes.
    ptrdiff_t src_offset = -1;
    if (src && *src >= s && *src <= s + old->capacity)
        src_offset = *src - s;
    // When shrinking below the current length, the length is clipped so it never exceeds the new
    // capacity.
    int length = old->length < capacity ? old->length : (int)capacity;
    // If realloc fails, a fresh block is tried. The kept bytes are copied into it before the old
    // block is released.
    void *block = realloc(old, bytes);
    if (!block) {
        block = malloc(bytes);
        if (!block) {
            core_error = ERR_NO_MEMORY;
            return false;
        }
        memcpy((char *)block + sizeof(DynStrHeader), s, (size_t)length);
        free(old);
    }
    DynStr n = block_to_str(block);
    DynStrHeader *h = dynstr_header(n);
    h->length = length;
    h->capacity = (int32_t)capacity;
    h->signature = DYNSTR_SIGNATURE;
    n[length] = 0;
    if (src_offset >= 0)
        *src = n + src_offset;
    *ps = n;
    return true;
}

// The capacity is taken as given, without capacity_for. A capacity of zero or less gives NULL
// without setting an error.
DynStr dynstr_new(int capacity)
{
    if (capacity <= 0)
        return NULL;
    if (dynstr_limit > 0 && capacity > dynstr_limit) {
        core_error = ERR_TOO_LONG;
        return NULL;
    }
    if (capacity > INT_MAX - (int)sizeof(DynStrHeader) - 1) {
        core_error = ERR_NO_MEMORY;
        return NULL;
    }
    void *block = malloc(sizeof(DynStrHeader) + (size_t)capacity + 1);
    if (!block) {
        core_error = ERR_NO_MEMORY;
        return NULL;
    }
    DynStr s = block_to_str(block);
    DynStrHeader *h = dynstr_header(s);
    h->length = 0;
    h->capacity = capacity;
    h->signature = DYNSTR_SIGNATURE;
    s[0] = 0;
    return s;
}

DynStr dynstr_dup(const char *s)
{
    // An empty or null source gives NULL, not an empty string. Otherwise the capacity is exactly
    // the source's length.
    int n = dynstr_len(s);
    if (n == 0)
        return NULL;
    DynStr d = dynstr_new(n);
    if (!d)
        return NULL;
    memcpy(d, s, (size_t)n);
    d[n] = 0;
    dynstr_header(d)->length = n;
    return d;
}

DynStr dynstr_dup_capacity(const char *s, int capacity)
{
    DynStr d = dynstr_new(capacity);
    if (!d)
        return NULL;
    // The source is cut to the capacity, so the copy always fits.
    int n = dynstr_len(s);
    if (n > capacity)
        n = capacity;
    if (n > 0)
        memcpy(d, s, (size_t)n);
    d[n] = 0;
    dynstr_header(d)->length = n;
    return d;
}

void dynstr_free(DynStr s)
{
    if (!s)
        return;
    DynStrHeader *h = dynstr_header(s);
    // The signature is cleared before freeing, so the block no longer carries the mark.
    if (h->signature != DYNSTR_SIGNATURE)
        return;  // not ours: leave it alone
    h->signature = 0;
    free(h);
}

void dynstr_clear(DynStr s)
{
    if (!s)
        return;
    dynstr_header(s)->length = 0;
    s[0] = 0;
}

void dynstr_truncate(DynStr s, int n)
{
    // Only shortens: n must lie between 0 and the current length.
    if (!s || n < 0 || n > dynstr_len(s))
        return;
    dynstr_header(s)->length = n;
    s[n] = 0;
}

DynStr dynstr_copy_bytes(DynStr s, const char *bytes, int n)
{
    // An empty or null source clears s but keeps its block. Otherwise shrinking is allowed, and
    // memmove handles a source that lies inside s.
    if (n <= 0 || !bytes) {
        dynstr_clear(s);
        return s;
    }
    if (!reserve(&s, n, true, &bytes))
        return s;
    memmove(s, bytes, (size_t)n);
    dynstr_header(s)->length = n;
    s[n] = 0;
    return s;
}

DynStr dynstr_copy(DynStr s, const char *t) { return dynstr_copy_bytes(s, t, dynstr_len(t)); }

DynStr dynstr_copy_text(DynStr s, const char *text)
{
    return dynstr_copy_bytes(s, text, text ? (int)strlen(text) : 0);
}

DynStr dynstr_append_bytes(DynStr s, const char *bytes, int n)
{
    if (n < 1 || !bytes)
        return s;
    // The sum is taken in long so that lengths near INT_MAX are caught before overflowing.
    long need = (long)dynstr_len(s) + n;
    if (need > INT_MAX) {
        core_error = dynstr_limit > 0 ? ERR_TOO_LONG : ERR_NO_MEMORY;
        return s;
    }
    if (!reserve(&s, need, true, &bytes))
        return s;
    int length = dynstr_len(s);
    // memmove because `bytes` may lie inside s; reserve has already moved that pointer along with
    // the block.
    memmove(s + length, bytes, (size_t)n);
    dynstr_header(s)->length = (int32_t)need;
    s[need] = 0;
    return s;
}

DynStr dynstr_append(DynStr s, const char *t) { return dynstr_append_bytes(s, t, dynstr_len(t)); }

DynStr dynstr_append_text(DynStr s, const char *text)
{
    return dynstr_append_bytes(s, text, text ? (int)strlen(text) : 0);
}

DynStr dynstr_append_char(DynStr s, char c) { return dynstr_append_bytes(s, &c, 1); }

DynStr dynstr_extend(DynStr s, int n)
{
    if (n <= 0)
        return s;
    // The added bytes keep whatever the block held; only the terminator is written.
    return dynstr_set_length(s, dynstr_len(s) + n);
}

// Grows without ever shrinking and keeps the length. A null string with no extra still gets a
// 99-byte block. On failure s is returned unchanged.
DynStr dynstr_make_room(DynStr s, int extra)
{
    long need = (long)dynstr_len(s) + (extra > 0 ? extra : 0);
    if (need > INT_MAX) {
        core_error = ERR_NO_MEMORY;
        return s;
    }
    if (need == 0 && s)
        return s;
    reserve(&s, need, false, NULL);
    return s;
}

// No shrinking is allowed, so shortening keeps the block. The bytes up to n are whatever the block
// held.
DynStr dynstr_set_length(DynStr s, int n)
{
    if (n < 0)
        return s;
    if (n == 0 && !s)
        return s;
    if (!reserve(&s, n, false, NULL))
        return s;
    dynstr_header(s)->length = n;
    s[n] = 0;
    return s;
}

// Returns below zero, zero, or above zero. A null `bytes` ranks below any non-null s. An empty s
// ranks below any n > 0. A prefix ranks first: "ab" against "abc" gives -1.
int dynstr_compare_bytes(const char *s, const char *bytes, int n)
{
    int ls = dynstr_len(s);
    if (!bytes)
        return s ? 1 : 0;
    if (ls == 0)
        return n > 0 ? -1 : 0;
    int common = ls < n ? ls : n;
    int c = common > 0 ? memcmp(s, bytes, (size_t)common) : 0;
    if (c != 0)
        return c;
    return ls < n ? -1 : (ls > n ? 1 : 0);
}

int dynstr_compare(const char *s, const char *t)
{
    if (!t)
        return s ? 1 : 0;
    return dynstr_compare_bytes(s, t, dynstr_len(t));
}

int bytes_find_byte(const char *p, int n, char c)
{
    if (!p || n <= 0)
        return -1;
    const void *hit = memchr(p, (unsigned char)c, (size_t)n);
    return hit ? (int)((const char *)hit - p) : -1;
}

int bytes_find_last_byte(const char *p, int n, char c)
{
    if (!p || n <= 0)
        return -1;
    for (int i = n - 1; i > 0; i--)
        if (p[i] == c)
            return i;
    return -1;
}

// memchr finds each candidate first byte and memcmp checks the rest. The last start tried is n -
// m: with n 10 and m 3, offsets 0 to 7. An empty pattern matches at 0.
int bytes_find(const char *p, int n, const char *pattern, int m)
{
    if (!p || n <= 0)
        return -1;
    if (m <= 0)
        return 0;
    if (m > n)
        return -1;
    const char *end = p + n - m;
    for (const char *q = p; q <= end;) {
        const char *hit = (const char *)memchr(q, (unsigned char)pattern[0], (size_t)(end - q + 1));
        if (!hit)
            return -1;
        if (memcmp(hit, pattern, (size_t)m) == 0)
            return (int)(hit - p);
        q = hit + 1;
    }
    return -1;
}

// Marks the bytes of a set in a 256-entry table.
static void fill_set(bool in_set[256], const char *set, int m)
{
    memset(in_set, 0, 256);
    for (int i = 0; i < m; i++)
        in_set[(unsigned char)set[i]] = true;
}

// An empty set returns 0 rather than -1. The 256-entry table makes each byte's test a single
// lookup.
int bytes_find_in_set(const char *p, int n, const char *set, int m)
{
    if (!p || n <= 0)
        return -1;
    if (m <= 0)
        return 0;
    bool in_set[256];
    fill_set(in_set, set, m);
    for (int i = 0; i < n; i++)
        if (in_set[(unsigned char)p[i]])
            return i;
    return -1;
}

int bytes_find_last_in_set(const char *p, int n, const char *set, int m)
{
    if (!p || n <= 0)
        return -1;
    if (m <= 0)
        return 0;
    bool in_set[256];
    fill_set(in_set, set, m);
    // Scans from the end, so the result is the last byte of p that is in the set.
    for (int i = n - 1; i >= 0; i--)
        if (in_set[(unsigned char)p[i]])
            return i;
    return -1;
}
