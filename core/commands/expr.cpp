// #(expression): evaluates for the effect, e.g. #(@hp = 45).
#include "core/commands/handlers.h"
#include "core/lang/expr.h"
#include "core/run/dispatch.h"
#include "core/base/state.h"
#include "core/text/text.h"

void cmd_expression(char *arg)
{
    const char *p = skip_spaces(arg);
    if (*p != '(') {
        core_message("#(): ");
        core_error = ERR_MISSING_LEFT_PAREN;
        report_error();
        return;
    }
    p++;
    // nothing is evaluated when the closing ')' is missing
    const char *end = p;
    if (expr_check_syntax(&end) != EXPR_ERROR && *end != ')')
        core_error = ERR_MISSING_PAREN;
    else if (eval_none(&p) != EXPR_ERROR)
        return;
    core_message("#(): ");
    report_error();
}
