#include "app/store/instance_lock.h"

#include "app/app.h"
#include "core/core.h"
#include "ui/status_bar.h"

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

std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void leave_read_only()
{
    app.read_only = false;
    app.read_only_path.clear();
    core_set_protected_file(nullptr);
}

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

void sync_definitions_lock()
{
    const char *file = core_definitions_file();
    std::string current = file ? file : "";
    bool was = app.read_only;
    if (current == held_path && held_fd >= 0)
        return;
    if (app.read_only && current == app.read_only_path)
        return;  // already told; the lock is not tried again
    if (current.empty()) {
        leave_read_only();  // any lock held stays
    } else if (lock_definitions(current)) {
        leave_read_only();
    } else {
        app.read_only = true;
        app.read_only_path = current;
        core_set_protected_file(current.c_str());
        print_notice("\"" + base_name(current) +
                     "\" is open in another Brackle window. This window uses its aliases, "
                     "actions and marks, but won't save changes to it.");
    }
    if (app.read_only != was && app.status)
        app.status->set_read_only(app.read_only);
}

bool may_save_definitions(const std::string &path)
{
    if (held_fd >= 0 && path == held_path)
        return true;
    if (!lock_definitions(path))
        return false;
    leave_read_only();
    if (app.status)
        app.status->set_read_only(false);
    return true;
}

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
