#include "core/subst.h"

int subst_apply(DynStr *line) { return 0; }
