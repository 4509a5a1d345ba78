// The receive path end to end: MUD-like lines in chunks of up to 4096
// bytes through actions, prompt detection, substitutions, marks and into
// the output buffer. Items are lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/actions.h"
#include "core/alias.h"
#include "core/core.h"
#include "core/marks.h"
#include "core/output.h"
#include "core/params.h"
#include "core/receive.h"
#include "core/state.h"
#include "core/subst.h"
#include "core_start.h"
#include "mud_stream.h"

namespace {

void define(const char *line)
{
    core_error = 0;
    core_run_command(line);
}

// `actions` text-pattern actions: the first hundred look like what players
// write (some fire on this stream); the rest watch for words it never has.
// With `decorations`, 20 marks, 10 substitutions and a prompt pattern too.
void define_world(int actions, bool decorations)
{
    action_clear();
    prompt_clear();
    mark_clear();
    subs_clear();
    receive_reset();
    options[OPT_INFO] = 0;
    char line[256];
    for (int i = 0; i < actions; i++) {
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

void run_stream(benchmark::State &state, int actions, bool decorations = true)
{
    start_core();
    define_world(actions, decorations);
    const Stream &s = stream();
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

BENCHMARK(BM_ReceiveNoDefinitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive20Marks10Subs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive100Actions20Marks10Subs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive10000Actions20Marks10Subs)->Unit(benchmark::kMillisecond);

}  // namespace
