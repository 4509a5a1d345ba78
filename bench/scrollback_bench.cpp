// Scrollback throughput on MUD-like output, and the memory a long
// scrollback costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/mud_stream.h"
#include "bench/process_memory.h"
#include "ui/scrollback.h"

namespace {

const std::string &mud_stream_10mb() {
    static const std::string stream = [] {
        std::string s;
        MudStream(1).fill(s, 10u << 20);
        return s;
    }();
    return stream;
}

// Appends the stream in network-sized chunks into a default-sized scrollback.
void BM_ScrollbackAppendMudStream(benchmark::State &state) {
    const std::string &stream = mud_stream_10mb();
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Scrollback sb;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            size_t n = stream.size() - at < chunk ? stream.size() - at : chunk;
            sb.append(stream.data() + at, n);
        }
        benchmark::DoNotOptimize(sb.line_count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ScrollbackAppendMudStream)->Arg(4096)->Arg(64)->Unit(benchmark::kMillisecond);

// A million stored lines of about 80 columns with two or three runs each.
// The input is made in small batches so only the store itself stays resident.
void BM_ScrollbackMillionLines(benchmark::State &state) {
    long rss_before = process_memory_kb("VmRSS");
    for (auto _ : state) {
        Scrollback sb(1000000);
        MudStream stream(7);
        std::string batch;
        size_t input = 0;
        for (int i = 0; i < 1000; ++i) {
            batch.clear();
            for (int j = 0; j < 1000; ++j)
                stream.styled_line(batch);
            sb.append(batch.data(), batch.size());
            input += batch.size();
        }
        size_t store_bytes = sb.memory_used();
        state.counters["stored_lines"] = static_cast<double>(sb.line_count());
        state.counters["input_MB"] = input / 1048576.0;
        state.counters["store_MB"] = store_bytes / 1048576.0;
        state.counters["bytes_per_line"] = static_cast<double>(store_bytes) / sb.line_count();
        state.counters["rss_growth_MB"] = (process_memory_kb("VmRSS") - rss_before) / 1024.0;
    }
    state.counters["peak_rss_MB"] = process_memory_kb("VmHWM") / 1024.0;
}
BENCHMARK(BM_ScrollbackMillionLines)->Iterations(1)->Unit(benchmark::kMillisecond);

// 1.6 MB of short lines that each jump to column 4096 first: what the
// store holds for them, against what their bytes would cost as text.
void BM_ScrollbackFarColumnFlood(benchmark::State &state) {
    const std::string unit = "\x1b[4096Gx\n";
    std::string batch;
    while (batch.size() < (size_t(1600) << 10))
        batch += unit;
    long rss_before = process_memory_kb("VmRSS");
    for (auto _ : state) {
        Scrollback sb;
        for (size_t at = 0; at < batch.size(); at += 4096)
            sb.append(batch.data() + at, std::min<size_t>(4096, batch.size() - at));
        state.counters["stored_lines"] = static_cast<double>(sb.line_count());
        state.counters["store_MB"] = sb.memory_used() / 1048576.0;
        state.counters["rss_growth_MB"] = (process_memory_kb("VmRSS") - rss_before) / 1024.0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_ScrollbackFarColumnFlood)->Unit(benchmark::kMillisecond);

}  // namespace
