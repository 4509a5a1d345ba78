/*
 * Evaluation always fails: it sets ERR_NOT_SUPPORTED and returns out unchanged.
 */
#include "core/expr.h"

#include "core/state.h"

DynStr expr_append_value(DynStr out, const char *text, int length)
{
    core_error = ERR_NOT_SUPPORTED;
    return out;
}
