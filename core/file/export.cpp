// The definitions of one kind handed out one by one as a name and the
// command that recreates it, for the definitions managers.
#include <stdio.h>
#include <string.h>

#include "core/file/export.h"
#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/base/dynstr.h"
#include "core/kinds/gauges.h"
#include "core/kinds/keys.h"
#include "core/kinds/marks.h"
#include "core/session/oob.h"
#include "core/base/state.h"
#include "core/kinds/subst.h"
#include "core/text/text.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"

// Longer names and commands are cut to one byte less than these.
enum { NAME_ROOM = 4096, COMMAND_ROOM = 8192 };

struct Export {
    DefinitionSink sink;
    void *user;
    DynStr name;
    DynStr command;
};

static void emit(Export *e, bool enabled)
{
    if (dynstr_len(e->name) > NAME_ROOM - 1)
        dynstr_truncate(e->name, NAME_ROOM - 1);
    if (dynstr_len(e->command) > COMMAND_ROOM - 1)
        dynstr_truncate(e->command, COMMAND_ROOM - 1);
    e->sink(dynstr_text(e->name), dynstr_text(e->command), enabled ? 1u : 0u, e->user);
}

static void start(Export *e, const char *name, const char *command)
{
    e->name = dynstr_copy_text(e->name, name);
    e->command = dynstr_copy_text(e->command, command);
}

static DynStr append(DynStr out, const char *text) { return dynstr_append_text(out, text); }

static bool octal_digit(char c) { return c >= '0' && c <= '7'; }

