/*
 * Keeps a stack of parameter frames, each holding PARAM_COUNT numbers and texts, with param_frame
 * giving the current one. Pushing clears the new frame; popping clears the frame it leaves.
 * Overflowing or underflowing the stack sets the error and clears every frame back to depth zero.
 */
#include "core/params.h"

#include "core/state.h"

// Frame 0 is the base, so PARAM_MAX_DEPTH pushes fit.
static ParamFrame frames[PARAM_MAX_DEPTH + 1];
int param_depth = 0;

ParamFrame *param_frame(void) { return &frames[param_depth]; }

static void clear_frame(ParamFrame *f)
{
    for (int i = 0; i < PARAM_COUNT; i++) {
        f->number[i] = 0;
        dynstr_free(f->text[i]);
        f->text[i] = NULL;
    }
}

void params_clear_all(void)
{
    for (int d = 0; d <= PARAM_MAX_DEPTH; d++)
        clear_frame(&frames[d]);
    param_depth = 0;
}

int push_parameters(void)
{
    if (param_depth >= PARAM_MAX_DEPTH) {
        core_error = ERR_STACK_OVERFLOW;
        params_clear_all();
        return -1;
    }
    param_depth++;
    clear_frame(&frames[param_depth]);
    return 0;
}

int pop_parameters(void)
{
    if (param_depth <= 0) {
        core_error = ERR_STACK_UNDERFLOW;
        params_clear_all();
        return -1;
    }
    // The frame is cleared before leaving it so its texts are freed now and not on the next push.
    clear_frame(&frames[param_depth]);
    param_depth--;
    return 0;
}
