// Reading a MUD over loopback: a local server pushes 10 MB of MUD-like
// lines (CR LF line ends, prompts marked with IAC GA, a negotiation at the
// start) and closes; the core reads them as the event loop would, through
// core_read_connection, the telnet decoder and the receive path into the
// output buffer. Bytes are the server's bytes.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core_start.h"
#include "loopback_server.h"
#include "mud_stream.h"
#include "net/net.h"

namespace {

struct Payload {
    std::string bytes;
    long long decoded = 0;  // what the telnet layer hands on
};

const Payload &payload()
{
    static Payload p;
    if (!p.bytes.empty())
        return p;
    std::string text;
    MudStream(777).fill(text, 10 * 1000 * 1000);
    p.bytes = "\xff\xfb\x03";  // IAC WILL SUPPRESS-GO-AHEAD
    int lines = 0;
    for (char c : text) {
        if (c != '\n') {
            p.bytes += c;
            p.decoded++;
            continue;
        }
        p.bytes += "\r\n";
        p.decoded++;
        if (++lines % 40 == 0) {
            p.bytes += "> \xff\xf9";  // a prompt ended by IAC GA
            p.decoded += 2;
        }
    }
    return p;
}

// Sends each connection the payload, then waits for the core to close.
void push_payload(int fd, const std::atomic<bool> &stop)
{
    send_all_then_drain(fd, payload().bytes, stop);
}

void BM_ReadLoopbackMud(benchmark::State &state)
{
    start_core();
    net_init("/tmp/", nullptr, nullptr);  // whichever benchmark started the core
    const Payload &p = payload();
    LoopbackServer pusher(push_payload);
    std::string connect = "#connect bench 127.0.0.1 " + std::to_string(pusher.port());
    int saved_info = options[OPT_INFO];
    options[OPT_INFO] = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core_run_command(connect.c_str());
        int handle = conn_find("bench");
        if (handle < 0 || !wait_open(handle)) {
            state.SkipWithError("could not connect to the loopback server");
            break;
        }
        long long before = conn_received_bytes;
        state.ResumeTiming();
        // What the event loop does: read when readable, then run a round.
        while (conn_row(handle)) {
            pollfd fd{net_socket(handle), POLLIN, 0};
            if (fd.fd < 0 || poll(&fd, 1, 1000) <= 0)
                break;
            core_read_connection(handle);
            core_tick();
        }
        state.PauseTiming();
        if (conn_row(handle))
            core_run_command("#zap bench");
        core_tick();
        if (conn_received_bytes - before != p.decoded) {
            state.SkipWithError("the decoded byte count differs from the payload's");
            break;
        }
        state.ResumeTiming();
    }
    options[OPT_INFO] = saved_info;
    state.SetBytesProcessed(state.iterations() * (int64_t)p.bytes.size());
}

// The decoder alone over the same bytes (without the opening negotiation,
// which would want a connection to answer), in 4096-byte reads.
void BM_TelnetDecode(benchmark::State &state)
{
    start_core();
    const std::string bytes = payload().bytes.substr(3);
    static ConnRow row;
    row.handle = -1;
    char buffer[4096];
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size();) {
            int offset = telnet_input_offset(&row);
            size_t take = std::min(sizeof buffer - offset, bytes.size() - at);
            memcpy(buffer + offset, bytes.data() + at, take);
            benchmark::DoNotOptimize(telnet_decode(&row, buffer, (int)take));
            at += take;
        }
        telnet_clear_prompt_marks();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}

BENCHMARK(BM_TelnetDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoopbackMud)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
