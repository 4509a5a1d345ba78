// A started core with recording callbacks, and a loopback MUD server that
// records what the core sends. The core is process-wide, so one harness
// serves every test of a program; reset() gives each test a clean slate.
#pragma once
#include <string>
#include <vector>

struct CoreHarness {
    // Starts the core once per process (no definitions file).
    static void start();
    // Clears recorded output, the error code, options and connections.
    static void reset();
    // Everything the core printed since the last take, flushing first.
    static std::string take_output();
    static std::vector<std::string> input_lines;  // what slot 3 received
    static std::vector<int> no_echo_calls;        // what slot 2 received
    static std::vector<int> events;               // slot 6 event numbers
    static std::vector<std::vector<std::string>> gauges;  // what slot 11 received
    static int exit_status;                       // slot 9, -1 if never called
};

// A TCP server on 127.0.0.1 that accepts connections and records every byte
// the client sends. Bytes can be sent back with send().
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    int port() const { return port_; }
    // Waits (bounded) until at least `n` bytes arrived; returns what arrived.
    std::string wait_for(size_t n, int timeout_ms = 3000);
    std::string received();
    bool wait_for_client(int timeout_ms = 3000);
    void send(const std::string &bytes);
    void close_client();

private:
    struct State;
    State *state_;
    int port_;
};

// #connect main to the server and run core rounds until it is connected.
bool connect_core_to(LoopbackServer &server, const char *id = "main");
// Runs core rounds and reads every connection until `predicate` holds or
// the time runs out.
bool pump_until(bool (*predicate)(), int timeout_ms = 3000);
void pump_for(int ms);
// A loopback port that nothing listens on (it was free a moment ago).
int closed_port();
