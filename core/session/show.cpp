// The printing of lines and of the pending text sits above the screen
// because it applies the substitutions and marks the kinds define.
#include "core/session/show.h"

#include "core/base/dynstr.h"
#include "core/base/state.h"
#include "core/kinds/marks.h"
#include "core/kinds/subst.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/screen/speech.h"

// Copies the text into a buffer kept across calls, applies the substitutions only to received
// text, then the marks, and prints the result wrapped or as is; a memory or length error at any
// stage is reported and nothing is printed.
void print_line(const char *text, int newline)
{
    static DynStr line;
    static DynStr marked;
    if (!line) {
        line = dynstr_new(99);
        if (!line) {
            report_error();
            return;
        }
    }
    line = dynstr_copy_text(line, text);
    if (core_error == ERR_NO_MEMORY || core_error == ERR_TOO_LONG) {
        report_error();
        return;
    }
    if (printing_received) {
        if (subst_apply(&line) < 0) {
            report_error();
            return;
        }
    }
    // Only an error newly raised by marks_apply stops the line; one already set before it does
    // not.
    int failed = core_error;
    marked = marks_apply(marked, dynstr_text(line));
    if (core_error != failed && (core_error == ERR_NO_MEMORY || core_error == ERR_TOO_LONG)) {
        report_error();
        return;
    }
    if (opt(OPT_WRAP))
        out_wrapped(dynstr_text(marked));
    else
        out_printf("%s", dynstr_text(marked));
    if (newline) {
        out_column = 0;
        out_char('\n');
    }
}

void prompt_show(void)
{
    if (!prompt_show_begin())
        return;
    // The prompt is printed as received text, so the substitutions apply to it; the caller's flag
    // is restored afterwards.
    bool received = printing_received;
    printing_received = true;
    speech_prompt_begin();
    print_line(dynstr_text(*prompt_text), 0);
    speech_prompt_end();
    printing_received = received;
    prompt_show_done();
}

void prompt_redraw_if_disturbed(void)
{
    // Read before any redraw, so the check below sees the value from before prompt_show ran.
    bool disturbed = prompt_disturbed != 0;
    if (prompt_redraw_wanted())
        prompt_show();
    if (disturbed || input_disturbed)
        mark_disturbed(0);
}
