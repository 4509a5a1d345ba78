/*
 * Runs a real speech-dispatcher for tests in a private temporary folder, with its generic module
 * appending each spoken message to one file and each message's voice and rate to another. It then
 * points SPEECHD_ADDRESS at the daemon's socket. The constructor writes the configuration, spawns
 * the daemon with its own XDG_RUNTIME_DIR and polls for the socket; the destructor stops the
 * process and removes the folder. said, wait_for and settle re-read the message file on every
 * call, so they see whatever the daemon has appended since, and clear truncates both files. A
 * second class only binds and listens on a socket, never answering.
 */
#include "speech_daemon.h"

#include <filesystem>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

std::string make_folder()
{
    // mkdtemp rewrites the trailing six X's in place, so the pattern must sit in a writable
    // buffer; on failure the result is an empty string.
    char name[] = "/tmp/brackle-speech-XXXXXX";
    const char *made = mkdtemp(name);
    return made ? std::string(made) : std::string();
}

bool write_text(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // True only if the file opened and the write left the stream without an error flag.
    return static_cast<bool>(out);
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

SpeechDaemon::SpeechDaemon(double seconds)
{
    folder_ = make_folder();
    // Without a folder nothing is started: pid_ stays -1 and running_ false, so the destructor
    // neither kills nor removes anything.
    if (folder_.empty())
        return;
    std::string conf = folder_ + "/conf";
    mkdir(conf.c_str(), 0700);
    mkdir((conf + "/modules").c_str(), 0700);
    mkdir((folder_ + "/log").c_str(), 0700);
    mkdir((folder_ + "/run").c_str(), 0700);
    said_path_ = folder_ + "/said.txt";
    // Both files exist from the start, so said() and voices() read zero lines before the first
    // message.
    write_text(said_path_, "");
    voices_path_ = folder_ + "/voices.txt";
    write_text(voices_path_, "");
    char delay[32];
    // Three decimals, so the default 0.05 becomes "0.050" for the module's sleep.
    snprintf(delay, sizeof delay, "%.3f", seconds);
    std::string socket_path = folder_ + "/speechd.sock";
    write_text(conf + "/speechd.conf",
               "LogLevel 3\n"
               "LogDir \"" + folder_ + "/log\"\n"
               "AudioOutputMethod \"alsa\"\n"
               "AudioALSADevice \"null\"\n"
               "AddModule \"generic\" \"sd_generic\" \"generic.conf\"\n"
               "DefaultModule generic\n"
               "DefaultPunctuationMode \"none\"\n");
    // The module quotes the text itself; the command only appends it.
    write_text(conf + "/modules/generic.conf",
               "GenericExecuteSynth \"printf '%s\\\\n' \\'$DATA\\' >> " + said_path_ +
                   "; printf '%s %s\\\\n' \\'$VOICE\\' \\'$RATE\\' >> " + voices_path_ + "; sleep " + delay + "\"\n"
               "AddVoice \"en\" \"MALE1\" \"tester\"\n"
               "AddVoice \"en\" \"FEMALE1\" \"other\"\n"
               "GenericLanguage \"en\" \"english\" \"utf-8\"\n");
    // argv and envp point into these strings' buffers, so args and env_strings must outlive the
    // spawn call.
    std::vector<std::string> args = {"speech-dispatcher", "-s", "-t", "0", "-C", conf, "-S", socket_path,
                                     "-P", folder_ + "/pid", "-L", folder_ + "/log"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    // Any inherited XDG_RUNTIME_DIR is dropped so the daemon only sees the one inside the folder.
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env_strings.push_back(*e);
    env_strings.push_back("XDG_RUNTIME_DIR=" + folder_ + "/run");
    std::vector<char *> envp;
    for (std::string &e : env_strings)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's stdout goes to folder/stdout, and stderr is then duplicated onto it.
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    // pid_ is set only when the spawn succeeds, so a failed spawn returns just below.
    if (posix_spawnp(&pid, "speech-dispatcher", &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0)
        return;
    address_ = "unix_socket:" + socket_path;
    // Up to 100 checks 50 ms apart, about five seconds, for the socket file to appear.
    for (int i = 0; i < 100 && !running_; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running_ = exists(socket_path);
    }
    if (running_)
        setenv("SPEECHD_ADDRESS", address_.c_str(), 1);
}

SpeechDaemon::~SpeechDaemon()
{
    unsetenv("SPEECHD_ADDRESS");
    if (pid_ > 0) {
        // Asks politely first and reaps for up to 100 × 20 ms, about two seconds; if the child is
        // still there it is killed and waited for without a limit.
        kill(pid_, SIGTERM);
        int status;
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::vector<std::string> SpeechDaemon::said() const
{
    std::ifstream in(said_path_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Returns as soon as n lines exist; after the timeout it returns whatever is there, which may be
// fewer than n.
std::vector<std::string> SpeechDaemon::wait_for(size_t n, int timeout_ms) const
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> lines = said();
    while (lines.size() < n && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lines = said();
    }
    return lines;
}

// The start counts as the last change, so with no new lines this returns after about quiet_ms;
// each new line restarts the quiet period, up to timeout_ms overall.
std::vector<std::string> SpeechDaemon::settle(int quiet_ms, int timeout_ms) const
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> lines = said();
    auto last_change = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> now = said();
        if (now != lines) {
            lines = now;
            last_change = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_change >= std::chrono::milliseconds(quiet_ms)) {
            break;
        }
    }
    return lines;
}

std::vector<std::string> SpeechDaemon::voices() const
{
    std::ifstream in(voices_path_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Truncates both files, so messages the daemon is still speaking can still append lines
// afterwards.
void SpeechDaemon::clear()
{
    write_text(said_path_, "");
    write_text(voices_path_, "");
}

SilentSpeechSocket::SilentSpeechSocket()
{
    folder_ = make_folder();
    std::string path = folder_ + "/silent.sock";
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts the path to fit sun_path rather than overflowing it.
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // The address and SPEECHD_ADDRESS are set only if socket, bind and listen all succeed;
    // otherwise address() stays empty.
    if (socket_ >= 0 && bind(socket_, (sockaddr *)&addr, sizeof addr) == 0 && listen(socket_, 8) == 0) {
        address_ = "unix_socket:" + path;
        setenv("SPEECHD_ADDRESS", address_.c_str(), 1);
    }
}

SilentSpeechSocket::~SilentSpeechSocket()
{
    unsetenv("SPEECHD_ADDRESS");
    if (socket_ >= 0)
        close(socket_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}
