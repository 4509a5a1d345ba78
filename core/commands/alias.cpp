// #alias, #group and #groupdelim.
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/kinds/common.h"
#include "core/run/dispatch.h"
#include "core/base/dynstr.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

// ---- #alias -----------------------------------------------------------------

// Refuses names that could not be typed back; warns about unbalanced ones.
static bool name_ok(const char *name)
{
    // Empty names, a leading '{', any space or an unnested ';' are refused with
    // ERR_BAD_VARIABLE_NAME; imbalance only warns and still returns true.
    if (!*name) {
        core_message("#illegal alias name: is empty!\n");
        core_error = ERR_BAD_VARIABLE_NAME;
        return false;
    }
    if (*name == '{') {
        core_message("#illegal beginning '{' in alias name: \"%s\"\n", name);
        core_error = ERR_BAD_VARIABLE_NAME;
        return false;
    }
    if (strchr(name, ' ')) {
        core_message("#illegal spaces in alias name: \"%s\"\n", name);
        core_error = ERR_BAD_VARIABLE_NAME;
        return false;
    }
    if (*first_unnested(name, ';')) {
        core_message("#illegal non-escaped ';' in alias name: \"%s\"\n", name);
        core_error = ERR_BAD_VARIABLE_NAME;
        return false;
    }
    int quotes = 0, parens = 0, braces = 0;
    bool parens_bad = false, braces_bad = false;
    for (const char *p = name; *p; p++) {
        // A backslash hides the next character from the counts; a trailing lone backslash is just
        // skipped.
        if (*p == '\\') {
            if (p[1])
                p++;
            continue;
        }
        switch (*p) {
        case '"': quotes++; break;
        case '(': parens++; break;
        // A closer before its opener marks the pair bad even if totals balance, e.g. "a)(" drops
        // parens to -1.
        case ')': parens_bad |= --parens < 0; break;
        case '{': braces++; break;
        case '}': braces_bad |= --braces < 0; break;
        }
    }
    parens_bad |= parens != 0;
    braces_bad |= braces != 0;
    // Odd quote counts, bad parens or bad braces produce one warning naming each unbalanced kind.
    if ((quotes & 1) || parens_bad || braces_bad)
        core_message("#warning: unbalanced%s%s%s in alias name \"%s\" may cause problems\n",
                     (quotes & 1) ? " \"\"" : "", parens_bad ? " ()" : "", braces_bad ? " {}" : "", name);
    return true;
}

static void list_one(Alias *a, void *user)
{
    // user is the caller's int counter, raised for each alias listed.
    int *count = (int *)user;
    (*count)++;
    // The name is shown as escape_for_save renders it; disabled aliases get a (disabled) mark and
    // a missing group shows as "*".
    DynStr name = escape_for_save(NULL, a->name, (int)strlen(a->name), false);
    core_message("#alias %s%s%s%s=%s\n", a->enabled ? "" : "(disabled) ", dynstr_text(name), group_delim,
                 a->group ? a->group : "*", a->body);
    dynstr_free(name);
}

static void list_aliases(void)
{
    int count = 0;
    // Counted first so the header reads "alias is" for one and "aliases are" otherwise; the
    // listing then goes in ascending order.
    for (Alias *a = alias_list; a; a = a->next)
        count++;
    if (count)
        core_message("#%s alias%s defined%c\n", "the following", count == 1 ? " is" : "es are", ':');
    else
        core_message("#%s alias%s defined%c\n", "no", "es are", '.');
    int listed = 0;
    alias_walk_ascending(list_one, &listed);
}

static void show_alias(char *arg)
{
    // The name is unescaped in place and cut at its new length before the checks and the lookup.
    int n = unescape(arg, (int)strlen(arg));
    arg[n] = 0;
    if (!name_ok(arg))
        return;
    Alias *a = alias_find(arg);
    if (!a) {
        core_message("#unknown alias, cannot show: \"%s\"\n", arg);
        return;
    }
    // Rebuilds "#alias name, delimiter, group=body" with name and group escaped, "*" for no group,
    // and places it on the next input line.
    DynStr text = dynstr_copy_text(NULL, "#alias ");
    text = escape_for_save(text, a->name, (int)strlen(a->name), true);
    text = dynstr_append_text(text, group_delim);
    text = a->group ? escape_for_save(text, a->group, (int)strlen(a->group), true) : dynstr_append_text(text, "*");
    text = dynstr_append_char(text, '=');
    text = dynstr_append_text(text, a->body);
    set_next_input(dynstr_text(text), dynstr_len(text));
    dynstr_free(text);
}

