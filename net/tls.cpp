// TLS sessions on OpenSSL 3: shared client configuration, handshake with
// deadline and cancellation, and the trust decision for certificates that do
// not verify.
#include "net/tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "net/connect.h"
#include "net/known_hosts.h"

struct TlsSession {
    int socket;
    bool peer_closed = false;  // the socket read its end (the BIO's EOF)
    SSL *ssl = nullptr;
    // What the chain check found wrong, in the order found, each once.
    std::vector<int> verify_errors;
};

namespace {

typedef std::chrono::steady_clock Clock;

const char *const DEFAULT_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";
const char *const CHANGED_WARNING =
    "THE CERTIFICATE HAS CHANGED since you trusted it.\n"
    "This could mean someone is intercepting the connection.\n";
const int CANCEL_CHECK_MS = 200;

// Process-wide client state: set up once, then shared (OpenSSL locks what
// sessions of one context share).
std::mutex setup_mutex;
bool setup_attempted = false;
SSL_CTX *context = nullptr;
BIO_METHOD *socket_method = nullptr;

// OpenSSL frees its global state at exit unless told not to. The process may
// end through exit() while a worker thread is still shaking hands (see the
// event queue in transport.cpp), and that worker must not find the library
// torn down under it; so the state lives until the process is gone. Every
// entry point calls this before any other OpenSSL function, since the first
// initialization decides.
bool init_library() {
    return OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                                OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                            nullptr) == 1;
}

