/*
 * Keeps typed lines in history.txt in the window's encoding and feeds the kept lines to the core's
 * history at start. Lines typed in password mode are not kept. A line the core masks is stored
 * masked.
 */
#include "app/port/history.h"

#include "app/app.h"
#include "app/store/history_file.h"
#include "core/core.h"
#include "ui/encoding.h"
#include "ui/input_line.h"

void append_history(const std::string &text)
{
    if (app.input && app.input->password_mode())
        return;
    // a login line typed by hand is kept with its password masked
    std::string session = from_display(text, app.encoding);
    const char *masked = core_masked_line(session.c_str());
    // Only when the core's masking changed the line is the masked text converted back for the
    // file; otherwise the line is kept exactly as typed.
    bool changed = session != masked;
    history_append_line(app.config_folder + "history.txt", changed ? to_display(masked, app.encoding) : text);
}

void load_history()
{
    // The file is trimmed to HISTORY_KEPT_LINES first, and the lines left go to the core in file
    // order, in the session encoding.
    for (const std::string &line : history_trim_file(app.config_folder + "history.txt", HISTORY_KEPT_LINES))
        core_history_add(from_display(line, app.encoding).c_str());
}
