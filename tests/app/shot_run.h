// Runs the real brackle executable in screenshot mode on the test's X
// server, with its own configuration folder, and reads back what it left:
// exit status, standard output, saved files and the PNG picture.
#pragma once

#include "temp_folder.h"

#include <png.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

struct Picture {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
};

// Reads a PNG file as 8-bit RGB; false when it is missing or not a PNG.
inline bool read_png(const std::string &path, Picture &picture)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    picture.w = static_cast<int>(image.width);
    picture.h = static_cast<int>(image.height);
    picture.pixels.resize(static_cast<size_t>(picture.w) * picture.h);
    for (size_t i = 0; i < picture.pixels.size(); i++)
        picture.pixels[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return true;
}

class ShotRun {
public:
    ShotRun() { env["BRACKLE_SHOT"] = picture_path(); }

    // Variables added to (or replacing) the defaults: BRACKLE_CONFIG is the
    // run's own folder and BRACKLE_SHOT a picture inside it.
    std::map<std::string, std::string> env;

    std::string folder() const { return config_.path(); }
    std::string operator/(const std::string &name) const { return config_ / name; }
    std::string picture_path() const { return config_ / "shot.png"; }

    // Starts the program and waits for it to end; the exit status, or -1
    // when it had to be killed.
    int run(double timeout_seconds = 40)
    {
        std::vector<std::string> strings;
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "BRACKLE_", 8) != 0)
                strings.push_back(*e);
        strings.push_back("BRACKLE_CONFIG=" + config_.path());
        for (const auto &entry : env)
            strings.push_back(entry.first + "=" + entry.second);
        std::vector<char *> envp;
        for (std::string &s : strings)
            envp.push_back(&s[0]);
        envp.push_back(nullptr);

        std::string exe = BRACKLE_EXE;
        char *argv[] = {&exe[0], nullptr};
        std::string out = config_ / "stdout.txt", err = config_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        auto start = std::chrono::steady_clock::now();
        int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (spent.count() > timeout_seconds) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string standard_output() const { return read_file(config_ / "stdout.txt"); }
    std::string standard_error() const { return read_file(config_ / "stderr.txt"); }
    // How long the last run took, in seconds.
    double seconds() const { return seconds_; }

    bool picture(Picture &out) const { return read_png(picture_path(), out); }

private:
    TempFolder config_;
    double seconds_ = 0;
};
