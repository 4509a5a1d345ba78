// #file, #save, #load and #reset: naming, writing and reading the
// definitions file, and forgetting definitions.
#include <stdio.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/file/defs.h"
#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/kinds/keys.h"
#include "core/kinds/marks.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"
#include "core/screen/message.h"
#include "core/screen/prompt.h"
#include "core/base/state.h"
#include "core/text/text.h"

// Handles the definitions file and definition resets. #file names the file or recalls its name,
// #save and #load first pass through checks for refused literal names and for loading in progress,
// and #save may rename the file through name_file before writing. #reset clears one kind of
// definition, or every kind for "all".
void cmd_file(char *arg)
{
    if (literal_names_refused("file", arg))
        return;
    char *p = skip_spaces(arg);
    if (*p != '=') {
        if (!definitions_file[0]) {
            core_message("#save-file not defined.\n");
            return;
        }
        char text[CORE_PATH_MAX + 16];
        // The name is capped at CORE_PATH_MAX - 16 bytes, so with the 7-byte "#file =" prefix n
        // stays below the buffer size and needs no clamping.
        int n = snprintf(text, sizeof text, "#file =%.*s", CORE_PATH_MAX - 16, definitions_file);
        set_next_input(text, n);
        return;
    }
    p = skip_spaces(p + 1);
    set_definitions_file(p);
    if (opt(OPT_INFO)) {
        // Whether a name is set is read back from definitions_file, so "#file =" with nothing
        // after it reports the file as undefined.
        if (definitions_file[0])
            core_message("#save-file set to \"%s\"\n", definitions_file);
        else
            core_message("#save-file is now undefined.\n");
    }
}

// The naming step shared by #save and #load; false when there is no file.
static bool name_file(char *arg)
{
    if (literal_names_refused("file", arg))
        return false;
    char *p = skip_spaces(arg);
    if (*p) {
        set_definitions_file(p);
        if (opt(OPT_INFO))
            core_message("#save-file set to \"%s\"\n", definitions_file);
    } else if (!definitions_file[0]) {
        core_message("#save-file not defined.\n");
        return false;
    }
    return true;
}

void cmd_save(char *arg)
{
    // The loading check comes first, so no renaming happens while a load is in progress.
    if (definitions_refused_while_loading() || !name_file(arg))
        return;
    // Only a result of exactly 1 from definitions_save counts as saved for the message.
    if (definitions_save() == 1 && opt(OPT_INFO))
        core_message("#settings saved to file.\n");
}

void cmd_load(char *arg)
{
    if (definitions_refused_while_loading() || literal_names_refused("file", arg))
        return;
    // The argument, possibly empty, goes straight to definitions_load_named, which does its own
    // naming.
    definitions_load_named(skip_spaces(arg));
}

void cmd_reset(char *arg)
{
    char *p = skip_spaces(arg);
    if (!*p) {
        core_message("#reset: must specify one of:\n");
        core_message(" alias, action, bind, in (or at), mark, prompt, var, all.\n");
        return;
    }
    // Names must match exactly, and an unknown word clears nothing without any message; "all" also
    // clears the kept definitions first.
    bool all = !strcmp(p, "all");
    if (all)
        definitions_kept_clear();
    if (all || !strcmp(p, "alias"))
        alias_clear();
    if (all || !strcmp(p, "action"))
        action_clear();
    if (all || !strcmp(p, "mark"))
        mark_clear();
    if (all || !strcmp(p, "prompt"))
        prompt_clear();
    if (all || !strcmp(p, "var"))
        variables_reset();
    if (all || !strcmp(p, "bind")) {
        // Bindings are restored to the defaults rather than left empty.
        bind_clear();
        bind_defaults();
    }
    // "in" and "at" both clear the timers.
    if (all || !strcmp(p, "in") || !strcmp(p, "at"))
        timer_clear();
}
