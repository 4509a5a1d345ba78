// A short advisory lock held while a file shared by several windows is
// re-read, changed and written back, so that two windows saving at the same
// moment keep both changes.
#pragma once

#include <string>

class FileChangeLock {
public:
    // Waits for the lock on "." + name + ".lock" beside the file (never
    // written, only held). Without it (a folder that cannot be written) the
    // change still goes ahead: writing the file fails there anyway.
    explicit FileChangeLock(const std::string &path);
    ~FileChangeLock();
    FileChangeLock(const FileChangeLock &) = delete;
    FileChangeLock &operator=(const FileChangeLock &) = delete;

    // The lock file that stands for `path`.
    static std::string lock_path(const std::string &path);

private:
    int fd_ = -1;
};
