// The command of the record that matches a received line runs in the middle
// of reading it (before the line is printed or the next one read), so it
// goes to the dispatcher through the run hook.
#include "core/session/fire.h"

#include <stdlib.h>

#include "core/base/hooks.h"
#include "core/base/state.h"
#include "core/kinds/actions.h"
#include "core/lang/params.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/session/receive.h"
#include "core/text/text.h"

int action_search(const char *line, int length, int erase_prompt, int list)
{
    Capture caps[CAPTURE_COUNT];
    const char *matched;
    Action *a = action_match_captures(list, line, length, caps, &matched);
    if (!a)
        return 0;
    if (push_parameters() < 0) {
        report_error();
        return 0;
    }
    ParamFrame *frame = param_frame();
    for (int i = 0; i < CAPTURE_COUNT; i++) {
        frame->number[i] = 0;
        frame->text[i] = dynstr_copy_bytes(frame->text[i], matched + caps[i].start, caps[i].length);
        frame->literal[i] = true;  // captured text is data, never syntax
    }
    if (list == LIST_PROMPTS)
        *prompt_text = dynstr_copy_bytes(*prompt_text, line, length);
    if (erase_prompt)
        prompt_remove();
    if (a->show && !action_offering_prompt) {
        receive_print_line(line);
        action_line_shown = true;
    }
    char *command = text_dup(a->command);  // the command may delete its own record
    bool was_prompt_command = prompt_command_running;
    prompt_command_running = list == LIST_PROMPTS;
    action_depth++;
    const char *saved_raw_line = action_raw_line;
    int saved_raw_depth = action_raw_depth;
    action_raw_line = line;
    action_raw_depth = param_depth;
    if (command) {
        core_hooks.run(command, 0, 1, 1);
        free(command);
    } else {
        report_system_error("malloc");
    }
    action_raw_line = saved_raw_line;
    action_raw_depth = saved_raw_depth;
    action_depth--;
    prompt_command_running = was_prompt_command;
    if (core_error != ERR_STACK_OVERFLOW && core_error != ERR_STACK_UNDERFLOW)
        pop_parameters();
    return core_error == 0 ? 1 : 0;
}
