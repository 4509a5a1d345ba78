// Taking the bounds of captured text out of a command text: linear in the
// text's length whatever it holds, closed regions or a run of opening
// bytes that never close (the library reports the fitted complexity).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/text/literal.h"

namespace {

std::string unclosed(int n) { return std::string((size_t)n, (char)LIT_OPEN); }

std::string regions(int n)
{
    std::string s;
    while ((int)s.size() < n)
        s += "say \001hello; there\002 and ";
    s.resize((size_t)n);
    return s;
}

void strip(benchmark::State &state, std::string (*make)(int))
{
    const std::string text = make((int)state.range(0));
    std::vector<char> buffer(text.size() + 1);
    for (auto _ : state) {
        std::copy(text.begin(), text.end(), buffer.begin());
        benchmark::DoNotOptimize(literal_strip(buffer.data(), (int)text.size()));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

void unescape_text(benchmark::State &state)
{
    const std::string text = unclosed((int)state.range(0)) + "\\;x";
    std::vector<char> buffer(text.size() + 1);
    for (auto _ : state) {
        std::copy(text.begin(), text.end(), buffer.begin());
        bool had = false;
        benchmark::DoNotOptimize(literal_unescape(buffer.data(), (int)text.size(), &had));
    }
    state.SetComplexityN(state.range(0));
}

void BM_StripUnclosedOpenings(benchmark::State &state) { strip(state, unclosed); }
void BM_StripRegions(benchmark::State &state) { strip(state, regions); }
void BM_UnescapeUnclosedOpenings(benchmark::State &state) { unescape_text(state); }

BENCHMARK(BM_StripUnclosedOpenings)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);
BENCHMARK(BM_StripRegions)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);
BENCHMARK(BM_UnescapeUnclosedOpenings)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

}  // namespace
