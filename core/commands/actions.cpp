// #act, #gag, #action, #prompt, #isprompt and #nice.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/kinds/actions.h"
#include "core/kinds/common.h"
#include "core/run/dispatch.h"
#include "core/lang/expr.h"
#include "core/lang/params.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

static void announce(bool changed, const Action *a)
{
    // Silent unless #option info is on; the printed line drops the first byte of action_text's
    // result after the #changed or #new word.
    if (!opt(OPT_INFO))
        return;
    DynStr text = action_text(NULL, a);
    core_message("#%s %s\n", changed ? "changed" : "new", dynstr_text(text) + 1);
    dynstr_free(text);
}

// #act and #gag with a definition.
static void define_act(const char *arg, bool is_gag)
{
    ActReading r;
    // A false return ends the command; after a true one r.pattern is owned here and freed on every
    // path.
    if (!action_read_act(arg, is_gag, false, &r))
        return;
    if (error_stops()) {
        report_error();
        dynstr_free(r.pattern);
        return;
    }
    // Without an explicit label the next automatic act label is used; either one is copied and cut
    // to 255 bytes before action_define sees it.
    const char *label = r.parts.has_label ? r.parts.label : action_next_act_label();
    char label_copy[256];
    copy_limited(label_copy, label, sizeof label_copy - 1);
    bool changed = false;
    // A disabled reading gives enabled 0 and no group gives NULL; the pattern is freed right
    // after, whatever action_define returned.
    Action *a = action_define(LIST_ACTIONS, label_copy, dynstr_text(r.pattern), r.command, r.kind, r.parts.disabled ? 0 : 1,
                       r.show, r.parts.has_group ? r.parts.group : NULL, &changed);
    dynstr_free(r.pattern);
    if (a)
        announce(changed, a);
}

static void list_acts(bool gags_only)
{
    int count = 0;
    for (Action *a = action_list; a; a = a->next) {
        DynStr text = action_text(NULL, a);
        // With gags_only, only actions whose text starts with #gag are printed and counted, so the
        // "#no gags defined." message depends on that prefix.
        if (!gags_only || strncmp(dynstr_text(text), "#gag", 4) == 0) {
            core_message("%s\n", dynstr_text(text));
            count++;
        }
        dynstr_free(text);
    }
    if (!count)
        core_message("#no %s defined.\n", gags_only ? "gags" : "actions");
}

