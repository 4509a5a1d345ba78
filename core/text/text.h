// Small text helpers shared by the dispatcher, the definitions file and most
// commands: escaping, unescaping, scanning.
#pragma once
#include "core/base/dynstr.h"

// First character that is neither space nor TAB.
const char *skip_spaces(const char *text);
char *skip_spaces(char *text);
// Copies at most n bytes and always terminates (dst holds n + 1).
void copy_limited(char *dst, const char *src, int n);
// Heap copy (free with free()); null with error 15 when memory runs out.
char *text_dup(const char *text);
// Removes one level of backslash escaping in place; returns the new length.
int unescape(char *text, int length);
// The same for a text that is read as commands again: an escape giving a
// marker byte of core/text/literal.h gives a region holding the byte, so that
// it is not taken for the start or the end of captured text.
int unescape_command(char *text, int length);
// Escapes a text for the definitions file; replaces or appends to `dst`.
DynStr escape_for_save(DynStr dst, const char *text, int length, bool append);
// The same into a plain buffer of 4 bytes per input byte plus 1; returns the length.
int escape_for_save_into(char *dst, const char *text);
// The same for command text that holds captured text: every closed region
// is written as it is (a line feed in one becomes an escape between two
// regions), so reading the text back gives the regions again. Appends.
DynStr escape_keeping_regions(DynStr dst, const char *text, int length);
// The text as an expression string literal, in one of two static buffers
// used alternately (valid until the call after the next).
const char *quote_for_expression(const char *text);
// Printing columns of a text.
int visible_length(const char *text);
// Past an escape sequence starting at p (ESC): ESC [ ... letter, or ESC and
// one byte. Never beyond the terminating NUL.
const char *skip_escape_sequence(const char *p);
// Copies the n bytes of `in` without their escape sequences (as
// skip_escape_sequence reads them) to `out`; returns the bytes written.
int without_escape_sequences(char *out, const char *in, int n);

// The first '=' outside regions of received text and not right after a
// backslash; null when there is none.
char *find_equals(char *text);
// The first `c` not directly preceded by a backslash.
const char *first_unescaped(const char *text, char c);
// The first `c` outside parentheses, braces and double quotes; else the end.
const char *first_unnested(const char *text, char c);
// Whether the ';' at `at` lies at the top level of the text from `start`
// (the instruction ends there) rather than inside brackets or quotes.
bool semicolon_at_top_level(const char *start, const char *at);
// Copies the first word (ended by the #delim set) into dst and returns where
// the rest begins.
const char *split_first_word(char *dst, int size, const char *src);
// Where the instruction starting at text ends (past its ';'), pairing #if
// with its #else; null with error 5 when the nesting is inconsistent.
const char *next_instruction(const char *text);
// Whether a line of the definitions file holding this text reads back as
// this one whole instruction: cut nowhere, with nothing dropped from its
// end and no line break in it. Leaves the error code as it was.
bool reads_as_one_instruction(const char *text);
