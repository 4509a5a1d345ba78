// Variables: numbered ones (-50..9, where 0..9 are the parameters of the
// running alias or action) and named ones, each kind holding a number
// (@name) and a text ($name).
#pragma once
#include "core/dynstr.h"

enum { NUMVAR_MIN = -50, NUMVAR_MAX = 9 };

// Storage of a numbered variable; n must lie in -50..9.
DynStr *numvar_text(int n);
long *numvar_number(int n);

// Storage of a named variable, or null when no variable of that kind and
// name exists. A text variable that exists may still hold a null DynStr.
DynStr *var_find_text(const char *name, int length);
long *var_find_number(const char *name, int length);

void variables_init(void);
