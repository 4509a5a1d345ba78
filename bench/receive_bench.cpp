// The receive path end to end: MUD-like lines in chunks of up to 4096
// bytes through actions, prompt detection, substitutions, marks and into
// the output buffer. Items are lines. Regular-expression actions are
// measured with and without their prefilter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/core.h"
#include "core/kinds/marks.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/session/receive.h"
#include "core/patterns/regex_set.h"
#include "core/base/state.h"
#include "core/kinds/subst.h"
#include "bench/process_memory.h"
#include "core_start.h"
#include "mud_stream.h"

namespace {

void define(const char *line)
{
    core_error = 0;
    core_run_command(line);
}

enum Mix { TEXT_ONLY, REGEX_ONLY, MIXED };

// Regular-expression actions in the forms script packages use, the first
// hundred on the words of this stream like the text-pattern actions below
// (some fire on it; some have no text every match holds, or a back
// reference), the rest on words it never has.
void define_regex_action(int i)
{
    char line[256];
    const char *w1 = MUD_WORDS[(i * 7) % MUD_WORD_COUNT];
    const char *w2 = MUD_WORDS[(i * 13 + 5) % MUD_WORD_COUNT];
    if (i < 100) {
        switch (i % 6) {
        case 0: snprintf(line, sizeof line, "#act r%d: /%s %s (\\w+)/ = #isprompt", i, w1, w2); break;
        case 1: snprintf(line, sizeof line, "#action %%r%d ^%s (.*) %s=#isprompt", i, w1, w2); break;
        case 2: snprintf(line, sizeof line, "#act r%d: /(\\w+) slash%d %s/ = #isprompt", i, i, w2); break;
        case 3: snprintf(line, sizeof line, "#act r%d: /(\\w+) tells you '(.*)' %d/ = #isprompt", i, i); break;
        case 4: snprintf(line, sizeof line, "#act r%d: /^\\[gossip\\] (\\w+) says, '%s %s/i = #isprompt", i, w1, w2); break;
        default: snprintf(line, sizeof line, "#act r%d: /(%s|zorblax%d) (\\w+) \\2/ = #isprompt", i, w1, i); break;
        }
    } else {
        switch (i % 4) {
        case 0: snprintf(line, sizeof line, "#act r%d: /^%s (\\w+) zq%d/ = #isprompt", i, w1, i); break;
        case 1: snprintf(line, sizeof line, "#action %%r%d %s [0-9]+ xv%dk=#isprompt", i, w2, i); break;
        case 2: snprintf(line, sizeof line, "#act r%d: /(\\w+) tells you '(.*)' %d/ = #isprompt", i, i); break;
        default: snprintf(line, sizeof line, "#act r%d: /^TRIG%d (\\w+) %s arrives (\\d+)/i = #isprompt", i, i, w2);
        }
    }
    define(line);
}

// Text-pattern actions: the first hundred look like what players write
// (some fire on this stream); the rest watch for words it never has.
void define_text_action(int i)
{
    char line[256];
    const char *w1 = MUD_WORDS[(i * 7) % MUD_WORD_COUNT];
    const char *w2 = MUD_WORDS[(i * 13 + 5) % MUD_WORD_COUNT];
    switch (i % 5) {
    case 0: snprintf(line, sizeof line, "#act a%d: %s %s $1 = #isprompt", i, w1, w2); break;
    case 1: snprintf(line, sizeof line, "#act a%d: ^%s &1 %s = #isprompt", i, w1, w2); break;
    case 2: snprintf(line, sizeof line, "#act a%d: $1 slash%d %s = #isprompt", i, i, w2); break;
    case 3: snprintf(line, sizeof line, "#act a%d: &1 tells you '&2' %d = #isprompt", i, i); break;
    default: snprintf(line, sizeof line, "#gag a%d: zorblax%d %s", i, i, w1); break;
    }
    if (i >= 100)
        snprintf(line, sizeof line, "#act a%d: %s quux%dzz $1 = #isprompt", i, w1, i);
    define(line);
}

// `actions` actions of one kind or both alternating. With `decorations`, 20
// marks, 10 substitutions and a prompt pattern too.
void define_world(int actions, bool decorations, Mix mix = TEXT_ONLY)
{
    action_clear();
    prompt_clear();
    mark_clear();
    subs_clear();
    receive_reset();
    options[OPT_INFO] = 0;
    char line[256];
    for (int i = 0; i < actions; i++) {
        if (mix == REGEX_ONLY || (mix == MIXED && i % 2))
            define_regex_action(mix == MIXED ? i / 2 : i);
        else
            define_text_action(mix == MIXED ? i / 2 : i);
    }
    if (!decorations) {
        options[OPT_INFO] = 1;
        return;
    }
    for (int i = 0; i < 20; i++) {
        if (i == 0)
            snprintf(line, sizeof line, "#mark %%[0-9]+hp=bold red");
        else if (i == 1)
            snprintf(line, sizeof line, "#mark ^You=green");
        else if (i == 2)
            snprintf(line, sizeof line, "#mark says&'=cyan");
        else
            snprintf(line, sizeof line, "#mark %s%s=YELLOW on blue",
                     MUD_WORDS[(i * 5) % MUD_WORD_COUNT], i % 2 ? "s" : "");
        define(line);
    }
    const char *subs[] = {"#sub tavern = inn",       "#sub cityguard = guard",   "#sub orc = ORC",
                          "#sub merchant = trader",  "#sub /(\\d+)mv/ = $1 moves", "#sub prices = costs",
                          "#sub distant = far",      "#sub zzyzx = never",      "#sub empty = bare",
                          "#sub ancient = old"};
    for (const char *s : subs)
        define(s);
    define("#prompt >p ^\033[1;31m<&1hp=#isprompt");
    options[OPT_INFO] = 1;
}

struct Stream {
    std::string text;
    std::vector<std::pair<int, int>> chunks;  // offset, length: cut like socket reads
    long lines = 0;
};

const Stream &stream()
{
    static Stream s;
    if (!s.text.empty())
        return s;
    MudStream mud(4242);
    mud.fill(s.text, 2 * 1024 * 1024);
    for (char c : s.text)
        s.lines += c == '\n';
    for (int at = 0; at < (int)s.text.size(); at += 4096)
        s.chunks.push_back({at, std::min(4096, (int)s.text.size() - at)});
    return s;
}

void run_stream(benchmark::State &state, int actions, bool decorations = true, Mix mix = TEXT_ONLY)
{
    start_core();
    define_world(actions, decorations, mix);
    const Stream &s = stream();
    // the first line builds the indexes: measured on its own below
    receive_text(nullptr, s.text.data(), (int)(strchr(s.text.data(), '\n') - s.text.data()) + 1);
    out_flush();
    long lines = 0;
    for (auto _ : state) {
        for (auto &chunk : s.chunks) {
            core_error = 0;
            receive_text(nullptr, s.text.data() + chunk.first, chunk.second);
        }
        out_flush();
        lines += s.lines;
    }
    state.SetItemsProcessed(lines);
    state.counters["actions"] = (double)actions;
    action_clear();
    prompt_clear();
    mark_clear();
    subs_clear();
    receive_reset();
    params_clear_all();
}

void BM_ReceiveNoDefinitions(benchmark::State &state) { run_stream(state, 0, false); }
void BM_Receive20Marks10Subs(benchmark::State &state) { run_stream(state, 0); }
void BM_Receive100Actions20Marks10Subs(benchmark::State &state) { run_stream(state, 100); }
void BM_Receive10000Actions20Marks10Subs(benchmark::State &state) { run_stream(state, 10000); }

void BM_Receive1000RegexActions20Marks10Subs(benchmark::State &state) { run_stream(state, 1000, true, REGEX_ONLY); }
void BM_Receive10000MixedActions20Marks10Subs(benchmark::State &state) { run_stream(state, 10000, true, MIXED); }
// The same without the prefilter: every expression tried on every line.
void BM_Receive1000RegexActionsNoPrefilter(benchmark::State &state)
{
    regex_set_allow(false);
    run_stream(state, 1000, true, REGEX_ONLY);
    regex_set_allow(true);
}

// Building the prefilter of 10,000 regular-expression actions (the first
// line after loading them pays it once); its bytes, how many of the
// expressions it filters, and what defining the actions took are counters.
void BM_PrefilterBuild10000RegexActions(benchmark::State &state)
{
    start_core();
    action_clear();
    long rss_before = process_memory_kb("VmRSS");
    define_world(10000, false, REGEX_ONLY);
    // the actions themselves: records and compiled, JIT-compiled expressions
    state.counters["actions_rss_growth_MB"] = (process_memory_kb("VmRSS") - rss_before) / 1024.0;
    std::vector<Regex *> expressions;
    for (Action *a = action_list; a; a = a->next)
        if (a->regex)
            expressions.push_back(a->regex);
    size_t memory = 0;
    int filtered = 0;
    for (auto _ : state) {
        RegexSet *set = regex_set_build(expressions.data(), (int)expressions.size());
        memory = regex_set_memory(set);
        filtered = regex_set_count(set);
        regex_set_free(set);
    }
    state.counters["bytes"] = (double)memory;
    state.counters["filtered"] = (double)filtered;
    state.counters["expressions"] = (double)expressions.size();
    action_clear();
}

BENCHMARK(BM_ReceiveNoDefinitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive20Marks10Subs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive100Actions20Marks10Subs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive10000Actions20Marks10Subs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive1000RegexActions20Marks10Subs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive10000MixedActions20Marks10Subs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive1000RegexActionsNoPrefilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefilterBuild10000RegexActions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
