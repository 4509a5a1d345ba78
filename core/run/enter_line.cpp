// Entering the input line: the line is echoed and logged, then sent to the
// connection or run by the dispatcher, and kept in the history. It sits
// above the line editor it reads because it dispatches.
#include "core/run/enter_line.h"

#include <string.h>

#include "core/base/dynstr.h"
#include "core/base/state.h"
#include "core/kinds/edit.h"
#include "core/kinds/logs.h"
#include "core/run/dispatch.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/screen/speech.h"
#include "core/session/conn.h"
#include "core/session/login.h"

void edit_enter_line(void)
{
    char line[EDIT_SIZE];
    memcpy(line, edit_buffer, (size_t)edit_length + 1);
    // The line is taken: a command that enters the line again (#keyedit
    // &enter-line) finds it empty instead of running this one forever.
    edit_set("", 0, 0);
    edit_last_function = EDIT_ENTER_LINE;
    if (line_mode & LINE_MODE_NO_ECHO) {
        conn_send_line(current_conn, line);
        return;
    }
    const char *prompt = dynstr_text(*prompt_text);
    if (*prompt && current_conn == default_conn && prompt_is_unfinished(prompt))
        prompt_remove();  // shown again after the command's output
    // a login line typed by hand shows and is kept with its password masked
    static DynStr masked_copy;
    const char *shown = login_masked(line, &masked_copy);
    speech_echo_begin();
    out_text(hilite_start);
    out_text(shown);
    out_text(hilite_end);
    out_char('\n');
    speech_echo_end();
    out_column = 0;
    logs_typed_line(shown);
    if (!line[0] || (verbatim_mode && line[0] != '#'))
        conn_send_line(current_conn, line);
    else
        run_line(line, 1);
    const char *last = history_entry(1);
    shown = login_masked(line, &masked_copy);
    if (!last || (line[0] && strcmp(last, shown) != 0))
        history_add(shown);
    history_recall_reset();
    if (next_input[0]) {
        edit_set(next_input, EDIT_SIZE - 1, EDIT_SIZE);
        next_input[0] = 0;
    } else {
        edit_set(prefix_text, EDIT_SIZE - 1, EDIT_SIZE);
    }
    edit_last_function = EDIT_ENTER_LINE;
}
