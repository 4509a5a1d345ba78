// Runs the real brackle executable in screenshot mode on the test's X
// server, with its own configuration folder, and reads back what it left:
// exit status, standard output, saved files and the PNG picture.
#pragma once

#include "child_process.h"
#include "temp_folder.h"

#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
        std::map<std::string, std::string> added = env;
        added["BRACKLE_CONFIG"] = config_.path();
        auto start = std::chrono::steady_clock::now();
        pid_t pid = spawn_child({BRACKLE_EXE}, child_environment(added), config_ / "stdout.txt",
                                config_ / "stderr.txt");
        if (pid < 0)
            return -1;
        int status = wait_child(pid, timeout_seconds);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status;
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
