// Reading a MUD that compresses its output, over loopback: a local server
// offers COMPRESS2, and once the core accepts sends 10 MB of MUD-like lines
// (CR LF line ends, prompts marked with IAC GA) as one zlib stream, then
// closes. The core reads as the event loop would (readable, and writable
// while inflated text waits), through the inflater, the telnet decoder and
// the receive path into the output buffer. Bytes are the inflated text.
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/session/conn.h"
#include "core/core.h"
#include "core/session/mccp.h"
#include "core/base/state.h"
#include "core_start.h"
#include "loopback_server.h"
#include "mud_stream.h"
#include "net/net.h"

namespace {

struct CompressedPayload {
    std::string text;    // what the server means to send, telnet included
    std::string stream;  // IAC SB COMPRESS2 IAC SE and the zlib stream
};

const CompressedPayload &compressed_payload()
{
    static CompressedPayload p;
    if (!p.text.empty())
        return p;
    std::string lines;
    MudStream(4242).fill(lines, 10 * 1000 * 1000);
    int count = 0;
    for (char c : lines) {
        if (c != '\n') {
            p.text += c;
            continue;
        }
        p.text += "\r\n";
        if (++count % 40 == 0)
            p.text += "> \xff\xf9";  // a prompt ended by IAC GA
    }
    uLongf size = compressBound(p.text.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef *>(&packed[0]), &size, reinterpret_cast<const Bytef *>(p.text.data()),
              p.text.size(), 6);
    packed.resize(size);
    p.stream = std::string("\xff\xfa\x56\xff\xf0", 5) + packed;
    return p;
}

// Offers compression, waits for the answer, sends the stream, then waits
// for the core to close.
void serve_compressed(int fd, const std::atomic<bool> &stop)
{
    send(fd, "\xff\xfb\x56", 3, MSG_NOSIGNAL);
    std::string heard;
    while (!stop && heard.find("\xff\xfd\x56") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[64];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        heard.append(buffer, (size_t)n);
    }
    send_all_then_drain(fd, compressed_payload().stream, stop);
}

void BM_ReadCompressedLoopbackMud(benchmark::State &state)
{
    start_core();
    net_init("/tmp/", nullptr, nullptr);
    const CompressedPayload &p = compressed_payload();
    LoopbackServer server(serve_compressed);
    std::string connect = "#connect zbench 127.0.0.1 " + std::to_string(server.port());
    int saved_info = options[OPT_INFO];
    options[OPT_INFO] = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core_run_command(connect.c_str());
        int handle = conn_find("zbench");
        if (handle < 0 || !wait_open(handle)) {
            state.SkipWithError("could not connect to the loopback server");
            break;
        }
        long long before = mccp_inflated_bytes;
        state.ResumeTiming();
        // What the event loop does: read when readable, come back when
        // writable while inflated text waits, run a round after each.
        while (ConnRow *row = conn_row(handle)) {
            short events = (short)(POLLIN | ((row->watch_mask & 2) ? POLLOUT : 0));
            pollfd fd{net_socket(handle), events, 0};
            if (fd.fd < 0 || poll(&fd, 1, 1000) <= 0)
                break;
            if (fd.revents & ~POLLOUT)
                core_read_connection(handle);
            if ((fd.revents & POLLOUT) && conn_row(handle))
                core_connection_ready(handle);
            core_tick();
        }
        state.PauseTiming();
        if (conn_row(handle))
            core_run_command("#zap zbench");
        core_tick();
        if (mccp_inflated_bytes - before != (long long)p.text.size()) {
            state.SkipWithError("the inflated byte count differs from the payload's");
            break;
        }
        state.ResumeTiming();
    }
    options[OPT_INFO] = saved_info;
    state.SetBytesProcessed(state.iterations() * (int64_t)p.text.size());
    state.counters["ratio"] = (double)p.text.size() / (double)p.stream.size();
}

BENCHMARK(BM_ReadCompressedLoopbackMud)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
