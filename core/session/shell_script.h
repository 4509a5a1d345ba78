// A #! command line that holds captured text (core/text/literal.h) runs as
// `/bin/sh -c script /bin/sh text1 text2 ...`: each region becomes one
// positional parameter, and the script refers to it where the region stood,
// with the reference the shell's quoting needs at that point. The captured
// bytes never appear in the script, so no quote, `$`, backquote, separator
// or line break in them can become shell syntax, and the command receives
// exactly those bytes.
#pragma once
#include "core/base/dynstr.h"

struct ShellScript {
    DynStr script;
    DynStr *texts;  // the captured texts, markers taken out
    int count;
};

// Builds the script of `command`. False, after printing "#!: ..." with
// error 5 set, where captured text would name the program to run (in a
// command's first word, also after assignments, redirections and reserved
// words such as `then`, or inside a substitution standing there), stand in
// the arguments of a command that runs them (eval, ., sh, env, exec, ...,
// or a program named by an expansion) or in a here-document such a command
// reads, or stand where the shell reads a name or an expression (a
// parameter's name, $((...)), a here-document's delimiter, a quoted
// here-document); also where here-documents cross a substitution; or
// error 15 when memory runs out.
bool shell_script_build(const char *command, ShellScript *out);
void shell_script_free(ShellScript *s);
