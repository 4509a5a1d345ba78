// TLS client sessions over a connected non-blocking socket: the handshake and
// trust decision on the worker thread, then non-blocking reads and writes on
// the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/net.h"

struct TlsSession;

// Runs the handshake and decides whether the server's certificate is
// acceptable: a verified chain, a fingerprint pinned in known_hosts, or the
// user's answer through trust_prompt. Returns the session, or null with
// *error set (the caller then closes the socket).
TlsSession *tls_client_open(int socket, const std::string &host, int port, int timeout_ms,
                            const std::string &config_dir, NetTrustPromptFn trust_prompt,
                            const std::atomic<uint8_t> *cancelled, std::string *error);

// > 0 bytes read; 0 the peer closed; -1 nothing now (*blocked_on_write set
// when the library must write first); -2 with *error set.
int tls_read(TlsSession *session, char *buffer, int size, bool *blocked_on_write,
             std::string *error);

// > 0 bytes taken; -1 repeat later with the same bytes (*blocked_on_read set
// when the library must read first); -2 with *error set.
int tls_write(TlsSession *session, const char *bytes, int length, bool *blocked_on_read,
              std::string *error);

// True if decrypted bytes or an unprocessed record wait inside the session.
bool tls_pending(TlsSession *session);

void tls_close_notify(TlsSession *session);

// The protocol version and cipher suite, e.g. "TLSv1.3 TLS-AES-256-GCM-SHA384"
// (the suite's standard name with '-' for '_').
std::string tls_describe(TlsSession *session);

void tls_free(TlsSession *session);

// 32 upper-case hex bytes joined by ":" (95 characters).
std::string tls_fingerprint(const unsigned char *der, size_t length);
