/*
 * Shared helpers for the network tests. TestServer accepts loopback connections on its own thread
 * and passes each one, made non-blocking, to a script such as echo or collect; its waits poll in
 * slices of at most 50 ms, so setting stopping_ in the destructor ends them quickly. Blackhole
 * offers a port where connection attempts stay pending. record_done and record_wake add to shared
 * records under one mutex that wait_for_done reads while calling net_pump. The remaining functions
 * drive handles with deadlines and manage temporary folders, files and child processes.
 */
#include "net_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "net/net.h"

// posix_spawnp needs the current environment passed explicitly, and this POSIX global holds it.
extern char **environ;

namespace {

typedef std::chrono::steady_clock Clock;

// Besides the completion records, this mutex guards TestServer::received_ in collect and
// received().
std::mutex records_mutex;
std::condition_variable records_changed;
std::vector<DoneRecord> records;
// Counts record_wake calls; wait_for_done compares the count before and after sleeping so that it
// can wake early.
int wakes = 0;

// Port 0 lets the kernel pick a free port, which getsockname reads back; if bind or listen fails
// this returns -1 and leaves *port untouched.
int listen_loopback(int backlog, int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Goes negative once the deadline has passed.
long ms_left(Clock::time_point deadline) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
        .count();
}

}  // namespace

// The listener opens before the thread starts, so port() is valid once the constructor returns;
// the backlog of 8 queues connections while a script is still busy with an earlier one.
TestServer::TestServer(Script script, int receive_buffer)
    : script_(std::move(script)), receive_buffer_(receive_buffer) {
    listener_ = listen_loopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set first so that run and every wait inside a script return within about 50 ms,
// which lets the join finish.
TestServer::~TestServer() {
    stopping_ = true;
    thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

// Connections are served one at a time: the next is accepted only after the previous script
// returns and its socket is closed.
void TestServer::run() {
    while (!stopping_) {
        if (!wait_readable(listener_, 50))
            continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A value of zero or less keeps the system default; a small receive buffer makes the
        // peer's sends back up sooner.
        if (receive_buffer_ > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        accepted_++;
        script_(*this, fd);
        close(fd);
    }
}

// Returns true once fd is readable and false at the deadline or when stopping begins, so the 60000
// ms waits in scripts still end quickly on shutdown; each poll is capped at 50 ms, so a 120 ms
// wait polls for 50, 50 and then 20.
bool TestServer::wait_readable(int fd, int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_) {
        long left = ms_left(deadline);
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left < 50 ? (int)left : 50) > 0)
            return true;
    }
    return false;
}

// Loops over partial sends: EAGAIN, EWOULDBLOCK or EINTR waits up to 50 ms for room, while any
// other error or stopping returns false; MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
bool TestServer::send_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size() && !stopping_) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return done == bytes.size();
}

void TestServer::echo(TestServer &server, int fd) {
    char buffer[65536];
    while (server.wait_readable(fd, 60000)) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed; EAGAIN or EINTR only mean no data was ready yet.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return;
        if (n > 0 && !server.send_all(fd, std::string(buffer, (size_t)n)))
            return;
    }
}

// Does nothing, so run closes each connection right after accepting it.
void TestServer::close_at_once(TestServer &, int) {}

// Keeps the connection open and unread until the server stops, so the peer's sends eventually
// stall.
void TestServer::never_read(TestServer &server, int) {
    while (!server.stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void TestServer::hold_silent(TestServer &server, int fd) {
    // Reads and drops what arrives; notices when the peer goes away.
    char buffer[4096];
    while (server.wait_readable(fd, 60000)) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            server.peer_closed_ = true;
            return;
        }
    }
}

// Data is gathered locally and added to received_ once, under the lock, after the peer closes, an
// error occurs or the wait ends.
void TestServer::collect(TestServer &server, int fd) {
    std::string got;
    char buffer[65536];
    while (server.wait_readable(fd, 60000)) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, (size_t)n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            server.peer_closed_ = true;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(records_mutex);
    server.received_ += got;
}

std::string TestServer::received() {
    std::lock_guard<std::mutex> lock(records_mutex);
    return received_;
}

// Listens with a backlog of 0, then makes one non-blocking connect that is queued but never
// accepted, and waits up to a second for it to complete; later attempts to the port stay pending,
// which the connect tests depend on.
Blackhole::Blackhole() {
    listener_ = listen_loopback(0, &port_);
    // The one connection the backlog holds; nobody ever accepts it.
    parked_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port_);
    connect(parked_, (sockaddr *)&a, sizeof a);
    pollfd p{parked_, POLLOUT, 0};
    poll(&p, 1, 1000);
}

Blackhole::~Blackhole() {
    close(parked_);
    close(listener_);
}

