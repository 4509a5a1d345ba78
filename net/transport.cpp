// The handle table, the worker that opens each connection, the event queue
// that reports back to the GUI thread, and non-blocking reads and writes.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connect.h"
#include "net/net.h"
#include "net/tls.h"

namespace {

const int FIRST_HANDLE = 3;
const int HANDLE_COUNT = 256;
const int CONNECT_TIMEOUT_MS = 30000;
const int HANDSHAKE_TIMEOUT_MS = 30000;
const size_t SEND_QUEUE_LIMIT = 4194304;
const size_t TLS_CHUNK = 16384;

struct Conn {
    std::mutex mutex;  // socket, tls, tls_info and error: the worker writes them
    std::atomic<int> state{CONN_CONNECTING};
    std::atomic<uint8_t> cancelled{0};
    std::string host;
    std::string error;
    std::string tls_info;
    int port = 0;
    bool use_tls = false;
    int socket = -1;
    TlsSession *tls = nullptr;
    NetDoneFn on_done = nullptr;
    long user = 0;
    // Bytes before send_head were already sent; erasing them lazily keeps
    // each flush from moving the whole queue.
    std::string send_queue;
    size_t send_head = 0;
    // Stream positions (counted in bytes ever sent) where one write must end
    // and the next begin: a message written with net_write_message goes out
    // in a write of its own, for servers that take each read as one message.
    uint64_t sent_total = 0;
    std::deque<uint64_t> boundaries;
    size_t tls_chunk = 0;
    // The library must write before it can read on, or read before it can
    // write on: the socket's other readiness is what to wait for.
    bool tls_read_blocked = false;
    bool tls_write_blocked = false;

