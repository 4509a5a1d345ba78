// The library's POSIX layer, which definitions files were written against,
// as the reference the native path is compared with. Kept in a unit of its
// own: its regex_t clashes with the system's <regex.h>, which the test
// framework includes.
#pragma once

struct PosixResult {
    bool compiled = false;
    bool matched = false;
    int start[10] = {};
    int end[10] = {};  // -1 for a group that took no part
    char message[256] = {};  // the library's message when not compiled
};

enum { POSIX_ICASE = 1, POSIX_NOTBOL = 2 };

// Compiles and runs an expression asking for ten sub-matches.
PosixResult posix_reference(const char *expression, int flags, const char *subject);
