#include "app/store/instance_lock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string held_path;
int held_fd = -1;

// Releases the lock when the process ends normally; the lock file stays.
struct LockRelease {
    ~LockRelease() { unlock_definitions(); }
} lock_release;

}  // namespace

std::string lock_file_name(const std::string &definitions_path)
{
    size_t slash = definitions_path.find_last_of("/\\");
    if (slash == std::string::npos)
        return "." + definitions_path + ".lock";
    return definitions_path.substr(0, slash + 1) + "." + definitions_path.substr(slash + 1) + ".lock";
}

bool lock_definitions(const std::string &path)
{
    if (held_fd >= 0 && held_path == path)
        return true;
    unlock_definitions();
    // Holding the open file with flock is the whole lock: nothing is ever
    // written to it, and the kernel drops it when the process ends, however
    // it ends, so a file left behind locks nothing.
    int fd = open(lock_file_name(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        close(fd);
        return false;
    }
    held_fd = fd;
    held_path = path;
    return true;
}

void unlock_definitions()
{
    if (held_fd >= 0)
        close(held_fd);
    held_fd = -1;
    held_path.clear();
}

const std::string &held_definitions_lock() { return held_path; }

bool holds_definitions_lock(const std::string &path) { return held_fd >= 0 && held_path == path; }

bool spawn_new_window()
{
    // Screenshot mode must not pass to the new window. This process keeps
    // the variables: a picture it is about to take still needs them.
    std::vector<char *> environment;
    for (char **e = environ; e && *e; e++)
        if (std::strncmp(*e, "BRACKLE_SHOT", 12) != 0)
            environment.push_back(*e);
    environment.push_back(nullptr);

    char exe[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return false;
    exe[length] = '\0';
    char flag[] = "--new-window";
    char *argv[] = {exe, flag, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environment.data()) != 0)
        return false;
    // The new window lives on its own; a thread only collects its exit
    // status so it does not linger as a zombie while this window runs.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}
