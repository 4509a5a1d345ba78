/*
 * Keeps a fixed stack of parameter frames indexed by param_depth, with frame 0 as the base level.
 * Pushing clears the next frame before use, and popping clears the frame being left. Overflow or
 * underflow sets the error and wipes every frame back to depth 0.
 */
#include "core/lang/params.h"

#include "core/base/state.h"

static ParamFrame frames[PARAM_MAX_DEPTH + 1];
int param_depth = 0;

ParamFrame *param_frame(void) { return &frames[param_depth]; }

static void clear_frame(ParamFrame *f)
{
    for (int i = 0; i < PARAM_COUNT; i++) {
        f->number[i] = 0;
        f->literal[i] = false;
        dynstr_free(f->text[i]);
        f->text[i] = NULL;
    }
}

// Maps a pointer to a text slot inside any frame to the frame holding it, by dividing its byte
// offset by the frame size; a pointer outside the array gives NULL.
ParamFrame *param_frame_of(const DynStr *storage)
{
    const char *p = (const char *)storage;
    const char *first = (const char *)&frames[0];
    if (p < first || p >= (const char *)&frames[PARAM_MAX_DEPTH + 1])
        return NULL;
    return &frames[(p - first) / (long)sizeof(ParamFrame)];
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
    clear_frame(&frames[param_depth]);
    param_depth--;
    return 0;
}
