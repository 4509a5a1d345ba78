// speech-dispatcher itself, started for a test in a folder of its own with
// its generic output module configured to append every message it would
// say, one per line, to a file, and the ALSA null device as its audio
// output. SPEECHD_ADDRESS points this process (and the programs it starts)
// at it while it runs.
#pragma once
#include <string>
#include <vector>

class SpeechDaemon {
public:
    // Each message takes `seconds` to "speak" (the module's command sleeps).
    explicit SpeechDaemon(double seconds = 0.05);
    ~SpeechDaemon();
    SpeechDaemon(const SpeechDaemon &) = delete;
    SpeechDaemon &operator=(const SpeechDaemon &) = delete;

    // The daemon answers on its socket.
    bool running() const { return running_; }
    const std::string &address() const { return address_; }
    // Every message said so far, in order.
    std::vector<std::string> said() const;
    // Waits (bounded) until at least n messages were said.
    std::vector<std::string> wait_for(size_t n, int timeout_ms = 5000) const;
    // Waits until nothing new was said for `quiet_ms`.
    std::vector<std::string> settle(int quiet_ms = 700, int timeout_ms = 8000) const;
    // The voice and rate of every message, "voice rate" per line.
    std::vector<std::string> voices() const;
    // Forgets what was said.
    void clear();

private:
    std::string folder_;
    std::string address_;
    std::string said_path_;
    std::string voices_path_;
    int pid_ = -1;
    bool running_ = false;
};

// A unix socket that accepts connections and never answers, as a daemon
// that hangs would. SPEECHD_ADDRESS points at it while it lives.
class SilentSpeechSocket {
public:
    SilentSpeechSocket();
    ~SilentSpeechSocket();
    const std::string &address() const { return address_; }

private:
    std::string folder_;
    std::string address_;
    int socket_ = -1;
};
