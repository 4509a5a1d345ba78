/*
 * Holds an exclusive flock on a hidden lock file beside a shared file for as long as one object
 * lives, waiting until any other holder lets go.
 */
#include "app/store/file_change_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::string FileChangeLock::lock_path(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".lock";
}

FileChangeLock::FileChangeLock(const std::string &path)
{
    fd_ = open(lock_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock blocks here; a wait cut short by a signal is retried, and any other failure leaves the
    // object holding no lock.
    if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FileChangeLock::~FileChangeLock()
{
    if (fd_ >= 0)
        close(fd_);  // releases the lock
}
