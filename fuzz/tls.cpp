// The TLS client on a server's byte stream: the input (after its first
// byte, which picks the name the client asks for) is everything the server
// sends. It is written ahead into one end of a socket pair and that end is
// closed for writing, so the client meets the end of the stream after it
// and every handshake ends; the client's own records stay unread in the
// pair. The client's random differs from the one a recorded flight
// answered, so replayed flights fail at the server's signature: the input
// reaches the record layer, the server's hello, its certificate chain and
// the chain check (with its name and address matching), and our handling
// of each failure. A session that does get through is read to its end.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/tls.h"

static int accept_once(const char *, int, const char *, const char *) { return 1; }

static void write_all(int fd, const uint8_t *data, size_t size)
{
    while (size) {
        ssize_t n = write(fd, data, size);
        if (n <= 0)
            abort();  // the pair holds far more than an input
        data += n;
        size -= (size_t)n;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const hosts[] = {"mud.example.org", "127.0.0.1", "::1", ""};
    if (size == 0)
        return 0;
    const char *host = hosts[data[0] % 4];
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        abort();
    int buffer = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    write_all(pair[1], data + 1, size - 1);
    shutdown(pair[1], SHUT_WR);
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);

    // No file is read or written: a trust decision, if one is asked for,
    // is taken once and never stored.
    std::string error;
    TlsSession *session =
        tls_client_open(pair[0], host, 4000, 2000, "/nonexistent/brackle-fuzz", accept_once,
                        nullptr, &error);
    if (!session) {
        if (error.empty())
            abort();  // every failure says why
    } else {
        tls_describe(session);
        char text[4096];
        for (int rounds = 0; rounds < 1000; rounds++) {
            bool blocked = false;
            error.clear();
            int n = tls_read(session, text, sizeof text, &blocked, &error);
            if (n > (int)sizeof text || (n == -2 && error.empty()))
                abort();
            if (n == 0 || n == -2 || (n == -1 && !tls_pending(session)))
                break;
        }
        tls_close_notify(session);
        tls_free(session);
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
