// Name resolution and staggered connection attempts, run on a connection's
// worker thread. Kept apart from the handle table so that they can be driven
// directly with their own deadlines.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct NetAddress {
    sockaddr_storage addr;
    socklen_t length;
    int family;
    int socktype;
    int protocol;
};

// The system's text for an errno value, without trailing dots, blanks and line
// ends; "socket error N" when the system has none.
std::string socket_error_text(int error_number);

// The resolver's text for a getaddrinfo result, cleaned the same way.
std::string resolver_error_text(int gai_error);

// Reorders addresses as A1, B1, A2, B2, ...: A holds those of the first
// address's family, B the rest, both in their original order.
std::vector<NetAddress> interleave_families(const std::vector<NetAddress> &addresses);

// Resolves host and port into stream addresses in the order they should be
// tried. Returns false with *error set ("invalid port N", "cannot resolve ...").
bool resolve_host(const std::string &host, int port, std::vector<NetAddress> *addresses,
                  std::string *error);

// Connects to the first address that answers, starting a new attempt every
// 250 ms while earlier ones are pending. Returns a connected non-blocking
// socket, or -1 with *error set. Gives up at the deadline or once *cancelled
// becomes non-zero.
int connect_any(const std::vector<NetAddress> &addresses, const std::string &host,
                int timeout_ms, const std::atomic<uint8_t> *cancelled, std::string *error);

// The numeric host text of an address, "?" when it has none.
std::string address_text(const NetAddress &address);
