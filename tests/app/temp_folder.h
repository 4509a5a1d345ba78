// A fresh folder under /tmp for one test, removed with everything in it when
// the test ends.
#pragma once

#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/brackle-test-XXXXXX";
        const char *made = mkdtemp(name);
        // mkdtemp fills in the XXXXXX of the buffer in place; when it fails, path_ stays empty, so
        // the destructor removes nothing and operator/ gives just the bare name.
        path_ = made ? std::string(made) + "/" : std::string();
    }
    ~TempFolder()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // Copying is forbidden so that no two objects remove the same folder.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // The folder with a trailing "/".
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

inline bool path_exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as present.
    return lstat(path.c_str(), &st) == 0;
}
