// TLS over loopback through the transport: the time from net_open to an open
// connection (TCP connect, handshake, certificate check), and the read
// throughput of a 16 MiB flood decrypted in 4 KiB reads. stunnel4 is the
// server, with a certificate from a test authority the benchmark makes and
// trusts through SSL_CERT_FILE, so no question is asked.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/loopback_server.h"
#include "net/net.h"

extern char **environ;

namespace {

// Spawns argv[0], searched along PATH, with stdin on /dev/null and both stdout and stderr
// truncated into `log`. With `wait` false it returns the child's pid for the caller to signal and
// reap later. With `wait` true it blocks and returns the exit status. It returns -1 when the spawn
// fails or the child did not exit normally.
int run(const std::vector<std::string> &argv, const std::string &log, bool wait) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after descriptor 1 is opened on the log, so stderr joins the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0 || !wait)
        return pid;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, so the log search in TlsFront just keeps
// waiting.
std::string read_all(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binding port 0 lets the kernel choose an unused loopback port, and getsockname reads that choice
// back. The socket is closed before returning so stunnel4 can bind the port itself.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

// An authority and a certificate it signed for "localhost" (EC P-256), made
// once per program; SSL_CERT_FILE names the authority before the first
// TLS connection reads the roots.
struct Certificates {
    std::string dir;
    bool ok = false;
};

// The function-local static makes the work happen once: a non-empty dir marks it as done. Later
// calls return the same result, including a failed one.
const Certificates &certificates() {
    static Certificates c;
    if (!c.dir.empty())
        return c;
    char name[] = "/tmp/brackle-tls-bench-XXXXXX";
    // mkdtemp fills in the XXXXXX of `name` in place. If it fails, the files go straight into
    // /tmp/.
    c.dir = mkdtemp(name) ? std::string(name) + "/" : "/tmp/";
    const std::string &d = c.dir, log = d + "openssl.log";
    std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
                         "/CN=Brackle Bench Authority"});
    std::vector<std::string> csr = {"openssl", "req", "-new"};
    csr.insert(csr.end(), ec.begin(), ec.end());
    csr.insert(csr.end(), {"-keyout", d + "leaf.key", "-out", d + "leaf.csr", "-subj", "/CN=localhost"});
    std::ofstream(d + "leaf.ext") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n";
    // && stops at the first openssl step that exits non-zero. The steps are a self-signed
    // authority, a leaf key with its request, then the leaf signed with leaf.ext for its localhost
    // name. The ok flag holds only if all three succeed.
    c.ok = run(ca, log, true) == 0 && run(csr, log, true) == 0 &&
           run({"openssl", "x509", "-req", "-in", d + "leaf.csr", "-CA", d + "ca.pem", "-CAkey",
                d + "ca.key", "-CAcreateserial", "-out", d + "leaf.pem", "-days", "2", "-extfile",
                d + "leaf.ext"},
               log, true) == 0;
    // Set even when generation failed. The TLS layer must see it before its first connection loads
    // the trusted roots.
    setenv("SSL_CERT_FILE", (d + "ca.pem").c_str(), 1);
    return c;
}

