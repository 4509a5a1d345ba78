// Regular expressions through PCRE2.
#pragma once
#include <stdint.h>

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

// for Capture, the offsets of a match
#include "core/patterns/text_pattern.h"

// A regular expression compiled with PCRE2's native interface, through its
// JIT compiler where the machine allows it. Syntax, flags, captures and
// error messages are those of the library's POSIX layer, which the
// definitions files were written against.
struct Regex;
enum { REGEX_ICASE = 1, REGEX_NOTBOL = 2 };

// Compiles an expression; on failure prints "#regexp error: %s\n" and
// returns null. `message_size` bounds the library's message (0: ask the
// library for the size it needs).
Regex *regex_new(const char *expression, int flags, int message_size);
void regex_free(Regex *re);
// Runs the expression on a NUL-terminated subject asking for `wanted`
// sub-matches (at most 10); m[i] gets offsets into the subject, a start of
// -1 for a group that took no part. Returns 1 on a match.
int regex_match(const Regex *re, const char *subject, int wanted, Capture *m, int flags);
// The number of groups of the expression.
int regex_groups(const Regex *re);
// What a prefilter needs to know of an expression: its text, its flags, a
// number never given to another expression of this process, and whether it
// can match an empty string (a lower bound of 0 on the length it matches).
const char *regex_source(const Regex *re);
int regex_flags(const Regex *re);
unsigned long regex_serial(const Regex *re);
bool regex_may_match_empty(const Regex *re);

// Compiled code made elsewhere (marks) gets the JIT too, and is run through
// the same fallback to the interpreter when the JIT's stack runs out.
void regex_code_jit(pcre2_code *code);
// pcre2_match's result.
int regex_code_match(const pcre2_code *code, const char *subject, int length, int offset, uint32_t options,
                     pcre2_match_data *match_data);

// The slash form "/expression/flags" of #act and #sub. The end of the form
// beginning at p (*p == '/'): just past its flag letters, or null when the
// expression has no closing '/' (one after a backslash does not close it).
const char *slash_form_end(const char *p);
// Compiles a whole slash form (flag i: ignore case). Null when it is not
// one or its expression is longer than `expression_max`, both silently, or
// after regex_new reported the library's message.
Regex *slash_form_compile(const char *form, int expression_max);
