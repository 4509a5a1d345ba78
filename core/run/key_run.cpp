// Running a key binding: its command goes to the dispatcher, its editing
// function to the line editor. Above the bindings' records, since a
// command binding is dispatched.
#include "core/run/key_run.h"

#include <stdlib.h>

#include "core/base/state.h"
#include "core/kinds/edit.h"
#include "core/kinds/keys.h"
#include "core/kinds/logs.h"
#include "core/run/dispatch.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/screen/speech.h"
#include "core/text/text.h"

// A binding whose command presses its own key (#bind x=#key x) would
// otherwise recurse until the stack runs out.
enum { KEY_RUN_DEPTH_MAX = 99 };
static int run_depth;

static void run_command(const char *command)
{
    if (opt(OPT_KEYECHO)) {
        const char *prompt = dynstr_text(*prompt_text);
        if (*prompt && prompt_is_unfinished(prompt))
            prompt_remove();
        speech_echo_begin();
        out_text(hilite_start);
        out_text(command);
        out_text(hilite_end);
        out_char('\n');
        speech_echo_end();
        out_column = 0;
    }
    record_line(edit_buffer);
    char *copy = text_dup(command);
    if (!copy) {
        report_system_error("malloc");
        return;
    }
    dispatch_instruction(copy, 1, 0, 1);
    free(copy);
}

void bind_run(KeyBinding *binding)
{
    if (run_depth >= KEY_RUN_DEPTH_MAX) {
        core_error = ERR_STACK_OVERFLOW;
        report_error();
        return;
    }
    // The binding may delete itself (#bind x= run by x): keep what runs.
    int function = binding->function;
    char *text = binding->text ? text_dup(binding->text) : NULL;
    if (binding->text && !text) {
        report_system_error("malloc");
        return;
    }
    run_depth++;
    if (function == EDIT_COMMAND) {
        run_command(text ? text : "");
        edit_last_function = EDIT_COMMAND;
    } else {
        edit_run_function(function, text);
    }
    run_depth--;
    free(text);
}