// The listener is closed before returning, so nothing listens on the returned port.
int closed_port() {
    int port = 0;
    int fd = listen_loopback(1, &port);
    close(fd);
    return port;
}

// Completion records may arrive from other threads; notify_all wakes any thread waiting in
// wait_for_done.
void record_done(int handle, bool ok, long user) {
    std::lock_guard<std::mutex> lock(records_mutex);
    records.push_back(DoneRecord{handle, ok, user});
    records_changed.notify_all();
}

void record_wake() {
    std::lock_guard<std::mutex> lock(records_mutex);
    wakes++;
    records_changed.notify_all();
}

std::vector<DoneRecord> done_records() {
    std::lock_guard<std::mutex> lock(records_mutex);
    return records;
}

void clear_done_records() {
    std::lock_guard<std::mutex> lock(records_mutex);
    records.clear();
}

// Returns 1 or 0 for the first record with this user value, or -1 at the deadline. Each pass calls
// net_pump outside the lock, then sleeps at most 50 ms or until record_wake changes wakes; a
// notify from record_done alone does not end the wait early, because the predicate checks only
// wakes.
int wait_for_done(long user, int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        net_pump();
        std::unique_lock<std::mutex> lock(records_mutex);
        for (const DoneRecord &r : records)
            if (r.user == user)
                return r.ok ? 1 : 0;
        long left = ms_left(deadline);
        if (left <= 0)
            return -1;
        int seen = wakes;
        records_changed.wait_for(lock, std::chrono::milliseconds(left < 50 ? left : 50),
                                 [&] { return wakes != seen; });
    }
}

// Pumps every 10 ms until the deadline, then once more, so at least one pump happens even when ms
// is zero.
void pump_for(int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (ms_left(deadline) > 0) {
        net_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    net_pump();
}

// Reads until it has want bytes, the deadline passes or the stream ends; *end stays -1 on timeout
// and becomes 0 or -2 when net_read returns those values. Any other result means no data yet: the
// handle is flushed if net_take_tls_blocked reports true, then the socket is polled for 20 ms.
std::string read_from(int handle, size_t want, int ms, int *end) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::string got;
    char buffer[16384];
    if (end)
        *end = -1;
    while (got.size() < want && ms_left(deadline) > 0) {
        int n = net_read(handle, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, (size_t)n);
            continue;
        }
        if (n == 0 || n == -2) {
            if (end)
                *end = n;
            break;
        }
        if (net_take_tls_blocked(handle))
            net_flush(handle);
        pollfd p{net_socket(handle), POLLIN, 0};
        poll(&p, 1, 20);
    }
    return got;
}

// Goes on only if net_write accepts every byte in one call, then flushes until net_wants_write is
// false; returns false on a flush error or at the deadline.
bool write_all(int handle, const std::string &bytes, int ms) {
    if (net_write(handle, bytes.data(), (int)bytes.size()) != (int)bytes.size())
        return false;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (ms_left(deadline) > 0) {
        if (net_flush(handle) != 0)
            return false;
        if (!net_wants_write(handle))
            return true;
        pollfd p{net_socket(handle), POLLOUT, 0};
        poll(&p, 1, 20);
    }
    return false;
}

// The condition is checked before the deadline, so a condition that is already true succeeds even
// when ms is zero.
bool wait_until(const std::function<bool()> &condition, int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (condition())
            return true;
        if (ms_left(deadline) <= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// mkdtemp replaces the X's in place and creates the folder; the trailing slash lets callers append
// file names directly.
TempDir::TempDir() {
    char pattern[] = "/tmp/brackle-net-XXXXXX";
    path_ = std::string(mkdtemp(pattern)) + "/";
}

// The error_code overload makes removal failures get ignored instead of thrown from the
// destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened yields an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Any existing path counts, folders included.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The child's stdin is the pipe's read end when input is given, otherwise /dev/null; stdout goes
// to output_file (created or truncated) or to /dev/null, and stderr is discarded. On success
// *input receives the pipe's write end, which the caller must close to end the child's input.
// Returns the pid or -1.
int start_program(const std::vector<std::string> &argv, const std::string &output_file,
                  int *input) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipe_ends[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe descriptors out of the child; the dup2 onto descriptor 0 still
    // gives it the read end.
    if (input && pipe2(pipe_ends, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     output_file.empty() ? "/dev/null" : output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        close(pipe_ends[0]);
        if (rc == 0)
            *input = pipe_ends[1];
        else
            close(pipe_ends[1]);
    }
    return rc == 0 ? (int)pid : -1;
}

// Waits for the child and returns its exit code, or -1 if it could not start, the wait failed or
// it did not exit normally.
int run_program(const std::vector<std::string> &argv, const std::string &output_file) {
    pid_t pid = start_program(argv, output_file);
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
