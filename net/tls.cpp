// TLS sessions on mbedTLS: shared client configuration, handshake with
// deadline and cancellation, and the trust decision for certificates that do
// not verify.
#include "net/tls.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "net/known_hosts.h"

struct TlsSession {
    int socket;
    mbedtls_ssl_context ssl;
};

namespace {

typedef std::chrono::steady_clock Clock;

const char *const DEFAULT_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";
const char *const CHANGED_WARNING =
    "THE CERTIFICATE HAS CHANGED since you trusted it.\n"
    "This could mean someone is intercepting the connection.\n";
const int CANCEL_CHECK_MS = 200;

// Process-wide client state: set up once, then shared read-only (the
// generator locks itself).
std::mutex setup_mutex;
bool setup_attempted = false;
bool setup_ready = false;
mbedtls_entropy_context entropy;
mbedtls_ctr_drbg_context drbg;
mbedtls_x509_crt roots;
mbedtls_ssl_config config;

std::string library_text(int code) {
    char buffer[160];
    mbedtls_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// The trusted roots: the file named by SSL_CERT_FILE, else the system bundle.
// Certificates that do not parse are skipped; a missing file leaves no roots.
void load_roots() {
    const char *path = getenv("SSL_CERT_FILE");
    if (!path || !*path)
        path = DEFAULT_CA_FILE;
    mbedtls_x509_crt_parse_file(&roots, path);
}

// Returns "" when ready, else the failure text of this attempt.
std::string setup_once() {
    std::lock_guard<std::mutex> lock(setup_mutex);
    if (setup_attempted)
        return setup_ready ? "" : "TLS initialization failed";
    setup_attempted = true;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&roots);
    mbedtls_ssl_config_init(&config);
    static const unsigned char personal[] = "brackle";  // 7 bytes used
    int rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, personal, 7);
    if (rc != 0)
        return "TLS: RNG seed failed: " + library_text(rc);
    load_roots();
    rc = mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_CLIENT,
                                     MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0)
        return "TLS: config failed: " + library_text(rc);
    // The handshake finishes even for an unverified certificate; the trust
    // decision after it is ours.
    mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_OPTIONAL);
    mbedtls_ssl_conf_ca_chain(&config, &roots, nullptr);
    mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
    setup_ready = true;
    return "";
}

int send_cb(void *context, const unsigned char *bytes, size_t length) {
    int fd = *(int *)context;
    for (;;) {
        ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n > 0)
            return (int)n;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return MBEDTLS_ERR_SSL_WANT_WRITE;
        if (errno != EINTR)
            return MBEDTLS_ERR_NET_SEND_FAILED;
    }
}

int recv_cb(void *context, unsigned char *buffer, size_t length) {
    int fd = *(int *)context;
    for (;;) {
        ssize_t n = recv(fd, buffer, length, 0);
        if (n >= 0)
            return (int)n;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return MBEDTLS_ERR_SSL_WANT_READ;
        if (errno != EINTR)
            return MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

// Runs the handshake to its end, the deadline or cancellation.
bool handshake(TlsSession *s, int timeout_ms, const std::atomic<uint8_t> *cancelled,
               std::string *error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int rc = mbedtls_ssl_handshake(&s->ssl);
        if (rc == 0)
            return true;
        if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE) {
            *error = "TLS handshake failed: " + library_text(rc);
            return false;
        }
        long remaining = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - Clock::now())
                             .count();
        if (remaining < 1) {
            *error = "TLS handshake timed out";
            return false;
        }
        if (cancelled && cancelled->load()) {
            *error = "cancelled";
            return false;
        }
        pollfd p;
        p.fd = s->socket;
        p.events = rc == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT;
        p.revents = 0;
        poll(&p, 1, (int)(remaining < CANCEL_CHECK_MS ? remaining : CANCEL_CHECK_MS));
    }
}

