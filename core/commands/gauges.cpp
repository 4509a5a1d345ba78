// #gauge.
#include <string.h>

#include <string>

#include "core/commands/handlers.h"
#include "core/kinds/common.h"
#include "core/kinds/gauges.h"
#include "core/run/dispatch.h"
#include "core/text/literal.h"
#include "core/base/state.h"
#include "core/text/text.h"

// Callback for gauge_walk: each gauge comes out in the same "#gauge name=text" form that defines
// it, so a listed line can be typed back; the user pointer is not used.
static void list_one(const char *name, const char *text, void *user)
{
    core_message("#gauge %s=%s\n", name, text);
}

static void list_gauges(void)
{
    // An empty set gets its own message rather than a header with nothing under it.
    if (!gauge_count()) {
        core_message("#no gauges are defined.\n");
        return;
    }
    core_message("#gauges in the status bar:\n");
    gauge_walk(list_one, NULL);
}

static bool check_name(const std::string &name)
{
    if (gauge_name_valid(name.c_str()))
        return true;
    core_message("#gauge: a name is made of letters, digits and . _ - (at most 64): \"%s\"\n", name.c_str());
    core_error = ERR_BAD_VARIABLE_NAME;
    return false;
}

static std::string trimmed_name(const char *from, const char *to)
{
    // Copies [from, to), lets literal_strip shorten it in place and cuts the string to the length
    // it returns, then drops spaces and tabs at both ends. Example: "  hp  " gives "hp". All
    // blanks give an empty name, which check_name refuses.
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
    // gauge_text is also the existence test: a null text means there is no such gauge.
    const char *text = gauge_text(name.c_str());
    if (!text) {
        core_message("#unknown gauge, cannot delete: \"%s\"\n", name.c_str());
        return;
    }
    if (opt(OPT_INFO))
        core_message("#deleting gauge: %s=%s\n", name.c_str(), text);
    gauge_delete(name.c_str());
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
        // With no '=', a leading '-' deletes. "#gauge -hp" removes hp, and the name after the dash
        // is trimmed like any other.
        if (*arg == '-') {
            remove_gauge(trimmed_name(arg + 1, arg + strlen(arg)));
            return;
        }
        std::string name = trimmed_name(arg, arg + strlen(arg));
        if (!check_name(name))
            return;
        const char *shown = gauge_text(name.c_str());
        if (!shown) {
            core_message("#unknown gauge, cannot show: \"%s\"\n", name.c_str());
            return;
        }
        std::string text = "#gauge " + name + "=" + shown;
        // Showing a gauge does not print it. The full definition goes into the next input line, so
        // it can be edited and entered again.
        set_next_input(text.c_str(), (int)text.size());
        return;
    }
    std::string name = trimmed_name(arg, equals);
    const char *text = skip_spaces(equals + 1);
    // "name=" with only blanks after it deletes, like the '-' form. The name is checked inside
    // remove_gauge, so that check is not repeated here.
    if (!*text) {
        remove_gauge(name);
        return;
    }
    if (!check_name(name))
        return;
    // What gauge_set returns picks "changed" or "new" for the message.
    bool changed = gauge_set(name.c_str(), text);
    if (opt(OPT_INFO))
        core_message("#%s gauge: %s=%s\n", changed ? "changed" : "new", name.c_str(), text);
}