// The library's text for the oldest error queued on this thread (usually the
// cause), "" when none is queued. Empties the queue.
std::string queued_error_text() {
    unsigned long code = ERR_peek_error();
    ERR_clear_error();
    if (code == 0)
        return "";
    const char *reason = ERR_reason_error_string(code);
    if (reason)
        return reason;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// Why an SSL call that returned ret failed; errno_after is errno right after
// the call.
std::string failure_text(SSL *ssl, int ret, int errno_after) {
    int kind = SSL_get_error(ssl, ret);
    unsigned long code = ERR_peek_error();
    if (ERR_GET_LIB(code) == ERR_LIB_SSL &&
        (ERR_GET_REASON(code) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
         ERR_GET_REASON(code) == SSL_R_UNSUPPORTED_PROTOCOL)) {
        ERR_clear_error();
        return "the server offers no TLS version from 1.2 up";
    }
    std::string text = queued_error_text();
    if (!text.empty())
        return text;
    if (kind == SSL_ERROR_SYSCALL && errno_after != 0)
        return socket_error_text(errno_after);
    if (kind == SSL_ERROR_ZERO_RETURN || kind == SSL_ERROR_SYSCALL)
        return "the server closed the connection";
    return "error " + std::to_string(kind);
}

// ---- the socket BIO --------------------------------------------------------
// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a
// connection the peer has reset; this one sends with MSG_NOSIGNAL like the
// rest of the transport.

int bio_write(BIO *bio, const char *bytes, int length) {
    BIO_clear_retry_flags(bio);
    TlsSession *s = (TlsSession *)BIO_get_data(bio);
    for (;;) {
        ssize_t n = send(s->socket, bytes, (size_t)length, MSG_NOSIGNAL);
        if (n >= 0)
            return (int)n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return -1;
    }
}

int bio_read(BIO *bio, char *buffer, int size) {
    BIO_clear_retry_flags(bio);
    TlsSession *s = (TlsSession *)BIO_get_data(bio);
    for (;;) {
        ssize_t n = recv(s->socket, buffer, (size_t)size, 0);
        if (n == 0 && size > 0)
            s->peer_closed = true;
        if (n >= 0)
            return (int)n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
}

long bio_ctrl(BIO *bio, int command, long number, void *pointer) {
    TlsSession *s = (TlsSession *)BIO_get_data(bio);
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return s && s->peer_closed ? 1 : 0;
    default:
        return 0;
    }
}

int bio_create(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// ---- trusted roots and verification ----------------------------------------

// The trusted roots: the file named by SSL_CERT_FILE, else the system bundle.
// Certificates that do not parse are skipped; a missing file leaves no roots.
void load_roots(X509_STORE *store) {
    const char *path = getenv("SSL_CERT_FILE");
    if (!path || !*path)
        path = DEFAULT_CA_FILE;
    BIO *file = BIO_new_file(path, "r");
    if (!file) {
        ERR_clear_error();
        return;
    }
    for (;;) {
        long before = BIO_tell(file);
        X509 *cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
        if (cert) {
            X509_STORE_add_cert(store, cert);  // a duplicate is refused, harmlessly
            X509_free(cert);
        } else if (BIO_tell(file) <= before || BIO_eof(file)) {
            break;  // the end, or a failure that read nothing
        }
        ERR_clear_error();
    }
    ERR_clear_error();
    BIO_free(file);
}

// Called for every certificate of the chain and every problem found with it.
// It records the problems and lets the check go on, so that all are known
// and the handshake ends; the trust decision after it is ours.
int verify_callback(int ok, X509_STORE_CTX *store) {
    if (ok)
        return 1;
    SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
    TlsSession *s = ssl ? (TlsSession *)SSL_get_app_data(ssl) : nullptr;
    int error = X509_STORE_CTX_get_error(store);
    if (s && error != X509_V_OK) {
        bool seen = false;
        for (int e : s->verify_errors)
            seen = seen || e == error;
        if (!seen)
            s->verify_errors.push_back(error);
    }
    return 1;
}

// One line for a problem with the certificate: a sentence for the usual ones,
// else the library's text.
std::string verify_error_line(int error) {
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "The certificate is self-signed";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "The certificate is not signed by a trusted authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return "The certificate is for another host name";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "The certificate is for another address";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "The certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "The certificate is not valid yet";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return "The certificate's signature is wrong";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
        return "The certificate's key is too weak";
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return "The key of the authority that signed the certificate is too weak";
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return "The certificate is signed with a weak hash";
    default:
        break;
    }
    std::string text = X509_verify_cert_error_string(error);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = (char)(text[0] - 'a' + 'A');
    return text;
}

// The problems one to a line, each line once.
std::string verify_reason(const TlsSession *s, long result) {
    std::vector<int> errors = s->verify_errors;
    if (errors.empty())
        errors.push_back((int)result);
    std::vector<std::string> lines;
    std::string text;
    for (int e : errors) {
        std::string line = verify_error_line(e);
        bool seen = false;
        for (const std::string &l : lines)
            seen = seen || l == line;
        if (seen)
            continue;
        lines.push_back(line);
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

// Returns "" when ready, else the failure text of this attempt.
std::string setup_once() {
    std::lock_guard<std::mutex> lock(setup_mutex);
    if (setup_attempted)
        return context ? "" : "TLS initialization failed";
    setup_attempted = true;
    if (!init_library())
        return "TLS initialization failed";
    socket_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brackle socket");
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!socket_method || !BIO_meth_set_write(socket_method, bio_write) ||
        !BIO_meth_set_read(socket_method, bio_read) ||
        !BIO_meth_set_ctrl(socket_method, bio_ctrl) ||
        !BIO_meth_set_create(socket_method, bio_create) || !ctx ||
        !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) {
        std::string text = queued_error_text();
        SSL_CTX_free(ctx);
        return "TLS: setup failed" + (text.empty() ? "" : ": " + text);
    }
    load_roots(SSL_CTX_get_cert_store(ctx));
    // Like the trusted list of most clients, any certificate in the roots
    // file may end a chain, not only a self-signed authority.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    // The handshake finishes even for an unverified certificate; the trust
    // decision after it is ours.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, verify_callback);
    // The send queue may move between a write that would block and its
    // repeat; a server that closes without close_notify has simply closed.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A TLS 1.2 server asking to shake hands again is refused: a second
    // handshake could bring a certificate no trust decision has seen, and
    // would make reads wait on writes and writes on reads in the middle of
    // the session. (TLS 1.3 has no renegotiation; its key updates need only
    // the write a read may ask for, see tls_read.)
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    context = ctx;
    return "";
}

// An IP address, in either family, given as the host.
bool is_address(const std::string &host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Runs the handshake to its end, the deadline or cancellation.
bool handshake(TlsSession *s, int timeout_ms, const std::atomic<uint8_t> *cancelled,
               std::string *error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int rc = SSL_connect(s->ssl);
        int errno_after = errno;
        if (rc == 1)
            return true;
        int kind = SSL_get_error(s->ssl, rc);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
            *error = "TLS handshake failed: " + failure_text(s->ssl, rc, errno_after);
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
        p.events = kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        p.revents = 0;
        poll(&p, 1, (int)(remaining < CANCEL_CHECK_MS ? remaining : CANCEL_CHECK_MS));
    }
}

// The certificate did not verify: pinned fingerprint, else the user decides.
bool accept_unverified(TlsSession *s, const std::string &host, int port,
                       const std::string &config_dir, NetTrustPromptFn trust_prompt,
                       const std::atomic<uint8_t> *cancelled, std::string *error) {
    X509 *peer = SSL_get0_peer_certificate(s->ssl);
    unsigned char *der = nullptr;
    int length = peer ? i2d_X509(peer, &der) : -1;
    if (length <= 0) {
        ERR_clear_error();
        *error = "TLS: server sent no certificate";
        return false;
    }
    std::string fingerprint = tls_fingerprint(der, (size_t)length);
    OPENSSL_free(der);
    std::string key = host + ":" + std::to_string(port);
    std::string stored = known_hosts_lookup(config_dir, key);
    if (stored == fingerprint)
        return true;

    std::string reason = verify_reason(s, SSL_get_verify_result(s->ssl));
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
    tls_close_notify(s);
    for (char &c : reason)
        if (c == '\n')
            c = ';';
    *error = "certificate not trusted (" + reason + ")";
    return false;
}

}  // namespace

std::string tls_fingerprint(const unsigned char *der, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    static const unsigned char nothing = 0;
    if (!init_library() ||
        EVP_Digest(der ? der : &nothing, length, digest, &size, EVP_sha256(), nullptr) != 1 ||
        size != 32) {
        ERR_clear_error();
        return "";
    }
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
    ERR_clear_error();
    TlsSession *s = new TlsSession;
    s->socket = socket;
    s->ssl = SSL_new(context);
    BIO *bio = s->ssl ? BIO_new(socket_method) : nullptr;
    bool ok = bio != nullptr;
    if (ok) {
        BIO_set_data(bio, s);
        SSL_set_bio(s->ssl, bio, bio);  // the session owns it now
        SSL_set_app_data(s->ssl, s);
        // The name the certificate must carry: an address given as the host
        // is matched with the certificate's addresses, a name with its DNS
        // names (the common name when it has none). The server is told the
        // name it is reached by; an address is not sent (RFC 6066).
        if (is_address(host)) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), host.c_str()) == 1;
        } else {
            SSL_set_hostflags(s->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = SSL_set1_host(s->ssl, host.c_str()) == 1 &&
                 (host.empty() || SSL_set_tlsext_host_name(s->ssl, host.c_str()) == 1);
        }
    }
    if (!ok) {
        std::string text = queued_error_text();
        *error = "TLS setup failed" + (text.empty() ? "" : ": " + text);
        tls_free(s);
        return nullptr;
    }

    ok = handshake(s, timeout_ms, cancelled, error);
    if (ok && (SSL_get_verify_result(s->ssl) != X509_V_OK || !s->verify_errors.empty()))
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
    ERR_clear_error();
    errno = 0;
    size_t got = 0;
    int rc = SSL_read_ex(session->ssl, buffer, (size_t)size, &got);
    int errno_after = errno;
    if (rc == 1)
        return (int)got;
    switch (SSL_get_error(session->ssl, rc)) {
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_WANT_READ:
        return -1;
    case SSL_ERROR_WANT_WRITE:
        *blocked_on_write = true;
        return -1;
    case SSL_ERROR_SYSCALL:
        if (errno_after == 0 && ERR_peek_error() == 0)
            return 0;  // the socket ended
        break;
    default:
        break;
    }
    *error = "TLS read failed: " + failure_text(session->ssl, rc, errno_after);
    return -2;
}