std::string verify_reason(uint32_t flags) {
    char buffer[512];
    buffer[0] = 0;
    mbedtls_x509_crt_verify_info(buffer, sizeof buffer, "", flags);
    std::string s = buffer;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The certificate did not verify: pinned fingerprint, else the user decides.
bool accept_unverified(TlsSession *s, const std::string &host, int port,
                       const std::string &config_dir, NetTrustPromptFn trust_prompt,
                       const std::atomic<uint8_t> *cancelled, std::string *error) {
    const mbedtls_x509_crt *peer = mbedtls_ssl_get_peer_cert(&s->ssl);
    if (!peer) {
        *error = "TLS: server sent no certificate";
        return false;
    }
    std::string fingerprint = tls_fingerprint(peer->raw.p, peer->raw.len);
    std::string key = host + ":" + std::to_string(port);
    std::string stored = known_hosts_lookup(config_dir, key);
    if (stored == fingerprint)
        return true;

    std::string reason = verify_reason(mbedtls_ssl_get_verify_result(&s->ssl));
    if (!stored.empty())
        reason = CHANGED_WARNING + reason;
    if (cancelled && cancelled->load()) {
        *error = "cancelled";
        return false;
    }
    int answer = trust_prompt
                     ? trust_prompt(host.c_str(), port, fingerprint.c_str(), reason.c_str())
                     : 0;
    if (answer == 2) {
        known_hosts_store(config_dir, key, fingerprint);  // accepted even if not stored
        return true;
    }
    if (answer == 1)
        return true;
    mbedtls_ssl_close_notify(&s->ssl);
    for (char &c : reason)
        if (c == '\n')
            c = ';';
    *error = "certificate not trusted (" + reason + ")";
    return false;
}

}  // namespace

std::string tls_fingerprint(const unsigned char *der, size_t length) {
    unsigned char digest[32];
    mbedtls_sha256_ret(der, length, digest, 0);
    std::string text;
    char hex[4];
    for (int i = 0; i < 32; i++) {
        snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
        text += hex;
    }
    return text;
}

TlsSession *tls_client_open(int socket, const std::string &host, int port, int timeout_ms,
                            const std::string &config_dir, NetTrustPromptFn trust_prompt,
                            const std::atomic<uint8_t> *cancelled, std::string *error) {
    std::string failed = setup_once();
    if (!failed.empty()) {
        *error = failed;
        return nullptr;
    }
    TlsSession *s = new TlsSession;
    s->socket = socket;
    mbedtls_ssl_init(&s->ssl);
    int rc = mbedtls_ssl_setup(&s->ssl, &config);
    if (rc == 0)
        rc = mbedtls_ssl_set_hostname(&s->ssl, host.c_str());
    if (rc != 0) {
        *error = "TLS setup failed: " + library_text(rc);
        tls_free(s);
        return nullptr;
    }
    mbedtls_ssl_set_bio(&s->ssl, &s->socket, send_cb, recv_cb, nullptr);

    bool ok = handshake(s, timeout_ms, cancelled, error);
    if (ok && mbedtls_ssl_get_verify_result(&s->ssl) != 0)
        ok = accept_unverified(s, host, port, config_dir, trust_prompt, cancelled, error);
    if (!ok) {
        tls_free(s);
        return nullptr;
    }
    return s;
}

int tls_read(TlsSession *session, char *buffer, int size, bool *blocked_on_write,
             std::string *error) {
    *blocked_on_write = false;
    int rc = mbedtls_ssl_read(&session->ssl, (unsigned char *)buffer, (size_t)size);
    if (rc > 0)
        return rc;
    if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || rc == MBEDTLS_ERR_SSL_CONN_EOF)
        return 0;
    if (rc == MBEDTLS_ERR_SSL_WANT_READ)
        return -1;
    if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
        *blocked_on_write = true;
        return -1;
    }
    *error = "TLS read failed: " + library_text(rc);
    return -2;
}

int tls_write(TlsSession *session, const char *bytes, int length, std::string *error) {
    int rc = mbedtls_ssl_write(&session->ssl, (const unsigned char *)bytes, (size_t)length);
    if (rc > 0)
        return rc;
    if (rc == MBEDTLS_ERR_SSL_WANT_WRITE || rc == MBEDTLS_ERR_SSL_WANT_READ)
        return -1;
    *error = "TLS write failed: " + library_text(rc);
    return -2;
}

bool tls_pending(TlsSession *session) {
    return mbedtls_ssl_get_bytes_avail(&session->ssl) > 0 ||
           mbedtls_ssl_check_pending(&session->ssl) != 0;
}

void tls_close_notify(TlsSession *session) {
    mbedtls_ssl_close_notify(&session->ssl);
}

std::string tls_describe(TlsSession *session) {
    const char *version = mbedtls_ssl_get_version(&session->ssl);
    const char *suite = mbedtls_ssl_get_ciphersuite(&session->ssl);
    return std::string(version ? version : "") + " " + (suite ? suite : "");
}

void tls_free(TlsSession *session) {
    if (!session)
        return;
    mbedtls_ssl_free(&session->ssl);
    delete session;
}
