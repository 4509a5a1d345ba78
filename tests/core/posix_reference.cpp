/*
 * Compiles the expression with the PCRE2 POSIX wrapper, turning POSIX_ICASE and POSIX_NOTBOL into
 * the library's flags. It returns either the compile message or the offsets of ten sub-matches.
 */
#include "posix_reference.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2posix.h>

PosixResult posix_reference(const char *expression, int flags, const char *subject)
{
    PosixResult r;
    regex_t re;
    int code = regcomp(&re, expression, (flags & POSIX_ICASE) ? REG_ICASE : 0);
    if (code != 0) {
        regerror(code, &re, r.message, sizeof r.message);
        return r;
    }
    r.compiled = true;
    regmatch_t m[10];
    r.matched = regexec(&re, subject, 10, m, (flags & POSIX_NOTBOL) ? REG_NOTBOL : 0) == 0;
    for (int i = 0; r.matched && i < 10; i++) {
        r.start[i] = (int)m[i].rm_so;
        // A group that took no part has rm_so of -1, and its end is then set to -1 too.
        r.end[i] = m[i].rm_so < 0 ? -1 : (int)m[i].rm_eo;
    }
    regfree(&re);
    return r;
}
