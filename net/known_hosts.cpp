// Lookup and atomic update of the known_hosts file.
#include "net/known_hosts.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex file_mutex;

// Turns the configuration folder into a path prefix: "/cfg" becomes "/cfg/", while "" stays "" so
// the file is looked for in the current directory.
std::string folder_of(const std::string &config_dir) {
    if (config_dir.empty() || config_dir.back() == '/')
        return config_dir;
    return config_dir + "/";
}

bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    // write() may take only part of the text, so the loop goes on from where it stopped; EINTR
    // retries, and a zero-byte write counts as failure so the loop cannot spin.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Other windows of the program are other processes sharing this folder; the
// folder lock keeps their read-modify-write cycles (and the shared temporary
// file) from interleaving. Returns the descriptor to unlock, or -1.
int lock_folder(const std::string &folder) {
    // An empty folder means the current directory, matching the relative path folder_of gives.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

}  // namespace

// Returns the second word of the first line whose first word is key; lines with fewer than two
// words are skipped.
std::string known_hosts_lookup(const std::string &config_dir, const std::string &key) {
    std::lock_guard<std::mutex> lock(file_mutex);
    std::ifstream in(folder_of(config_dir) + "known_hosts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, second;
        if (!(words >> first >> second))
            continue;
        if (first == key)
            return second;
    }
    return "";
}

bool known_hosts_store(const std::string &config_dir, const std::string &key,
                       const std::string &fingerprint) {
    std::lock_guard<std::mutex> lock(file_mutex);
    const std::string folder = folder_of(config_dir);
    const std::string path = folder + "known_hosts";
    const std::string temp = path + ".tmp";
    // When the folder cannot be opened, the store still goes on, with only the in-process mutex.
    int folder_fd = lock_folder(folder);

    std::string text;
    {
        std::ifstream in(path);
        std::string line;
        // Every line starting with key is dropped, duplicates included, so the key ends up with
        // exactly one entry.
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string first;
            if ((words >> first) && first == key)
                continue;
            text += line + "\n";
        }
    }
    text += key + " " + fingerprint + "\n";

    bool ok = false;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // The data is synced before the rename so the new name never points at an unwritten file.
        ok = write_all(fd, text) && fsync(fd) == 0;
        if (close(fd) != 0)
            ok = false;
    }
    // The rename happens only after a full write, so any earlier failure leaves the old file in
    // place.
    if (ok)
        ok = rename(temp.c_str(), path.c_str()) == 0;
    if (folder_fd >= 0) {
        if (ok)
            fsync(folder_fd);  // the rename itself must survive a crash
        flock(folder_fd, LOCK_UN);
        close(folder_fd);
    }
    return ok;
}
