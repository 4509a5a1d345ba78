/*
 * Chooses and creates the per-user configuration folder, finds the help file and the default files
 * relative to the executable's folder, and copies the defaults the configuration folder lacks.
 * config_dir fixes its choice once per process, so later changes to the environment have no
 * effect. seed_folder copies only names that have no entry in the target. Paths are joined by
 * plain concatenation, which relies on folder strings ending in "/".
 */
#include "app/store/folders.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ends_with_separator(const std::string &path)
{
    return !path.empty() && path.back() == '/';
}

std::string with_separator(std::string path)
{
    // An empty path stays empty rather than becoming "/", and an existing trailing "/" is not
    // doubled.
    if (!path.empty() && !ends_with_separator(path))
        path += '/';
    return path;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_readable_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return ok;
}

bool write_all(int fd, const char *data, ssize_t length)
{
    while (length > 0) {
        // write may accept only part of the data, so the loop moves past what was written until
        // nothing remains, and retries after EINTR.
        ssize_t put = write(fd, data, length);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        length -= put;
    }
    return true;
}

// Copies source to a target that must not exist yet. A failed copy removes
// what it wrote, so the next start seeds the file again instead of keeping
// a truncated one.
void copy_new_file(const std::string &source, const std::string &target)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    // O_EXCL makes the create fail if the target has appeared since the caller checked, so an
    // existing file is never truncated.
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        close(in);
        return;
    }
    bool ok = true;
    char buffer[16384];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (!write_all(out, buffer, got)) {
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0)
        ok = false;
    if (!ok)
        unlink(target.c_str());
}

}  // namespace

std::string choose_config_dir()
{
    // BRACKLE_CONFIG is used even when it is set to an empty string, which gives "" because
    // with_separator leaves an empty path alone; the other two variables must not be empty.
    if (const char *configured = std::getenv("BRACKLE_CONFIG"))
        return with_separator(configured);
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg)
        return with_separator(xdg) + "Brackle/";
    const char *home = std::getenv("HOME");
    if (home && *home)
        return with_separator(home) + ".config/Brackle/";
    return "./";
}

std::string config_dir()
{
    // Static initialisation runs this lambda once, even when several threads make the first call
    // at the same time, so the folder is chosen and created only on the first call.
    static const std::string folder = [] {
        std::string chosen = choose_config_dir();
        make_dirs(chosen);
        return chosen;
    }();
    return folder;
}

void make_dirs(const std::string &path)
{
    // Each prefix that ends before a "/" is created in turn, parents first, and then the whole
    // path: "a/b/" gives mkdir("a"), mkdir("a/b") and then mkdir("a/b/"), whose failure is
    // ignored.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0777);
    }
}

std::string program_dir()
{
    std::string path(4096, '\0');
    ssize_t got = readlink("/proc/self/exe", &path[0], path.size());
    // A result that fills the whole 4096-byte buffer may have been cut short by readlink, so it is
    // also treated as unknown.
    if (got <= 0 || static_cast<size_t>(got) >= path.size())
        return "./";
    path.resize(got);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

std::string find_help_file_in(const std::string &program_folder)
{
    static const char *const candidates[] = {
        "wendle.help",
        "../Resources/wendle.help",
        "../share/brackle/wendle.help",
        "../../docs/wendle/wendle.help",
        "../../../docs/wendle/wendle.help",
        "../../../../../docs/wendle/wendle.help",
    };
    for (const char *candidate : candidates) {
        std::string path = program_folder + candidate;
        if (is_readable_file(path))
            return path;
    }
    return "";
}

std::string find_help_file() { return find_help_file_in(program_dir()); }

std::string find_defaults_dir_in(const std::string &program_folder)
{
    static const char *const candidates[] = {
        "defaults/",
        "../Resources/defaults/",
        "../share/brackle/defaults/",
    };
    for (const char *candidate : candidates) {
        std::string path = program_folder + candidate;
        if (is_folder(path))
            return path;
    }
    return "";
}

std::string find_defaults_dir() { return find_defaults_dir_in(program_dir()); }

void seed_folder(const std::string &defaults_folder, const std::string &target_folder)
{
    DIR *dir = opendir(defaults_folder.c_str());
    if (!dir)
        return;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        std::string source = defaults_folder + name;
        struct stat st;
        // stat follows links, so a link to a regular file in the defaults folder is copied as a
        // file; hidden names, folders and other file types are skipped.
        if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string target = target_folder + name;
        struct stat existing;
        if (lstat(target.c_str(), &existing) == 0)
            continue;  // never overwrite what the user has
        copy_new_file(source, target);
    }
    closedir(dir);
}

void seed_config_dir()
{
    std::string defaults = find_defaults_dir();
    if (defaults.empty())
        return;
    seed_folder(defaults, config_dir());
}