// stunnel4 on a loopback port, taking TLS and handing the plain stream to a
// loopback server.
class TlsFront {
public:
    // If the certificates failed, pid_ stays -1 and port_ stays 0, which the benchmarks report as
    // a failed start.
    explicit TlsFront(int backend_port) {
        const Certificates &c = certificates();
        if (!c.ok)
            return;
        // The backend port in the name keeps each front's config and log apart.
        conf_ = c.dir + "stunnel-" + std::to_string(backend_port) + ".conf";
        log_ = conf_ + ".log";
        int port = free_port();
        // foreground = yes keeps stunnel4 as the spawned child itself, so the pid kept here is the
        // one the destructor signals and reaps.
        std::ofstream(conf_) << "foreground = yes\npid =\ndebug = 5\n[mud]\naccept = 127.0.0.1:" << port
                             << "\nconnect = 127.0.0.1:" << backend_port << "\ncert = " << c.dir
                             << "leaf.pem\nkey = " << c.dir << "leaf.key\n";
        pid_ = run({"stunnel4", conf_}, log_, false);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls the log every 20 ms for up to 10 s. port_ is set only once stunnel4 reports its
        // configuration loaded; otherwise it stays 0.
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (read_all(log_).find("Configuration successful") != std::string::npos) {
                port_ = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // SIGTERM ends stunnel4 and waitpid reaps it, so no zombie outlives the benchmark.
    ~TlsFront() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    std::string conf_, log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// 0 while the open is pending, 1 once it succeeded, 2 once it failed. Written by on_done from
// inside net_pump.
std::atomic<int> done_state{0};
// Counts trust questions the transport asked. A handshake failure with a count above zero is
// reported as an untrusted certificate.
std::atomic<int> questions{0};

void on_done(int, bool ok, long) { done_state = ok ? 1 : 2; }

// The trust-question callback: it counts the question and answers 0, which declines it.
int refuse(const char *, int, const char *, const char *) {
    questions++;
    return 0;
}

// Re-initialises the transport on each call and drives net_pump every 100 µs until on_done fires.
// A negative handle from net_open skips the loop, leaving done_state at 0, so the result is -1.
int open_tls(int port) {
    net_init("/tmp/", refuse, nullptr);
    done_state = 0;
    int h = net_open("localhost", port, true, on_done, 0);
    while (h >= 0 && done_state == 0) {
        net_pump();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done_state == 1 ? h : -1;
}

void BM_TlsHandshake(benchmark::State &state) {
    // The backend handler returns at once, so only connecting, the handshake and the certificate
    // check are timed.
    LoopbackServer backend([](int, const std::atomic<bool> &) {});
    TlsFront front(backend.port());
    if (front.port() == 0) {
        state.SkipWithError("could not start stunnel4");
        return;
    }
    for (auto _ : state) {
        int h = open_tls(front.port());
        if (h < 0) {
            state.SkipWithError(questions > 0 ? "the certificate was not trusted" : "could not connect");
            return;
        }
        // Closing is excluded from the timing, so each iteration measures one open alone.
        state.PauseTiming();
        net_close(h);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TlsHandshake)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TlsReadFlood(benchmark::State &state) {
    const size_t flood = 16 * 1024 * 1024;
    // Sends exactly `flood` bytes of 'm', capped per send by the bytes left: 16 MiB is 256 sends
    // of 64 KiB. It stops early when asked to or when a send fails. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of SIGPIPE.
    LoopbackServer backend([flood](int fd, const std::atomic<bool> &stop) {
        std::string buffer(65536, 'm');
        for (size_t sent = 0; sent < flood && !stop;) {
            ssize_t n = send(fd, buffer.data(), std::min(buffer.size(), flood - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t)n;
        }
    });
    TlsFront front(backend.port());
    if (front.port() == 0) {
        state.SkipWithError("could not start stunnel4");
        return;
    }
    size_t total = 0;
    for (auto _ : state) {
        // The handshake is paused, so only the 16 MiB of reads count toward the timed throughput.
        state.PauseTiming();
        int h = open_tls(front.port());
        state.ResumeTiming();
        if (h < 0) {
            state.SkipWithError("could not connect");
            return;
        }
        char buffer[4096];
        size_t got = 0;
        // A positive return adds bytes. -1 means no data right now. Any other value ends the loop
        // as end of stream.
        for (;;) {
            int n = net_read(h, buffer, sizeof buffer);
            if (n > 0) {
                got += (size_t)n;
                continue;
            }
            if (n != -1)
                break;
            // Decrypted TLS data can sit buffered while the socket shows nothing readable, so poll
            // alone could stall here.
            if (net_tls_pending(h))
                continue;
            pollfd p{net_socket(h), POLLIN, 0};
            // Waits at most 10 ms, so a missed wakeup only delays the next read attempt.
            poll(&p, 1, 10);
        }
        net_close(h);
        // A short count means the stream ended early. Reporting it keeps a partial read from being
        // counted as throughput.
        if (got != flood) {
            state.SkipWithError("the flood came short");
            return;
        }
        total += got;
    }
    // Only bytes from completed iterations are counted, which gives the bytes-per-second figure.
    state.SetBytesProcessed((int64_t)total);
}
BENCHMARK(BM_TlsReadFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
