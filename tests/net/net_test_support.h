// Helpers for the network tests: a scripted loopback server, the callbacks a
// GUI would give the transport, and bounded waits that pump its events.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A TCP server on 127.0.0.1 that runs a script on each accepted connection,
// one connection at a time, in its own thread.
class TestServer {
public:
    typedef std::function<void(TestServer &server, int fd)> Script;

    // backlog 0 with one unaccepted connection parked makes later connects
    // hang (see make_blackhole); receive_buffer > 0 shrinks the accepted
    // sockets' buffer.
    explicit TestServer(Script script, int receive_buffer = 0);
    ~TestServer();

    int port() const { return port_; }
    bool stopping() const { return stopping_.load(); }
    int accepted() const { return accepted_.load(); }

    // Scripts.
    static void echo(TestServer &server, int fd);
    static void close_at_once(TestServer &server, int fd);
    static void never_read(TestServer &server, int fd);
    static void hold_silent(TestServer &server, int fd);

    // Receives until the peer closes or the server stops; the bytes go to
    // received() once the script ends.
    static void collect(TestServer &server, int fd);
    std::string received();
    bool peer_closed() const { return peer_closed_.load(); }

    // Sends everything, waiting while the socket is full; false if the server
    // stopped or the peer went away.
    bool send_all(int fd, const std::string &bytes);
    // Waits up to ms for fd to become readable; false on stop or timeout.
    bool wait_readable(int fd, int ms);

private:
    void run();

    Script script_;
    int receive_buffer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<bool> peer_closed_{false};
    std::string received_;
    std::thread thread_;
};

// A listening port whose connection attempts neither succeed nor fail: its
// backlog is full and nobody accepts.
class Blackhole {
public:
    Blackhole();
    ~Blackhole();
    int port() const { return port_; }

private:
    int listener_ = -1;
    int parked_ = -1;
    int port_ = 0;
};

// A loopback port with nothing listening.
int closed_port();

// Callbacks for net_open / net_init that record what happened.
struct DoneRecord {
    int handle;
    bool ok;
    long user;
};
void record_done(int handle, bool ok, long user);
void record_wake();
std::vector<DoneRecord> done_records();
void clear_done_records();

// Pumps net events until on_done was called for user or ms pass. Returns
// 1 (ok), 0 (failed) or -1 (no call).
int wait_for_done(long user, int ms);

// Pumps for ms, for tests that expect nothing to arrive.
void pump_for(int ms);

// Reads from an open handle until want bytes arrived, the peer closed, an
// error occurred or ms passed. *end gets the last net_read result that ended
// reading (0 closed, -2 error) or -1 when it stopped for want or time.
std::string read_from(int handle, size_t want, int ms, int *end = nullptr);

// Writes everything through net_write + net_flush, waiting for writability.
bool write_all(int handle, const std::string &bytes, int ms);

// Waits until condition holds or ms pass; returns the last value.
bool wait_until(const std::function<bool()> &condition, int ms);

// A fresh temporary folder (its path ends with "/"), removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// Starts a program (no shell) with no input and its output in output_file
// (or discarded); returns its process id, -1 if it could not start. With
// input given, the program reads a pipe whose writing end *input gets.
int start_program(const std::vector<std::string> &argv, const std::string &output_file = "",
                  int *input = nullptr);

// Runs a program as start_program does and waits for it; returns its exit
// status, -1 if it could not run.
int run_program(const std::vector<std::string> &argv, const std::string &output_file = "");
