// The expression evaluator: an operator-precedence parser over 32-bit
// integers and texts that evaluates while it parses, reading straight from
// the command text.
#pragma once
#include "core/base/dynstr.h"

enum { EXPR_ERROR = 0, EXPR_NUMBER = 1, EXPR_TEXT = 2 };

// Evaluates the expression at *cursor and leaves *cursor on the first
// character after it (usually ')' or ';' for the caller to check).
// Returns EXPR_ERROR (the error code is set), EXPR_NUMBER or EXPR_TEXT.
//   number  receives a number result (may be null)
//   text    receives a text result, replacing its content; when given, a
//           number result is written into it as decimal too (may be null)
// With neither output the result is dropped.
int eval_expression(const char **cursor, long *number, DynStr *text);
// True after an evaluation whose text result holds captured text (see
// core/text/literal.h); such a text stays literal wherever it goes.
extern bool expr_literal_result;
// Checks the syntax without evaluating anything (no variable is created or
// changed) and leaves *cursor where the expression ends; EXPR_ERROR with the
// error code set, else EXPR_NUMBER.
int expr_check_syntax(const char **cursor);
// The three forms the commands use.
int eval_text(const char **cursor, DynStr *text);
int eval_number(const char **cursor, long *number);
int eval_none(const char **cursor);
// The number of the "(expr)" form of #if, #while, #do and #in, with *cursor
// just past the '('. Moves *cursor past the ')'; false after printing
// "#<command>: " and the error (a text gives number expected, a missing ')'
// its own code).
bool eval_parenthesised_number(const char *command, const char **cursor, long *number);

// Evaluates `length` bytes of expression text and appends its value to out
// as command text (each run of captured bytes a literal region, as
// eval_command_text makes it); on failure the error code is set and out
// comes back unchanged.
DynStr expr_append_value(DynStr out, const char *text, int length);
// eval_text for a text that is to run as commands: the captured bytes of
// the value come back as literal regions (core/text/literal.h), one per run,
// and the rest as it is.
int eval_command_text(const char **cursor, DynStr *text);
