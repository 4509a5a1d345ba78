// Dispatcher throughput: instructions per second for a line sent to the
// MUD, a three-instruction block and a # command.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/core_start.h"
#include "core/session/conn.h"
#include "core/core.h"
#include "core/run/dispatch.h"
#include "core/screen/output.h"
#include "core/base/state.h"

namespace {

void run(benchmark::State &state, const char *line, int instructions)
{
    start_core();
    for (auto _ : state) {
        core_error = 0;
        run_line(line, 1);
        out_flush();
    }
    state.SetItemsProcessed(state.iterations() * instructions);
}

void BM_DispatchSentLine(benchmark::State &state) { run(state, "kill the big orc", 1); }
void BM_DispatchBraceBlock(benchmark::State &state) { run(state, "{north;east;look}", 3); }
void BM_DispatchHashCommand(benchmark::State &state) { run(state, "#qui", 1); }

BENCHMARK(BM_DispatchSentLine);
BENCHMARK(BM_DispatchBraceBlock);
BENCHMARK(BM_DispatchHashCommand);

}  // namespace
