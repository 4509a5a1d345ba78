// GMCP messages as a server sends them, through the telnet decoder in
// 4096-byte reads, into variables, with a handler and a gauge on them.
// Items are messages; the counter percent_of_core_at_10k_per_s is the
// share of one core that 10,000 such messages a second take (the target
// is below 10).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/session/conn.h"
#include "core/kinds/gauges.h"
#include "core/session/oob.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core_start.h"

namespace {

// Four message kinds cycle on i % 4, with numbers that change with i; i = 5, for example, gives
// Room.Info with num 1005.
std::string gmcp_message(int i)
{
    std::string body;
    switch (i % 4) {
    case 0:
        body = "Char.Vitals {\"hp\":" + std::to_string(4000 + i % 500) +
               ",\"maxhp\":4500,\"mp\":\"" + std::to_string(i % 300) +
               "\",\"maxmp\":\"3000\",\"ep\":15000,\"maxep\":15000,\"wp\":12000,\"maxwp\":12000,"
               "\"nl\":\"12\",\"string\":\"H:4500/4500 M:3000/3000\"}";
        break;
    case 1:
        body = "Room.Info {\"num\":" + std::to_string(1000 + i) +
               ",\"name\":\"A dusty road through the hills\",\"area\":\"The Western Hills\","
               "\"environment\":\"Hills\",\"coords\":\"45,12,-3,0\",\"map\":\"www.example.org/map 5 9\","
               "\"details\":[\"outdoors\",\"road\"],\"exits\":{\"n\":1001,\"s\":999,\"e\":1200,\"w\":800}}";
        break;
    case 2:
        body = "Comm.Channel.Text {\"channel\":\"newbie\",\"talker\":\"Eve\",\"text\":\"(Newbie): Eve says, "
               "\\\"Where do I find the ferry to the island?\\\"\"}";
        break;
    default:
        body = "Char.Status {\"name\":\"Bob\",\"fullname\":\"Bob the Brave\",\"level\":\"42 (15%)\",\"race\":"
               "\"Human\",\"class\":\"Warrior\",\"gold\":\"1234\",\"bank\":\"98765\",\"xp\":\"15%\"}";
    }
    // Every message carries the same fixed opening and closing bytes around its body.
    std::string message = "\xff\xfa\xc9";
    message += body;
    message += "\xff\xf0";
    return message;
}

void BM_GmcpMessages(benchmark::State &state)
{
    start_core();
    core_error = 0;
    // Arg 1: as a player has it, with a handler and a gauge; 0: the
    // variables alone.
    if (state.range(0)) {
        // The handler runs on each Char.Vitals, a quarter of the messages, but hp here is always
        // 4000 to 4499, so the print never runs.
        core_run_command("#gmcp Char.Vitals = #if (@gmcp_Char_Vitals_hp < 100) #print low");
        core_run_command("#gauge hp = HP @gmcp_Char_Vitals_hp/@gmcp_Char_Vitals_maxhp");
    }
    std::string stream;
    int count = 0;
    // About 1 MiB (1 << 20 bytes) of messages is built before timing; count is the number of
    // messages in it.
    while (stream.size() < (1 << 20))
        stream += gmcp_message(count++);
    // A zeroed row with no socket (handle -1) and GMCP marked as accepted.
    static ConnRow row;
    memset(&row, 0, sizeof row);
    row.id = (char *)"bench";
    row.handle = -1;
    row.oob_accepted = OOB_ACCEPTED_GMCP;
    std::vector<char> buffer(4097);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, stream.size() - at);
            // New bytes go after whatever the decoder kept from the previous read, at the offset
            // it reports.
            int offset = telnet_input_offset(&row);
            memcpy(buffer.data() + offset, stream.data() + at, n);
            benchmark::DoNotOptimize(telnet_decode(&row, buffer.data(), (int)n));
            // Pending OOB messages and gauges are handled after each 4096-byte read.
            oob_run_pending();
            gauges_refresh();
        }
    }
    double messages = (double)count * (double)state.iterations();
    state.SetItemsProcessed((int64_t)messages);
    // kIsRate divides by the elapsed seconds and kInvert takes the reciprocal, which gives
    // microseconds per message; that equals the percent of a core at 10,000 messages a second. For
    // example, 5 µs × 10,000 is 50 ms each second, or 5%.
    state.counters["percent_of_core_at_10k_per_s"] =
        benchmark::Counter(messages / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The handler and gauge are removed, and the OOB state is reset, so later benchmarks do not
    // inherit them.
    oob_row_release(&row);
    core_run_command("#gmcp Char.Vitals =");
    core_run_command("#gauge -hp");
    oob_session_reset();
}
BENCHMARK(BM_GmcpMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
