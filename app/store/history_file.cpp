/*
 * Keeps a text file of submitted lines: one append for each line during a run, and a trim at start
 * that keeps only the newest lines and replaces the file through a temporary copy.
 */
#include "app/store/history_file.h"

#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

void history_append_line(const std::string &path, const std::string &text)
{
    if (text.empty())
        return;
    std::string line = text + "\n";
    // One write on a file opened for appending: two windows typing at once
    // never interleave inside a line.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t put = write(fd, line.data(), line.size());
    (void)put;
    close(fd);
}

namespace {

bool write_lines(const std::string &path, const std::vector<std::string> &lines)
{
    std::string tmp = path + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (const std::string &line : lines) {
        ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
        ok = ok && std::fputc('\n', f) != EOF;
    }
    // fflush and fsync put the data on disk before the rename, so after a crash the renamed file
    // is not empty or partial.
    ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    // On any failure the temporary file is removed and the old file is left as it was.
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> history_trim_file(const std::string &path, size_t keep)
{
    std::deque<std::string> kept;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        std::string line;
        char buffer[8192];
        size_t got;
        auto finish_line = [&] {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty()) {
                kept.push_back(std::move(line));
                // Once the deque holds more than keep lines it drops the oldest: with keep=2 and
                // the lines a, b, c only b and c remain, and keep=0 keeps nothing.
                if (kept.size() > keep)
                    kept.pop_front();
            }
            line.clear();
        };
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            for (size_t i = 0; i < got; i++) {
                if (buffer[i] == '\n')
                    finish_line();
                else
                    line += buffer[i];
            }
        }
        finish_line();  // a last line without its LF still counts
        std::fclose(f);
    }
    std::vector<std::string> lines(kept.begin(), kept.end());
    // The rewrite's result is ignored, so the lines that were read are returned even when the file
    // could not be replaced.
    write_lines(path, lines);
    return lines;
}