    ~Conn() {
        if (!send_queue.empty())
            explicit_bzero(&send_queue[0], send_queue.size());
        tls_free(tls);
        if (socket >= 0)
            close(socket);
    }
    size_t queued() const { return send_queue.size() - send_head; }
    // How much of the queue the next write may take.
    size_t next_write() {
        while (!boundaries.empty() && boundaries.front() <= sent_total)
            boundaries.pop_front();
        size_t n = queued();
        if (!boundaries.empty() && boundaries.front() - sent_total < n)
            n = (size_t)(boundaries.front() - sent_total);
        return n;
    }
    void mark_boundary() {
        uint64_t at = sent_total + queued();
        if (at > sent_total && (boundaries.empty() || boundaries.back() != at))
            boundaries.push_back(at);
    }
    // What was sent is wiped, not just dropped: a line may have held a
    // password.
    void consume(size_t n) {
        explicit_bzero(&send_queue[send_head], n);
        sent_total += n;
        send_head += n;
        if (send_head == send_queue.size()) {
            send_queue.clear();
            send_head = 0;
        } else if (send_head > send_queue.size() / 2) {
            size_t rest = send_queue.size() - send_head;
            std::memmove(&send_queue[0], &send_queue[send_head], rest);
            explicit_bzero(&send_queue[rest], send_head);
            send_queue.resize(rest);
            send_head = 0;
        }
    }
    // Appends without leaving a copy of the queue in a freed buffer.
    void append(const char *bytes, size_t length) {
        size_t needed = send_queue.size() + length;
        if (needed > send_queue.capacity()) {
            std::string grown;
            grown.reserve(needed > 2 * send_queue.capacity() ? needed : 2 * send_queue.capacity());
            grown.append(send_queue, send_head, std::string::npos);
            explicit_bzero(&send_queue[0], send_queue.size());
            send_queue.swap(grown);
            send_head = 0;
        }
        send_queue.append(bytes, length);
    }
};

typedef std::shared_ptr<Conn> ConnPtr;

struct ConnEvent {
    int handle;
    ConnPtr conn;
};

// What a worker needs from the module state, copied when it starts so that a
// later net_init never races with it.
struct WorkerJob {
    int handle;
    ConnPtr conn;
    std::string config_dir;
    NetTrustPromptFn trust_prompt;
    NetWakeFn wake;
};

// Workers push their results here. The process may end at any moment,
// through exit() and its static destructors, while a worker is still
// opening a connection; so the queue is made once and never destroyed, and a
// late worker always pushes into a live queue.
struct EventQueue {
    std::mutex mutex;
    std::deque<ConnEvent> events;
};
EventQueue &event_queue() {
    static EventQueue *const queue = new EventQueue;
    return *queue;
}

ConnPtr table[HANDLE_COUNT];  // GUI thread only
std::string config_dir;
NetTrustPromptFn trust_prompt_fn = nullptr;
NetWakeFn wake_fn = nullptr;
std::string returned_error;
std::string returned_tls_info;

Conn *find(int handle) {
    if (handle < FIRST_HANDLE || handle >= HANDLE_COUNT)
        return nullptr;
    return table[handle].get();
}

void close_socket(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void set_error(Conn *c, const std::string &text) {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->error = text;
}

void *connect_worker(void *arg) {
    std::unique_ptr<WorkerJob> job((WorkerJob *)arg);
    Conn *c = job->conn.get();
    std::string error;
    std::vector<NetAddress> addresses;
    int fd = -1;
    if (resolve_host(c->host, c->port, &addresses, &error))
        fd = connect_any(addresses, c->host, CONNECT_TIMEOUT_MS, &c->cancelled, &error);
    TlsSession *tls = nullptr;
    if (fd >= 0 && c->use_tls && !c->cancelled.load()) {
        tls = tls_client_open(fd, c->host, c->port, HANDSHAKE_TIMEOUT_MS, job->config_dir,
                              job->trust_prompt, &c->cancelled, &error);
        if (!tls) {
            close_socket(fd);
            fd = -1;
        }
    }

    {
        std::unique_lock<std::mutex> lock(c->mutex);
        if (c->cancelled.load()) {
            lock.unlock();
            tls_free(tls);
            if (fd >= 0)
                close_socket(fd);
            return nullptr;
        }
        if (c->state.load() == CONN_FAILED) {
            // Too much was written while connecting; that failure stands.
            lock.unlock();
            tls_free(tls);
            if (fd >= 0)
                close_socket(fd);
        } else if (fd < 0) {
            c->error = error;
            c->state = CONN_FAILED;
        } else {
            c->socket = fd;
            if (tls) {
                c->tls_info = tls_describe(tls);
                c->tls = tls;
            }
            c->state = CONN_OPEN;
        }
    }
    {
        EventQueue &queue = event_queue();
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.events.push_back(ConnEvent{job->handle, job->conn});
    }
    if (job->wake)
        job->wake();
    return nullptr;
}

// Hands queued bytes to the socket until it is empty or would block.
int flush_open(Conn *c) {
    while (c->queued() > 0) {
        const char *front = c->send_queue.data() + c->send_head;
        if (c->tls) {
            if (c->tls_chunk == 0) {
                size_t n = c->next_write();
                c->tls_chunk = n < TLS_CHUNK ? n : TLS_CHUNK;
            }
            std::string error;
            int n = tls_write(c->tls, front, (int)c->tls_chunk, &c->tls_write_blocked, &error);
            if (n == -1)
                return 0;
            if (n < 0) {
                set_error(c, error);
                c->state = CONN_FAILED;
                return -2;
            }
            c->tls_chunk = 0;
            c->consume((size_t)n);
            continue;
        }
        ssize_t n = send(c->socket, front, c->next_write(), MSG_NOSIGNAL);
        if (n > 0) {
            c->consume((size_t)n);
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == EINTR)
            continue;
        set_error(c, socket_error_text(errno));
        c->state = CONN_FAILED;
        return -2;
    }
    return 0;
}

}  // namespace

int net_init(const char *dir, NetTrustPromptFn trust_prompt, NetWakeFn wake) {
    config_dir = dir ? dir : "";
    trust_prompt_fn = trust_prompt;
    wake_fn = wake;
    return 0;
}

int net_open(const char *host, int port, bool use_tls, NetDoneFn on_done, long user) {
    int handle = -1;
    for (int h = FIRST_HANDLE; h < HANDLE_COUNT; h++) {
        if (!table[h]) {
            handle = h;
            break;
        }
    }
    if (handle < 0)
        return -1;
    ConnPtr conn = std::make_shared<Conn>();
    conn->host = host ? host : "";
    conn->port = port;
    conn->use_tls = use_tls;
    conn->on_done = on_done;
    conn->user = user;
    table[handle] = conn;

    WorkerJob *job = new WorkerJob{handle, conn, config_dir, trust_prompt_fn, wake_fn};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attr, connect_worker, job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        delete job;
        table[handle].reset();
        return -1;
    }
    return handle;
}