static void define_alias(char *arg, char *equals)
{
    *equals = 0;
    // The '=' is overwritten so arg ends at the name; the body is everything after it, possibly
    // empty.
    const char *body = equals + 1;
    char *name = arg;
    int n = unescape(name, (int)strlen(name));
    name[n] = 0;
    const char *group = NULL;
    // The group follows the first occurrence of group_delim, e.g. "foo@combat" gives name foo and
    // group combat; an empty delimiter is skipped because strstr would match at the start.
    char *cut = strstr(name, group_delim);
    if (cut && group_delim[0]) {
        *cut = 0;
        group = cut + strlen(group_delim);
    }
    if (!name_ok(name))
        return;
    // A name holding an unbalanced bracket or quote can shield a ';' of the
    // body while the line is typed; written with the name escaped, that ';'
    // would end the line's instruction.
    if (*body && !reads_as_one_instruction(body)) {
        core_message("#alias body holds a ';' outside braces, write it as {%s}\n", body);
        core_error = ERR_SYNTAX;
        return;
    }
    Alias *a = alias_find(name);
    // An empty body deletes an existing alias, or reports an unknown one.
    if (!*body) {
        if (!a) {
            core_message("#unknown alias, cannot delete: \"%s\"\n", name);
            return;
        }
        if (opt(OPT_INFO))
            core_message("#deleting alias: %s=%s\n", a->name, a->body);
        alias_delete(a);
        return;
    }
    // changed is fixed before the update; an existing body is replaced only after its copy
    // succeeds, and a failed alias_add ends the command.
    bool changed = a != NULL;
    if (a) {
        char *copy = text_dup(body);
        if (!copy) {
            report_system_error("malloc");
            return;
        }
        free(a->body);
        a->body = copy;
    } else {
        a = alias_add(name, body);
        if (!a)
            return;
    }
    bool has_group = group && *group && strcmp(group, "*") != 0;
    // The group changes only when a delimiter appeared in the name; an empty group or "*" clears
    // it.
    if (group) {
        free(a->group);
        a->group = has_group ? text_dup(group) : NULL;
    }
    if (opt(OPT_INFO))
        core_message("#%s alias in group '%s': %s=%s\n", changed ? "changed" : "new", has_group ? group : "*", name,
                     body);
}

void cmd_alias(char *arg)
{
    if (definition_breaks_line("alias", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg) {
        list_aliases();
        return;
    }
    // An unescaped '=' makes a definition or deletion; without one the named alias is shown for
    // editing.
    char *equals = (char *)first_unescaped(arg, '=');
    if (*equals)
        define_alias(arg, equals);
    else
        show_alias(arg);
}

// ---- #group and #groupdelim ---------------------------------------------------

void cmd_group(char *arg)
{
    char *name = skip_spaces(arg);
    // The name runs to the first unnested space; when nothing follows it, the command word is
    // empty and reported as unknown.
    char *end = (char *)first_unnested(name, ' ');
    if (end == name) {
        core_message("#group name required\n");
        return;
    }
    char *word = skip_spaces(end);
    if (*end)
        *end = 0;
    char *word_end = word;
    while (*word_end && *word_end != ' ' && *word_end != '\t')
        word_end++;
    *word_end = 0;
    if (strcmp(word, "on") == 0 || strcmp(word, "off") == 0) {
        // The second letter tells on from off; the switch applies to the groups of both aliases
        // and actions by that name.
        int enabled = word[1] == 'n';
        alias_group_enable(name, enabled);
        action_group_enable(name, enabled);
    } else if (strcmp(word, "list") == 0) {
        core_message("#not implemented\n");
    } else {
        core_message("#unknown group command, use off/on/list\n");
    }
}

void cmd_groupdelim(char *arg)
{
    if (definition_breaks_line("groupdelim", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg)
        return;
    // An empty argument keeps the delimiter; otherwise copy_limited gets the 7 bytes before the
    // terminator, e.g. "::" is kept whole.
    copy_limited(group_delim, arg, (int)sizeof group_delim - 1);
    if (opt(OPT_INFO))
        core_message("#group delimiter is now '%s'\n", group_delim);
}
