/*
 * Maps numbered variables to storage: 0..9 go to the running parameter frame, negatives to static
 * globals; named text lookup recognises only prompt and last_line.
 */
#include "core/variables.h"

#include <string.h>

#include "core/params.h"
#include "core/state.h"

static DynStr global_texts[-NUMVAR_MIN];
static long global_numbers[-NUMVAR_MIN];

DynStr *numvar_text(int n)
{
    if (n >= 0)
        return &param_frame()->text[n];
    // -1 maps to index 0 and -50 to index 49, exactly filling the arrays sized -NUMVAR_MIN.
    return &global_texts[-n - 1];
}

long *numvar_number(int n)
{
    if (n >= 0)
        return &param_frame()->number[n];
    return &global_numbers[-n - 1];
}

DynStr *var_find_text(const char *name, int length)
{
    if (length == 6 && memcmp(name, "prompt", 6) == 0)
        return prompt_text;
    if (length == 9 && memcmp(name, "last_line", 9) == 0)
        return last_line_text;
    return NULL;
}

long *var_find_number(const char *name, int length) { return NULL; }

void variables_init(void) {}