void net_close(int handle) {
    Conn *c = find(handle);
    if (!c)
        return;
    if (c->state.load() == CONN_OPEN)
        flush_open(c);
    ConnPtr keep;
    keep.swap(table[handle]);
    std::lock_guard<std::mutex> lock(c->mutex);
    // A worker that is still running (also one whose connection failed by
    // overflow meanwhile) sees this and cleans up after itself.
    c->cancelled = 1;
    if (c->state.load() == CONN_CONNECTING)
        return;
    if (c->tls) {
        tls_close_notify(c->tls);
        tls_free(c->tls);
        c->tls = nullptr;
    }
    if (c->socket >= 0) {
        close_socket(c->socket);
        c->socket = -1;
    }
    c->state = CONN_CLOSED;
}

int net_read(int handle, char *buffer, int capacity) {
    Conn *c = find(handle);
    if (!c || c->state.load() != CONN_OPEN)
        return -2;
    if (capacity <= 0)
        return -1;
    if (c->tls) {
        bool blocked = false;
        std::string error;
        int n = tls_read(c->tls, buffer, capacity, &blocked, &error);
        if (n == -1 && blocked)
            c->tls_read_blocked = true;
        if (n == -2)
            set_error(c, error);
        return n;
    }
    for (;;) {
        ssize_t n = recv(c->socket, buffer, (size_t)capacity, 0);
        if (n >= 0)
            return (int)n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        set_error(c, socket_error_text(errno));
        return -2;
    }
}

int net_write(int handle, const char *bytes, int length) {
    Conn *c = find(handle);
    if (!c || length < 0)
        return -1;
    int state = c->state.load();
    if (state != CONN_CONNECTING && state != CONN_OPEN)
        return -1;
    if (c->queued() + (size_t)length > SEND_QUEUE_LIMIT) {
        // Under the mutex, so that a worker finishing now cannot undo it.
        std::lock_guard<std::mutex> lock(c->mutex);
        c->error = "too much unsent data: the connection is not taking any";
        c->state = CONN_FAILED;
        return -1;
    }
    c->append(bytes, (size_t)length);
    return length;
}

int net_write_message(int handle, const char *bytes, int length) {
    Conn *c = find(handle);
    if (!c || length <= 0)
        return net_write(handle, bytes, length);
    c->mark_boundary();
    int n = net_write(handle, bytes, length);
    if (n == length)
        c->mark_boundary();
    return n;
}

int net_flush(int handle) {
    Conn *c = find(handle);
    if (!c)
        return -2;
    int state = c->state.load();
    if (state == CONN_CONNECTING)
        return 0;
    if (state != CONN_OPEN)
        return -2;
    return flush_open(c);
}

void net_pump(void) {
    for (;;) {
        ConnEvent event;
        {
            EventQueue &queue = event_queue();
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.events.empty())
                return;
            event = queue.events.front();
            queue.events.pop_front();
        }
        Conn *c = event.conn.get();
        if (find(event.handle) == c && c->on_done)
            c->on_done(event.handle, c->state.load() == CONN_OPEN, c->user);
    }
}

int net_state(int handle) {
    Conn *c = find(handle);
    return c ? c->state.load() : CONN_CLOSED;
}

bool net_is_tls(int handle) {
    Conn *c = find(handle);
    return c && c->use_tls;
}

int net_socket(int handle) {
    Conn *c = find(handle);
    if (!c || c->state.load() != CONN_OPEN)
        return -1;
    std::lock_guard<std::mutex> lock(c->mutex);
    return c->socket;
}

// A write that waits for the server's bytes is not helped by a writable
// socket (which would only spin the loop); the next read lets it go on, and
// every flush tries it again.
bool net_wants_write(int handle) {
    Conn *c = find(handle);
    return c && c->state.load() == CONN_OPEN &&
           ((c->queued() > 0 && !c->tls_write_blocked) || c->tls_read_blocked);
}

bool net_take_tls_blocked(int handle) {
    Conn *c = find(handle);
    if (!c || !c->tls_read_blocked)
        return false;
    c->tls_read_blocked = false;
    return true;
}

bool net_tls_pending(int handle) {
    Conn *c = find(handle);
    return c && c->state.load() == CONN_OPEN && c->tls && tls_pending(c->tls);
}

const char *net_tls_info(int handle) {
    Conn *c = find(handle);
    returned_tls_info.clear();
    if (c && c->state.load() == CONN_OPEN) {
        std::lock_guard<std::mutex> lock(c->mutex);
        returned_tls_info = c->tls_info;
    }
    return returned_tls_info.c_str();
}

const char *net_error(int handle) {
    Conn *c = find(handle);
    returned_error.clear();
    if (c) {
        std::lock_guard<std::mutex> lock(c->mutex);
        returned_error = c->error;
    }
    return returned_error.c_str();
}
