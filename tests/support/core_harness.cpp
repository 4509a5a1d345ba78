/*
 * Gives core tests a started core and a loopback peer: the core is started once per process with
 * callbacks that record into static members, and reset() clears them between tests. LoopbackServer
 * runs a background thread that accepts one client at a time and appends what it sends to a buffer
 * shared under a mutex. pump_once stands in for the event loop, polling each watched connection
 * row and running a core round. The waiting helpers keep pumping between checks, so the core goes
 * on reading and sending while a test waits.
 */
#include "core_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/session/conn.h"
#include "core/session/mccp.h"
#include "core/core.h"
#include "core/file/defs.h"
#include "core/kinds/gauges.h"
#include "core/session/oob.h"
#include "core/kinds/marks.h"
#include "core/screen/output.h"
#include "core/lang/params.h"
#include "core/session/login.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core/kinds/subst.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"
#include "core/screen/speech.h"
#include "net/net.h"

std::vector<std::string> CoreHarness::input_lines;
std::vector<int> CoreHarness::no_echo_calls;
std::vector<int> CoreHarness::events;
std::vector<std::vector<std::string>> CoreHarness::gauges;
// Stays -1 until the core calls its exit callback.
int CoreHarness::exit_status = -1;

// Everything the core printed since the last take; take_output swaps it out.
static std::string recorded;
static bool started;

static void on_output(const char *bytes, int n) { recorded.append(bytes, (size_t)n); }
static void on_no_echo(int on) { CoreHarness::no_echo_calls.push_back(on); }
static void on_set_input(const char *text, int cursor) { CoreHarness::input_lines.push_back(text); }
static void on_event(int, const char *, const char *, int, int, int event) { CoreHarness::events.push_back(event); }
static void on_exit(int status) { CoreHarness::exit_status = status; }
static void on_gauges(const char *const *texts, int count)
{
    CoreHarness::gauges.emplace_back(texts, texts + count);
}

// Positional table: the slots the header names (2, 3, 6, 9, 11) plus slot 0 for output are
// recorded; the null slots are callbacks the harness leaves unset.
static CoreCallbacks harness_callbacks = {
    on_output, nullptr, on_no_echo, on_set_input, nullptr, nullptr, on_event, nullptr, nullptr, on_exit, nullptr,
    on_gauges,
};

void CoreHarness::start()
{
    // core_init must run only once per process; later calls just return.
    if (started)
        return;
    started = true;
    net_init("/tmp/", nullptr, nullptr);
    char name[] = "brackle";
    char *argv[] = {name, nullptr};
    core_init(&harness_callbacks, 1, argv);
    // Output printed while starting is not any test's.
    recorded.clear();
}

void CoreHarness::reset()
{
    start();
    core_reset();
    // Flushes before clearing so output from the reset itself is discarded rather than leaking
    // into the test.
    out_flush();
    recorded.clear();
    input_lines.clear();
    no_echo_calls.clear();
    events.clear();
    exit_status = -1;
    core_tick();  // the gauges' last texts reported
    out_flush();
    recorded.clear();
    // Cleared after the tick, so the gauge texts it reported are not seen by the test.
    gauges.clear();
}

std::string CoreHarness::take_output()
{
    out_flush();
    std::string s;
    s.swap(recorded);
    return s;
}

// ---- loopback server ----------------------------------------------------

struct LoopbackServer::State {
    // -1 until a client is accepted and after it closes.
    int listener = -1;
    int client = -1;
    std::mutex mutex;
    std::condition_variable changed;
    // Every byte from every client so far, never cleared.
    std::string bytes;
    // Read by the thread without the lock.
    std::atomic<bool> stop{false};
    std::thread thread;
};

