// The network transport: connections are opened on worker threads and then
// read and written without blocking on the GUI thread. Handles run 3..255.
#pragma once

enum ConnState {
    CONN_CONNECTING = 1,
    CONN_OPEN = 2,
    CONN_FAILED = 3,
    CONN_CLOSED = 4,
};

typedef void (*NetDoneFn)(int handle, bool ok, long user);
typedef int (*NetTrustPromptFn)(const char *host, int port, const char *fingerprint,
                                const char *reason);
typedef void (*NetWakeFn)(void);

int net_init(const char *config_dir, NetTrustPromptFn trust_prompt, NetWakeFn wake);
// A handle 3..255, or -1 when no slot is free or no thread can be started.
int net_open(const char *host, int port, bool use_tls, NetDoneFn on_done, long user);
void net_close(int handle);
// > 0 bytes read; 0 the peer closed; -1 nothing now; -2 error (see net_error).
int net_read(int handle, char *buffer, int capacity);
int net_write(int handle, const char *bytes, int length);
// As net_write, but the bytes leave in a write (a TLS record) of their own,
// neither joined to what was queued before nor to what comes after.
int net_write_message(int handle, const char *bytes, int length);
int net_flush(int handle);
void net_pump(void);
int net_state(int handle);
bool net_is_tls(int handle);
int net_socket(int handle);
bool net_wants_write(int handle);
bool net_take_tls_blocked(int handle);
bool net_tls_pending(int handle);
const char *net_tls_info(int handle);
const char *net_error(int handle);
