#include "core/marks.h"

#include <string.h>

DynStr marks_apply(DynStr out, const char *text) { return dynstr_copy_text(out, text); }
