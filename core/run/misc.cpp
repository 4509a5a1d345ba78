// The options written as #option lines, for #option and the definitions file.
#include "core/run/misc.h"

#include <string.h>

#include "core/base/state.h"

// Width starts at the prefix's length and grows by each name plus its sign and blank, so with
// limit 20 and names of 4 and 9 characters the width goes 7, 13, 24 and the line breaks after the
// second name.
DynStr option_lines(DynStr out, int limit)
{
    static const char prefix[] = "#option";
    int width = (int)strlen(prefix);
    out = dynstr_append_text(out, prefix);
    for (int i = 0; i < OPT_COUNT; i++) {
        out = dynstr_append_char(out, ' ');
        out = dynstr_append_char(out, opt(i) ? '+' : '-');
        out = dynstr_append_text(out, option_table[i].name);
        width += (int)strlen(option_table[i].name) + 2;
        // The i + 1 test keeps a break from following the last option, which would leave a bare
        // "#option" line.
        if (width >= limit && i + 1 < OPT_COUNT) {
            out = dynstr_append_text(out, "\n");
            out = dynstr_append_text(out, prefix);
            width = (int)strlen(prefix);
        }
    }
    return dynstr_append_char(out, '\n');
}
