// The argument forms of #var and the commands that take a text: the text
// itself, a file (<) or a program's output (!), and an expression with a
// line range. Captured text never names the file or the program.
#pragma once

#include "core/base/dynstr.h"

// Argument modes of read_argument.
enum { ARG_PLAIN = 0, ARG_PROGRAM = '!', ARG_FILE = '<' };

// Reads the argument forms shared by #var and the text commands:
//   [!|<] text          the text with one level of escapes removed
//   [!|<] (expr[;start[;end]])
// `*out` receives the text (replaced), `*mode` ARG_PLAIN, ARG_PROGRAM or
// ARG_FILE, `*start`/`*end` the line range (start 0: all lines). `command`
// names the prefix of error messages ("#%s: "); null prints none. A number
// result is an error 19 unless `allow_number`. Returns false on an error,
// which has been reported.
bool read_argument(const char *text, DynStr *out, int *mode, const char *command, bool allow_number,
                   long *start, long *end);
// read_argument for a text that runs as commands (#exe): in the plain
// form captured text stays in it as literal regions (one level of escapes
// is removed around them), and in the (expr) form each run of captured
// bytes of the value becomes one. The ! and < forms are read as there.
bool read_command_argument(const char *text, DynStr *out, int *mode, const char *command, long *start, long *end);
// Set by read_argument: the text it returned held captured text (the
// markers of core/text/literal.h are taken out of it). Such a text never names a
// file or a program: read_argument refuses the ! and < forms for it.
extern bool argument_literal;
// Reads the file (ARG_FILE) or the output of the shell command
// (ARG_PROGRAM) named `source` line by line and calls fn for each line of the
// range start..end (counted from 1; start 0 means all), line feeds included.
// Stops early when fn returns false. An opening failure prints
// "#%s: #error opening \"%s\"\n" and sets error 5; returns false then.
bool read_argument_lines(const char *source, int mode, long start, long end, const char *command,
                         bool (*fn)(const char *line, int length, void *user), void *user);
