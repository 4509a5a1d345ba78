// Parameter frames: $0..$9 and @0..@9 of the running alias or action.
#pragma once
#include "core/base/dynstr.h"

enum { PARAM_MAX_DEPTH = 99, PARAM_COUNT = 10 };

struct ParamFrame {
    long number[PARAM_COUNT];
    DynStr text[PARAM_COUNT];
    bool literal[PARAM_COUNT];  // the text holds captured text (core/text/literal.h)
};

extern int param_depth;
// The frame of the running alias or action (the outermost one at depth 0).
ParamFrame *param_frame(void);
// 0 on success; on overflow error 3, every frame cleared and depth 0.
int push_parameters(void);
// 0 on success; at depth 0 error 4 and everything cleared.
int pop_parameters(void);
void params_clear_all(void);
// The frame whose text storage this is, or null.
ParamFrame *param_frame_of(const DynStr *storage);
