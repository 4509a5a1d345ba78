// DynStr: the core's growable byte string. The pointer addresses the bytes;
// a 12-byte header (length, capacity, signature) sits right before them.
// The bytes are always NUL-terminated yet may contain NULs. A null DynStr is
// the empty string everywhere.
//
// Every call that may reallocate returns the string to use from then on:
// always write `s = dynstr_append(s, t)`. The old pointer is invalid
// afterwards. On failure the old pointer comes back unchanged and the core's
// error code says why (15 out of memory, 16 longer than the limit).
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef char *DynStr;

struct DynStrHeader {
    int32_t length;
    int32_t capacity;
    uint32_t signature;
};

enum { DYNSTR_SIGNATURE = 91887 };

// Largest length or capacity any DynStr may reach; 0 = no limit.
extern int dynstr_limit;

static inline DynStrHeader *dynstr_header(const char *s)
{
    return (DynStrHeader *)(void *)(const_cast<char *>(s) - sizeof(DynStrHeader));
}
static inline int dynstr_len(const char *s) { return s ? dynstr_header(s)->length : 0; }
static inline int dynstr_capacity(const char *s) { return s ? dynstr_header(s)->capacity : 0; }
// The bytes as a NUL-terminated text; "" for a null string.
static inline const char *dynstr_text(const char *s) { return s ? s : ""; }

DynStr dynstr_new(int capacity);
DynStr dynstr_dup(const char *s);
DynStr dynstr_dup_capacity(const char *s, int capacity);
void dynstr_free(DynStr s);
void dynstr_clear(DynStr s);
void dynstr_truncate(DynStr s, int n);
DynStr dynstr_copy_bytes(DynStr s, const char *bytes, int n);
DynStr dynstr_copy(DynStr s, const char *t);
DynStr dynstr_copy_text(DynStr s, const char *text);
DynStr dynstr_append_bytes(DynStr s, const char *bytes, int n);
DynStr dynstr_append(DynStr s, const char *t);
DynStr dynstr_append_text(DynStr s, const char *text);
DynStr dynstr_append_char(DynStr s, char c);
// Grows the length by n; the new bytes are undefined (a socket read can land
// there directly after dynstr_make_room). Never shrinks.
DynStr dynstr_extend(DynStr s, int n);
// Capacity for at least `extra` more bytes, the length unchanged.
DynStr dynstr_make_room(DynStr s, int extra);
DynStr dynstr_set_length(DynStr s, int n);
int dynstr_compare(const char *s, const char *t);
int dynstr_compare_bytes(const char *s, const char *bytes, int n);

// Byte searches; each gives an offset or -1. Null or empty texts give -1,
// an empty pattern matches at 0.
int bytes_find_byte(const char *p, int n, char c);
// A match at the very first byte counts as not found.
int bytes_find_last_byte(const char *p, int n, char c);
int bytes_find(const char *p, int n, const char *pattern, int m);
// With an empty set the start (0) is returned.
int bytes_find_in_set(const char *p, int n, const char *set, int m);
int bytes_find_last_in_set(const char *p, int n, const char *set, int m);

static inline int dynstr_find_byte(const char *s, char c) { return bytes_find_byte(s, dynstr_len(s), c); }
static inline int dynstr_find(const char *s, const char *pattern, int m) { return bytes_find(s, dynstr_len(s), pattern, m); }