// The text escaped as the definitions file escapes it, except that bytes
// from 128 up (letters of the session's encoding) stay themselves instead
// of octal escapes, so a manager shows café and not caf\351. Reading back
// decodes an octal escape only after a lone backslash; those are the ones
// turned back here, so the result reads back the same.
static DynStr append_escaped(DynStr out, const char *text)
{
    DynStr escaped = escape_for_save(NULL, text, (int)strlen(text), false);
    const char *p = dynstr_text(escaped);
    while (*p) {
        if (*p != '\\') {
            out = dynstr_append_char(out, *p++);
            continue;
        }
        int run = 0;
        while (p[run] == '\\')
            run++;
        const char *d = p + run;
        if (run == 1 && octal_digit(d[0]) && octal_digit(d[1]) && octal_digit(d[2])) {
            int value = (d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0');
            if (value >= 128 && value < 256) {
                out = dynstr_append_char(out, (char)value);
                p = d + 3;
                continue;
            }
        }
        out = dynstr_append_bytes(out, p, run);
        p = d;
    }
    dynstr_free(escaped);
    return out;
}

// A variable's text as #var reads it back literally: escaped as the
// definitions file escapes, and a leading blank, ! or < (which #var would
// skip or take as a program or file to read) behind a backslash. Also
// `$` and `@` so nothing is substituted when the line runs again.
static DynStr append_literal(DynStr out, const char *text)
{
    if (*text == ' ' || *text == '\t' || *text == '!' || *text == '<')
        out = dynstr_append_char(out, '\\');
    DynStr escaped = append_escaped(NULL, text);
    for (const char *p = dynstr_text(escaped); *p; p++) {
        if (*p == '$' || *p == '@')
            out = dynstr_append_char(out, '\\');
        out = dynstr_append_char(out, *p);
    }
    dynstr_free(escaped);
    return out;
}

static void export_alias(Alias *a, void *user)
{
    Export *e = (Export *)user;
    start(e, a->name, "#alias ");
    e->command = append_escaped(e->command, a->name);
    if (a->group) {
        e->command = append(e->command, group_delim);
        e->command = append(e->command, a->group);
    }
    e->command = append(e->command, "=");
    e->command = append(e->command, a->body);
    emit(e, a->enabled != 0);
}

static void export_actions(Export *e)
{
    for (Action *a = action_list; a; a = a->next) {
        e->name = dynstr_copy_text(e->name, a->label);
        e->command = action_text(e->command, a);
        emit(e, a->enabled != 0);
    }
}

static void export_marks(Export *e)
{
    for (Mark *m = mark_list; m; m = m->next) {
        e->name = dynstr_copy_text(e->name, m->anchored ? "^" : "");
        e->name = append(e->name, m->pattern);
        e->command = dynstr_copy_text(e->command, m->anchored ? "#mark ^" : "#mark ");
        // An expression is written as typed; a text is escaped so its
        // = and braces read back as text.
        if (m->kind == MARK_REGEX)
            e->command = append(e->command, m->pattern);
        else
            e->command = append_escaped(e->command, m->pattern);
        e->command = append(e->command, "=");
        e->command = append(e->command, attr_to_text(m->attribute));
        emit(e, true);
    }
}

static void export_bindings(Export *e)
{
    for (KeyBinding *b = bind_list; b; b = b->next) {
        e->name = dynstr_copy_text(e->name, b->name);
        dynstr_clear(e->command);
        e->command = bind_definition(e->command, b);
        emit(e, true);
    }
}

static void export_number(NamedVar *v, void *user)
{
    if (oob_variable_name(v->name))
        return;  // received values belong to the session, not the player
    Export *e = (Export *)user;
    e->name = dynstr_copy_text(e->name, "@");
    e->name = append(e->name, v->name);
    e->command = dynstr_copy_text(e->command, "#var @");
    e->command = append(e->command, v->name);
    char number[32];
    snprintf(number, sizeof number, " = %ld", v->number);
    e->command = append(e->command, number);
    emit(e, true);
}

static void export_text(NamedVar *v, void *user)
{
    if (var_is_builtin(v, VAR_TEXT) || oob_variable_name(v->name))
        return;  // $prompt, $last_line and received values belong to the session, not the player
    Export *e = (Export *)user;
    e->name = dynstr_copy_text(e->name, "$");
    e->name = append(e->name, v->name);
    e->command = dynstr_copy_text(e->command, "#var $");
    e->command = append(e->command, v->name);
    e->command = append(e->command, " = ");
    if (var_text_is_literal(&v->text))
        e->command = var_text_for_save(e->command, &v->text);  // a region: nothing in it is read as syntax
    else
        e->command = append_literal(e->command, dynstr_text(v->text));
    emit(e, true);
}

static void export_timer(Export *e, const Timer *t, long ms, bool enabled)
{
    e->name = dynstr_copy_text(e->name, t->label);
    char delay[48];
    snprintf(delay, sizeof delay, " (%ld) ", ms);
    e->command = dynstr_copy_text(e->command, "#in ");
    e->command = append(e->command, t->label);
    e->command = append(e->command, delay);
    e->command = append(e->command, t->command);
    emit(e, enabled);
}

static void export_timers(Export *e)
{
    for (Timer *t = timer_active_list(); t; t = t->next) {
        // A timer already due fires at the next tick; 0 would delete it.
        long left = timer_remaining_ms(t);
        export_timer(e, t, left > 0 ? left : 1, true);
    }
    for (Timer *t = timer_disabled_list(); t; t = t->next)
        export_timer(e, t, -1, false);
}

static void export_prompts(Export *e)
{
    for (Action *p = prompt_list; p; p = p->next) {
        e->name = dynstr_copy_text(e->name, p->label);
        char head[16];
        snprintf(head, sizeof head, "#prompt %c%c", action_kind_char(p->kind), p->enabled ? '+' : '-');
        e->command = dynstr_copy_text(e->command, head);
        e->command = append(e->command, p->label);
        if (p->group) {
            e->command = append(e->command, group_delim);
            e->command = append(e->command, p->group);
        }
        e->command = append(e->command, " ");
        // A pattern that starts with ( would read back as an expression.
        e->command = append(e->command, p->pattern[0] == '(' ? quote_for_expression(p->pattern) : p->pattern);
        e->command = append(e->command, "=");
        e->command = append(e->command, p->command);
        emit(e, p->enabled != 0);
    }
}

// Handlers and gauges: "#<command> <name>=<text>".
struct NamedExport {
    Export *e;
    const char *command;
};

static void export_named(const char *name, const char *text, void *user)
{
    NamedExport *n = (NamedExport *)user;
    n->e->name = dynstr_copy_text(n->e->name, name);
    n->e->command = dynstr_copy_text(n->e->command, "#");
    n->e->command = append(n->e->command, n->command);
    n->e->command = append(n->e->command, " ");
    n->e->command = append(n->e->command, name);
    n->e->command = append(n->e->command, "=");
    n->e->command = append(n->e->command, text);
    emit(n->e, true);
}

static void export_substitutions(Export *e)
{
    for (Subst *s = subst_list; s; s = s->next) {
        e->name = dynstr_copy_text(e->name, s->text);
        e->command = sub_text(e->command, s);
        emit(e, true);
    }
}

void export_rows(int kind, DefinitionSink sink, void *user)
{
    if (!sink || kind < DEF_KIND_FIRST || kind > DEF_KIND_LAST)
        return;
    // The length limit bounds what the language builds, not these rows:
    // a definition that exists must be shown, cut at the row's room.
    int limit = dynstr_limit;
    dynstr_limit = 0;
    Export e = {sink, user, NULL, NULL};
    switch (kind) {
    case 1:
        alias_walk_ascending(export_alias, &e);
        break;
    case 2:
        export_actions(&e);
        break;
    case 3:
        export_marks(&e);
        break;
    case 4:
        export_bindings(&e);
        break;
    case 5:
        var_walk_ascending(VAR_NUMBER, export_number, &e);
        var_walk_ascending(VAR_TEXT, export_text, &e);
        break;
    case 6:
        export_timers(&e);
        break;
    case 7:
        export_prompts(&e);
        break;
    case 8:
        export_substitutions(&e);
        break;
    case DEF_KIND_GMCP: {
        NamedExport n = {&e, "gmcp"};
        oob_handler_walk(OOB_GMCP, export_named, &n);
        break;
    }
    case DEF_KIND_MSDP: {
        NamedExport n = {&e, "msdp"};
        oob_handler_walk(OOB_MSDP, export_named, &n);
        break;
    }
    case DEF_KIND_GAUGES: {
        NamedExport n = {&e, "gauge"};
        gauge_walk(export_named, &n);
        break;
    }
    }
    dynstr_free(e.name);
    dynstr_free(e.command);
    dynstr_limit = limit;
}