LoopbackServer::LoopbackServer() : state_(new State), port_(0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in addr lets the kernel pick a free port, which getsockname then reads back.
    bind(fd, (sockaddr *)&addr, sizeof addr);
    listen(fd, 4);
    socklen_t len = sizeof addr;
    getsockname(fd, (sockaddr *)&addr, &len);
    port_ = ntohs(addr.sin_port);
    state_->listener = fd;
    State *s = state_;
    // The thread touches only State, reached through its own pointer.
    s->thread = std::thread([s] {
        while (!s->stop) {
            // A negative fd is ignored by poll, so with no client only the listener is watched.
            pollfd fds[2] = {{s->listener, POLLIN, 0}, {-1, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                fds[1].fd = s->client;
            }
            // 20 ms bounds how long the loop takes to notice stop.
            if (poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = accept(s->listener, nullptr, nullptr);
                std::lock_guard<std::mutex> lock(s->mutex);
                // A new connection replaces the old one, which is closed.
                if (s->client >= 0)
                    close(s->client);
                s->client = c;
                s->changed.notify_all();
            }
            // Hang-up and error are watched too, so a closed peer makes recv return 0 or -1 and
            // the client is dropped.
            if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                ssize_t n = recv(fds[1].fd, buf, sizeof buf, 0);
                std::lock_guard<std::mutex> lock(s->mutex);
                if (n > 0) {
                    s->bytes.append(buf, (size_t)n);
                } else if (s->client == fds[1].fd) {
                    close(s->client);
                    s->client = -1;
                }
                s->changed.notify_all();
            }
        }
    });
}

LoopbackServer::~LoopbackServer()
{
    state_->stop = true;
    // The thread is joined before the sockets it polls are closed.
    state_->thread.join();
    if (state_->client >= 0)
        close(state_->client);
    close(state_->listener);
    delete state_;
}

std::string LoopbackServer::wait_for(size_t n, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // At the deadline the bytes are returned even if fewer than n arrived; callers compare
            // the result.
            if (state_->bytes.size() >= n || std::chrono::steady_clock::now() >= deadline)
                return state_->bytes;
        }
        // Pumping lets the core keep sending while the server waits.
        pump_for(5);
    }
}

std::string LoopbackServer::received()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->bytes;
}

bool LoopbackServer::wait_for_client(int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->client >= 0)
                return true;
        }
        pump_for(5);
    }
    return false;
}

void LoopbackServer::send(const std::string &bytes)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The fd is copied under the lock and used after it, so send never holds the lock.
        fd = state_->client;
    }
    if (fd >= 0)
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void LoopbackServer::close_client()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->client >= 0) {
        // shutdown lets the core's side see the end at once.
        shutdown(state_->client, SHUT_RDWR);
        close(state_->client);
        state_->client = -1;
    }
}

// ---- pumping ------------------------------------------------------------

// Stands in for the event loop: reads every watched connection that has
// data, tells those watched for writing that they may write, then runs a
// core round.
static void pump_once()
{
    for (int i = 0; i < CONN_ROWS; i++) {
        ConnRow *row = &conn_table[i];
        // Rows without an id or a watch mask are not being driven.
        if (!row->id || !row->watch_mask)
            continue;
        int handle = row->handle;
        int fd = net_socket(handle);
        if (fd < 0)
            continue;
        // Bit value 2 of watch_mask asks for writability as well.
        short wanted = (short)(POLLIN | ((row->watch_mask & 2) ? POLLOUT : 0));
        pollfd p = {fd, wanted, 0};
        // Zero timeout: each row is only checked, never waited on.
        if (poll(&p, 1, 0) <= 0)
            continue;
        // Any event but writable (data, hang-up, error) is handed to the reader, so closures are
        // seen too.
        if (p.revents & ~POLLOUT)
            core_read_connection(handle);
        // The read may have removed the row, so it is looked up again before reporting readiness.
        if ((p.revents & POLLOUT) && conn_row(handle))
            core_connection_ready(handle);
    }
    core_tick();
}

void pump_for(int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // do-while pumps at least once even when ms is zero or negative.
    do {
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
}

bool pump_until(bool (*predicate)(), int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pump_once();
        // The predicate is checked after each round; a timeout of zero or less never pumps and
        // returns false.
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

static bool default_connected()
{
    // default_conn is -1 when there is no default connection.
    return default_conn >= 0 && net_state(default_conn) == CONN_OPEN;
}

bool connect_core_to(LoopbackServer &server, const char *id)
{
    char line[128];
    snprintf(line, sizeof line, "#connect %s 127.0.0.1 %d", id, server.port());
    core_run_command(line);
    // Both sides must agree: the core's connection is open and the server has accepted it.
    return pump_until(default_connected) && server.wait_for_client();
}

int closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, (sockaddr *)&a, &length);
    // Closing the bound socket leaves the port free with nothing listening, though another socket
    // may take it later.
    close(fd);
    return ntohs(a.sin_port);
}
