/*
 * Keeps the gauges as name and definition-text pairs in a vector, in the order they were first
 * defined, and renders each text by substituting variable values into it. gauges_refresh renders
 * every gauge, compares the results with the texts the shell was last given (shown, valid once
 * shown_valid is set), and calls the shell's set_gauges only when they differ. Defining, changing,
 * deleting or clearing gauges touches only the definitions, so the shell sees the change at the
 * next refresh.
 */
#include "core/kinds/gauges.h"

#include <string.h>

#include <string>
#include <vector>

#include "core/base/callbacks.h"
#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/base/state.h"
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

// Only letters, digits, '_', '.' and '-' are checked, with no rule for the first byte, so "9x" and
// "-a" are accepted.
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

// Only '$' tries text variables, and an unset text (a null DynStr) falls through to the numbers.
// When neither variable exists, found stays false and the caller copies the '$' or '@' literally.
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
        // The span from LIT_OPEN to where literal_skip_in ends is appended whole, then
        // literal_strip rewrites it in place and the output is cut to the length it returns.
        if (c == LIT_OPEN) {
            int end = literal_skip_in(text, i, length);
            int at = dynstr_len(out);
            out = dynstr_append_bytes(out, text + i, end - i);
            int n = literal_strip(out + at, end - i);
            dynstr_truncate(out, at + n);
            i = end - 1;
            continue;
        }
        // A trailing backslash has no byte after it, so it falls through and is copied as it is.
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
                // An unclosed "${hp" fails here and is written out byte by byte; for "@hp/" with
                // hp set, i becomes end - 1, so the loop resumes at '/', while braced "${hp}" sets
                // i to end, skipping the '}'.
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
    // The limit and core_error are saved and restored around rendering, so the caller sees both as
    // they were.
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
    // After gauges_clear the empty result differs from a non-empty shown list, so the shell is
    // still told once that there are no gauges.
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

bool gauge_name_valid(const char *name) { return gauge_name_ok(name); }

int gauge_count(void) { return (int)gauges.size(); }

const char *gauge_text(const char *name)
{
    Gauge *g = find(name);
    return g ? g->text.c_str() : NULL;
}

bool gauge_set(const char *name, const char *text)
{
    // An existing gauge keeps its place when its text changes; a new one goes to the end.
    Gauge *g = find(name);
    if (g)
        g->text = text;
    else
        gauges.push_back(Gauge{name, text});
    return g != NULL;
}

bool gauge_delete(const char *name)
{
    Gauge *g = find(name);
    // The pointer's distance from data() gives the index for erase.
    if (g)
        gauges.erase(gauges.begin() + (g - gauges.data()));
    return g != NULL;
}
