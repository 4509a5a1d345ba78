/*
 * Keeps the pending prompt on the last line. Drawing it is bracketed by prompt_show_begin and
 * prompt_show_done, which records out_position. Any later output moves that position, so
 * prompt_displayed turns false with no signal from the printers. `erased` notes that prompt_remove
 * wiped the prompt itself. prompt_redraw_wanted joins that with the disturbed flags and an
 * unfinished-looking prompt to ask core_tick for a redraw.
 */
#include "core/screen/prompt.h"

#include <string.h>

#include "core/screen/output.h"
#include "core/base/state.h"

bool prompt_pending;
int prompt_length;

// Where the output stood right after the pending text was printed.
static bool shown;
static long long shown_at;
// We erased it ourselves and owe a redraw.
static bool erased;

bool prompt_displayed(void) { return shown && out_position() == shown_at; }

bool prompt_show_begin(void)
{
    erased = false;
    if (!prompt_pending || !*dynstr_text(*prompt_text)) {
        shown = false;
        return false;
    }
    return true;
}

void prompt_show_done(void)
{
    shown = true;
    shown_at = out_position();
    // freshly drawn: what disturbed the prompt before is behind it now
    if (prompt_disturbed > 0)
        prompt_disturbed = 0;
}

void prompt_remove(void)
{
    if (!prompt_displayed())
        return;
    shown = false;
    erased = true;
    out_text("\r\033[K");
    out_column = 0;
    mark_disturbed(1);
}

void prompt_erase_for_message(void) { prompt_remove(); }

void prompt_end_line(bool overtaken_too)
{
    bool displayed = prompt_displayed();
    // Overtaken means the prompt was drawn but output has followed it on the same line.
    bool overtaken = shown && !displayed;
    shown = false;
    erased = false;
    if (opt(OPT_COMPACT)) {
        if (displayed)
            out_text("\r\033[K");
    } else if (displayed || (overtaken && overtaken_too)) {
        out_char('\n');
    }
    out_column = 0;
}

void prompt_keep_line(void)
{
    if (prompt_displayed()) {
        out_char('\n');
        out_column = 0;
    }
    shown = false;
    erased = false;
}

bool prompt_is_unfinished(const char *prompt)
{
    int n = (int)strlen(prompt);
    for (;;) {
        // Trailing SGR sequences are stripped one at a time, so "HP 10>\033[0m" ends in '>' and
        // counts as a finished prompt.
        if (n > 0 && prompt[n - 1] == 'm') {
            int i = n - 2;
            while (i >= 0 && (prompt[i] == ';' || prompt[i] == ':' || (prompt[i] >= '0' && prompt[i] <= '9')))
                i--;
            if (i >= 1 && prompt[i] == '[' && prompt[i - 1] == 27) {
                n = i - 1;
                continue;
            }
        }
        break;
    }
    if (n == 0)
        return false;
    return !strchr(" \t>:?]})$#%*!|-", prompt[n - 1]);
}

bool prompt_redraw_wanted(void)
{
    return prompt_pending && dynstr_len(*prompt_text) > 0 && !prompt_displayed() &&
           (prompt_disturbed != 0 || erased || (shown && prompt_is_unfinished(dynstr_text(*prompt_text))));
}

void prompt_reset(void)
{
    prompt_pending = false;
    prompt_length = 0;
    shown = false;
    erased = false;
}
