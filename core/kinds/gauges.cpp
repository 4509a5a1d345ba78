#include "core/kinds/gauges.h"

#include <string.h>

#include <string>
#include <vector>

#include "core/commands/handlers.h"
#include "core/core.h"
#include "core/kinds/common.h"
#include "core/run/dispatch.h"
#include "core/text/literal.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"

namespace {

struct Gauge {
    std::string name;
    std::string text;
};

std::vector<Gauge> gauges;        // definition order
std::vector<std::string> shown;   // the texts the shell was last given
bool shown_valid = false;

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

bool gauge_name_ok(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!name_char(c) && c != '.' && c != '-')
            return false;
    return true;
}

Gauge *find(const std::string &name)
{
    for (Gauge &g : gauges)
        if (g.name == name)
            return &g;
    return NULL;
}

DynStr append_value(DynStr out, bool text_sign, const char *name, int length, bool *found)
{
    *found = false;
    if (text_sign) {
        if (DynStr *t = var_find_text(name, length)) {
            if (*t) {
                *found = true;
                return dynstr_append_bytes(out, *t, dynstr_len(*t));
            }
        }
    }
    if (long *n = var_find_number(name, length)) {
        *found = true;
        char number[32];
        snprintf(number, sizeof number, "%ld", *n);
        return dynstr_append_text(out, number);
    }
    return out;
}

}  // namespace

DynStr gauge_render(DynStr out, const char *text)
{
    int start = dynstr_len(out);
    int length = (int)strlen(text);
    for (int i = 0; i < length; i++) {
        char c = text[i];
        if (c == LIT_OPEN) {
            int end = literal_skip_in(text, i, length);
            int at = dynstr_len(out);
            out = dynstr_append_bytes(out, text + i, end - i);
            int n = literal_strip(out + at, end - i);
            dynstr_truncate(out, at + n);
            i = end - 1;
            continue;
        }
        if (c == '\\' && i + 1 < length) {
            out = dynstr_append_char(out, text[++i]);
            continue;
        }
        if ((c == '$' || c == '@') && i + 1 < length) {
            bool braced = text[i + 1] == '{';
            int from = i + (braced ? 2 : 1);
            if (from < length && name_start(text[from])) {
                int end = from;
                while (end < length && name_char(text[end]))
                    end++;
                if (!braced || (end < length && text[end] == '}')) {
                    bool found;
                    out = append_value(out, c == '$', text + from, end - from, &found);
                    if (found) {
                        i = braced ? end : end - 1;
                        continue;
                    }
                }
            }
        }
        out = dynstr_append_char(out, c);
    }
    // A bar shows one line: control bytes (from received values too) would
    // break it.
    for (int i = start; i < dynstr_len(out); i++)
        if ((unsigned char)out[i] < 32 || out[i] == 127)
            out[i] = ' ';
    return out;
}

void gauges_refresh(void)
{
    int limit = dynstr_limit;
    dynstr_limit = 0;
    int saved_error = core_error;
    std::vector<std::string> texts;
    texts.reserve(gauges.size());
    DynStr scratch = NULL;
    for (const Gauge &g : gauges) {
        dynstr_clear(scratch);
        scratch = gauge_render(scratch, g.text.c_str());
        texts.emplace_back(dynstr_text(scratch), (size_t)dynstr_len(scratch));
    }
    dynstr_free(scratch);
    core_error = saved_error;
    dynstr_limit = limit;
    if (shown_valid && texts == shown)
        return;
    shown = texts;
    shown_valid = true;
    if (!callbacks || !callbacks->set_gauges)
        return;
    std::vector<const char *> pointers;
    for (const std::string &t : shown)
        pointers.push_back(t.c_str());
    callbacks->set_gauges(pointers.data(), (int)pointers.size());
}

void gauge_walk(void (*fn)(const char *name, const char *text, void *user), void *user)
{
    for (const Gauge &g : gauges)
        fn(g.name.c_str(), g.text.c_str(), user);
}

void gauges_clear(void) { gauges.clear(); }

static void list_gauges(void)
{
    if (gauges.empty()) {
        core_message("#no gauges are defined.\n");
        return;
    }
    core_message("#gauges in the status bar:\n");
    for (const Gauge &g : gauges)
        core_message("#gauge %s=%s\n", g.name.c_str(), g.text.c_str());
}

static bool check_name(const std::string &name)
{
    if (gauge_name_ok(name))
        return true;
    core_message("#gauge: a name is made of letters, digits and . _ - (at most 64): \"%s\"\n", name.c_str());
    core_error = ERR_BAD_VARIABLE_NAME;
    return false;
}

static std::string trimmed_name(const char *from, const char *to)
{
    std::string s(from, (size_t)(to - from));
    int n = literal_strip(&s[0], (int)s.size());
    s.resize((size_t)n);
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

static void remove_gauge(const std::string &name)
{
    if (!check_name(name))
        return;
    Gauge *g = find(name);
    if (!g) {
        core_message("#unknown gauge, cannot delete: \"%s\"\n", name.c_str());
        return;
    }
    if (opt(OPT_INFO))
        core_message("#deleting gauge: %s=%s\n", g->name.c_str(), g->text.c_str());
    gauges.erase(gauges.begin() + (g - gauges.data()));
}

void cmd_gauge(char *arg)
{
    if (definition_breaks_line("gauge", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg) {
        list_gauges();
        return;
    }
    char *equals = find_equals(arg);
    if (!equals) {
        if (*arg == '-') {
            remove_gauge(trimmed_name(arg + 1, arg + strlen(arg)));
            return;
        }
        std::string name = trimmed_name(arg, arg + strlen(arg));
        if (!check_name(name))
            return;
        Gauge *g = find(name);
        if (!g) {
            core_message("#unknown gauge, cannot show: \"%s\"\n", name.c_str());
            return;
        }
        std::string text = "#gauge " + g->name + "=" + g->text;
        set_next_input(text.c_str(), (int)text.size());
        return;
    }
    std::string name = trimmed_name(arg, equals);
    const char *text = skip_spaces(equals + 1);
    if (!*text) {
        remove_gauge(name);
        return;
    }
    if (!check_name(name))
        return;
    Gauge *g = find(name);
    if (g)
        g->text = text;
    else
        gauges.push_back(Gauge{name, text});
    if (opt(OPT_INFO))
        core_message("#%s gauge: %s=%s\n", g ? "changed" : "new", name.c_str(), text);
}
