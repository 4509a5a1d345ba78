// #file, #save, #load and #reset: naming, writing and reading the
// definitions file, and forgetting definitions.
#include <stdio.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/core.h"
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
        int n = snprintf(text, sizeof text, "#file =%.*s", CORE_PATH_MAX - 16, definitions_file);
        set_next_input(text, n);
        return;
    }
    p = skip_spaces(p + 1);
    set_definitions_file(p);
    if (opt(OPT_INFO)) {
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
    if (definitions_refused_while_loading() || !name_file(arg))
        return;
    if (definitions_save() == 1 && opt(OPT_INFO))
        core_message("#settings saved to file.\n");
}

// The last word of a #load argument when it is a choice (the argument is
// cut before it): CORE_LOAD_ALL, _DEFINITIONS, _CANCEL, or 0.
static int take_choice(char *arg)
{
    int n = (int)strlen(arg);
    while (n > 0 && (arg[n - 1] == ' ' || arg[n - 1] == '\t'))
        arg[--n] = 0;
    char *word = arg + n;
    while (word > arg && word[-1] != ' ' && word[-1] != '\t')
        word--;
    int choice = !strcmp(word, "all")           ? CORE_LOAD_ALL
                 : !strcmp(word, "definitions") ? CORE_LOAD_DEFINITIONS
                 : !strcmp(word, "cancel")      ? CORE_LOAD_CANCEL
                                                : 0;
    if (choice) {
        *word = 0;
        n = (int)(word - arg);
        while (n > 0 && (arg[n - 1] == ' ' || arg[n - 1] == '\t'))
            arg[--n] = 0;
    }
    return choice;
}

void cmd_load(char *arg)
{
    if (definitions_refused_while_loading() || literal_names_refused("file", arg))
        return;
    char *name = skip_spaces(arg);
    int choice = take_choice(name);
    definitions_load_named(name, choice);
}

void cmd_reset(char *arg)
{
    char *p = skip_spaces(arg);
    if (!*p) {
        core_message("#reset: must specify one of:\n");
        core_message(" alias, action, bind, in (or at), mark, prompt, var, all.\n");
        return;
    }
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
        bind_clear();
        bind_defaults();
    }
    if (all || !strcmp(p, "in") || !strcmp(p, "at"))
        timer_clear();
}
