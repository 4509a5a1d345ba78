// The expression evaluator.
#pragma once
#include "core/dynstr.h"

// Evaluates `length` bytes of expression text and appends its value as text
// to out; on failure the error code is set and out comes back unchanged.
DynStr expr_append_value(DynStr out, const char *text, int length);
