// Substitutions: received text shown differently.
#pragma once
#include "core/dynstr.h"

// Applies every substitution to *line in order: 1 changed, 0 unchanged,
// -1 on failure (error code set, *line unchanged).
int subst_apply(DynStr *line);