int tls_write(TlsSession *session, const char *bytes, int length, bool *blocked_on_read,
              std::string *error) {
    *blocked_on_read = false;
    ERR_clear_error();
    errno = 0;
    size_t written = 0;
    int rc = SSL_write_ex(session->ssl, bytes, (size_t)length, &written);
    int errno_after = errno;
    if (rc == 1)
        return (int)written;
    int kind = SSL_get_error(session->ssl, rc);
    if (kind == SSL_ERROR_WANT_WRITE)
        return -1;
    if (kind == SSL_ERROR_WANT_READ) {
        *blocked_on_read = true;
        return -1;
    }
    *error = "TLS write failed: " + failure_text(session->ssl, rc, errno_after);
    return -2;
}

// Only decrypted bytes count. Without read-ahead the library takes no more
// from the socket than the record it is reading, so a whole record never
// waits inside it unseen by poll.
bool tls_pending(TlsSession *session) {
    return SSL_pending(session->ssl) > 0;
}

void tls_close_notify(TlsSession *session) {
    ERR_clear_error();
    SSL_shutdown(session->ssl);  // one try: the socket closes next
    ERR_clear_error();
}

// The cipher suite by its standard name with '-' for '_', as in
// "TLSv1.3 TLS-AES-256-GCM-SHA384".
std::string tls_describe(TlsSession *session) {
    const char *version = SSL_get_version(session->ssl);
    const SSL_CIPHER *cipher = SSL_get_current_cipher(session->ssl);
    const char *name = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
    if (!name && cipher)
        name = SSL_CIPHER_get_name(cipher);
    std::string suite = name ? name : "";
    for (char &c : suite)
        if (c == '_')
            c = '-';
    return std::string(version ? version : "") + " " + suite;
}

void tls_free(TlsSession *session) {
    if (!session)
        return;
    SSL_free(session->ssl);
    delete session;
}