void cmd_act(char *arg)
{
    if (definition_breaks_line("act", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg) {
        list_acts(false);
        return;
    }
    // The first word is read into 16 bytes and the rest, trailing blanks trimmed, becomes a
    // candidate label.
    char word[16];
    const char *rest = split_first_word(word, sizeof word, arg);
    char label[4096];
    copy_limited(label, skip_spaces(rest), sizeof label - 1);
    int n = (int)strlen(label);
    while (n > 0 && (label[n - 1] == ' ' || label[n - 1] == '\t'))
        label[--n] = 0;
    bool verb = !strcmp(word, "on") || !strcmp(word, "off") || !strcmp(word, "delete");
    // on, off or delete followed by one label word holding no '=' acts on that action; e.g. "#act
    // off greet" disables greet, while "#act on x y" falls through to be read as a definition.
    if (verb && n > 0 && !strchr(label, ' ') && !strchr(label, '=')) {
        Action *a = action_find(LIST_ACTIONS, label);
        if (!a) {
            core_message("#no action named \"%s\"\n", label);
        } else if (word[0] == 'd') {
            action_delete(LIST_ACTIONS, a);
            if (opt(OPT_INFO))
                core_message("#deleted action \"%s\"\n", label);
        } else {
            // The second letter tells "on" ('n') from "off" ('f').
            a->enabled = word[1] == 'n';
            if (opt(OPT_INFO))
                core_message("#action \"%s\" is now %s.\n", label, a->enabled ? "on" : "off");
        }
        return;
    }
    // An unnested '=' or any space makes a definition; a single bare word is a label whose action
    // text is put on the next input line for editing.
    if (*first_unnested(arg, '=') || strchr(arg, ' ')) {
        define_act(arg, false);
        return;
    }
    Action *a = action_find(LIST_ACTIONS, arg);
    if (!a) {
        core_message("#no action named \"%s\"\n", arg);
        return;
    }
    DynStr text = action_text(NULL, a);
    set_next_input(dynstr_text(text), dynstr_len(text));
    dynstr_free(text);
}

void cmd_gag(char *arg)
{
    if (definition_breaks_line("gag", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg) {
        // Listing happens only at action_depth 0, so a bare #gag reached from inside an action
        // prints nothing.
        if (action_depth == 0)
            list_acts(true);
        return;
    }
    define_act(arg, true);
}

static void list_records(int list)
{
    const char *noun = action_list_noun(list);
    int count = 0;
    for (Action *a = *action_list_head(list); a; a = a->next)
        count++;
    if (count)
        core_message("#%s %s%s defined%c\n", "the following", noun, count == 1 ? " is" : "s are", ':');
    else
        core_message("#%s %s%s defined%c\n", "no", noun, "s are", '.');
    for (Action *a = *action_list_head(list); a; a = a->next) {
        // Patterns beginning with '(' are shown through quote_for_expression; prompts are listed
        // without a group, actions with the group delimiter and their group or "*".
        const char *pattern = a->pattern[0] == '(' ? quote_for_expression(a->pattern) : a->pattern;
        if (list == LIST_PROMPTS)
            core_message("#prompt %c%c%s %s=%s\n", action_kind_char(a->kind), a->enabled ? '+' : '-', a->label,
                         pattern, a->command);
        else
            core_message("#action %c%c%s%s%s %s=%s\n", action_kind_char(a->kind), a->enabled ? '+' : '-', a->label,
                         group_delim, a->group ? a->group : "*", pattern, a->command);
    }
}

// The label word after the first character (up to a space), trimmed.
static void label_after(const char *p, char *label, int size)
{
    p = skip_spaces(p);
    int n = 0;
    // Stops at a blank or after size-1 bytes, so the label is always terminated and may be cut.
    while (p[n] && p[n] != ' ' && p[n] != '\t' && n < size - 1)
        n++;
    memcpy(label, p, (size_t)n);
    label[n] = 0;
}

static void define_labelled(int list, const char *arg)
{
    const char *noun = action_list_noun(list);
    LabelledReading r;
    if (!action_read_labelled(list, arg, false, &r))
        return;
    if (error_stops()) {
        report_error();
        dynstr_free(r.pattern);
        return;
    }
    bool changed = false;
    // Passes -1 for show and the reading's group as it is; r.pattern is freed once action_define
    // returns.
    Action *a = action_define(list, r.label, dynstr_text(r.pattern), r.command, r.kind, r.enabled, -1, r.group, &changed);
    dynstr_free(r.pattern);
    if (!a || !opt(OPT_INFO))
        return;
    if (changed)
        core_message("#changed %s %c%c%s %s=%s\n", noun, action_kind_char(a->kind), a->enabled ? '+' : '-', a->label,
                     a->pattern, a->command);
    else
        core_message("#new %s: %c%c%s %s=%s\n", noun, action_kind_char(a->kind), a->enabled ? '+' : '-', a->label,
                     a->pattern, a->command);
}

static void anonymous_action(char *arg)
{
    // Without an unnested '=' the text is a pattern whose action is shown on the next input line
    // as #action pattern=command.
    char *eq = (char *)first_unnested(arg, '=');
    if (!*eq) {
        Action *a = action_find_by_pattern(arg);
        if (!a) {
            core_message("#no action, cannot show pattern: \"%s\"\n", arg);
            return;
        }
        DynStr text = dynstr_copy_text(NULL, "#action ");
        text = dynstr_append_text(text, a->pattern);
        text = dynstr_append_char(text, '=');
        text = dynstr_append_text(text, a->command);
        set_next_input(dynstr_text(text), dynstr_len(text));
        dynstr_free(text);
        return;
    }
    *eq = 0;
    // The '=' is overwritten in the caller's buffer to end the pattern; an empty command deletes
    // the matching action.
    const char *command = eq + 1;
    Action *a = action_find_by_pattern(arg);
    if (!*command) {
        if (a)
            action_delete(LIST_ACTIONS, a);
        else
            core_message("#no action, cannot delete pattern: \"%s\"\n", arg);
        return;
    }
    if (a) {
        // The new command is copied before the old one is freed, so a failed copy leaves the
        // action unchanged.
        char *copy = text_dup(command);
        if (!copy) {
            report_system_error("malloc");
            return;
        }
        free(a->command);
        a->command = copy;
        return;
    }
    char label[16];
    // A new anonymous action is plain text (KIND_TEXT), enabled, with show 0, no group and the
    // next anonymous label.
    copy_limited(label, action_next_anonymous_label(), sizeof label - 1);
    bool changed = false;
    a = action_define(LIST_ACTIONS, label, arg, command, KIND_TEXT, 1, 0, NULL, &changed);
    if (a && opt(OPT_INFO))
        core_message("#new action: %c%c%s %s=%s\n", action_kind_char(a->kind), '+', a->label, a->pattern,
                     a->command);
}

static void labelled_command(int list, char *arg)
{
    const char *noun = action_list_noun(list);
    arg = skip_spaces(arg);
    if (!*arg) {
        list_records(list);
        return;
    }
    // The first character picks the operation: '>' or '%' defines, '<' deletes, '=' shows for
    // editing, '+' and '-' switch on or off; anything else is an anonymous action, refused for
    // prompts.
    char c = *arg;
    if (c == '>' || c == '%') {
        define_labelled(list, arg);
        return;
    }
    if (c == '<' || c == '=' || c == '+' || c == '-') {
        char label[4096];
        label_after(arg + 1, label, sizeof label);
        Action *a = action_find(list, label);
        if (c == '<') {
            if (!a) {
                core_message("#no %s, cannot delete label: \"%s\"\n", noun, label);
                return;
            }
            if (opt(OPT_INFO))
                core_message("#deleting %s: >%c%s %s\n", noun, a->enabled ? '+' : '-', a->label, a->pattern);
            action_delete(list, a);
        } else if (c == '=') {
            if (!a) {
                core_message("#no %s, cannot list label: \"%s\"\n", noun, label);
                return;
            }
            char head[16];
            // The head is cut to 16 bytes by snprintf; the label, pattern and command follow in
            // the growable text.
            snprintf(head, sizeof head, "#%s %c%c", noun, action_kind_char(a->kind), a->enabled ? '+' : '-');
            DynStr text = dynstr_copy_text(NULL, head);
            text = dynstr_append_text(text, a->label);
            text = dynstr_append_char(text, ' ');
            text = dynstr_append_text(text, a->pattern);
            text = dynstr_append_char(text, '=');
            text = dynstr_append_text(text, a->command);
            set_next_input(dynstr_text(text), dynstr_len(text));
            dynstr_free(text);
        } else {
            if (!a) {
                core_message("#no %s, cannot turn o%s label: \"%s\"\n", noun, c == '+' ? "n" : "ff", label);
                return;
            }
            a->enabled = c == '+';
            if (opt(OPT_INFO))
                core_message("#%s %c%s %s is now o%s.\n", noun, action_kind_char(a->kind), a->label, a->pattern,
                             c == '+' ? "n" : "ff");
        }
        return;
    }
    if (list == LIST_PROMPTS) {
        core_message("#anonymous prompts not supported.\n#please use labelled prompts.\n");
        return;
    }
    anonymous_action(arg);
}

void cmd_action(char *arg)
{
    if (!definition_breaks_line("action", arg))
        labelled_command(LIST_ACTIONS, arg);
}

void cmd_prompt(char *arg)
{
    if (!definition_breaks_line("prompt", arg))
        labelled_command(LIST_PROMPTS, arg);
}

// A number argument: digits, or an expression in parentheses. Returns false
// after printing "#<name>: " and the error.
static bool number_argument(const char *name, const char *text, long *value, const char **after)
{
    // A '(' starts an expression that must give a number and end at ')'; *after then points past
    // the ')'. An error already raised by the evaluation wins over both checks.
    if (*text == '(') {
        const char *cursor = text + 1;
        int type = eval_expression(&cursor, value, NULL);
        if (!error_stops() && type != EXPR_NUMBER)
            core_error = ERR_NUMBER_EXPECTED;
        else if (!error_stops() && *cursor != ')')
            core_error = ERR_MISSING_PAREN;
        if (error_stops()) {
            core_message("#%s: ", name);
            report_error();
            return false;
        }
        *after = cursor + 1;
        return true;
    }
    char *end;
    *value = strtol(text, &end, 10);
    if (end == text) {
        core_error = ERR_NUMBER_EXPECTED;
        core_message("#%s: ", name);
        report_error();
        return false;
    }
    *after = end;
    return true;
}

void cmd_isprompt(char *arg)
{
    // Acts only while a prompt's command runs; otherwise the command is ignored.
    if (!prompt_command_running)
        return;
    arg = skip_spaces(arg);
    long n = 0;
    const char *after;
    if (*arg && !number_argument("isprompt", arg, &n, &after))
        return;
    // No argument leaves n at 0, meaning the whole prompt (PROMPT_ALL); positive values are capped
    // at 0x3fffffff.
    if (n == 0) {
        isprompt_length = PROMPT_ALL;
    } else if (n > 0) {
        isprompt_length = n > 0x3fffffff ? 0x3fffffff : (int)n;
    } else if (n >= -9) {
        int length = dynstr_len(param_frame()->text[-n]);
        if (length > 0)
            isprompt_length = length;
    }
}

void cmd_nice(char *arg)
{
    arg = skip_spaces(arg);
    if (!*arg) {
        core_message("#nice: %d\n", nice_value);
        return;
    }
    long value;
    const char *after;
    if (!number_argument("nice", arg, &value, &after))
        return;
    // The value is clamped to 0..0x3fffffff, e.g. -5 becomes 0.
    if (value < 0)
        value = 0;
    if (value > 0x3fffffff)
        value = 0x3fffffff;
    const char *rest = skip_spaces(after);
    // Without further text the value simply becomes the new nice_value.
    if (!*rest) {
        nice_value = (int)value;
        return;
    }
    // With text after the number, the value holds only while that text runs as an instruction from
    // a writable copy, then the earlier value comes back.
    int saved = nice_value;
    nice_value = (int)value;
    char *copy = text_dup(rest);
    if (copy) {
        dispatch_instruction(copy, 0, 0, 1);
        free(copy);
    } else {
        report_system_error("malloc");
    }
    nice_value = saved;
}
