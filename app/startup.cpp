/*
 * Pure helpers that turn settings.ini values and command-line arguments into start-up choices:
 * theme numbers in both directions, clamped limits and sizes, a clamped window position, the
 * new-window flag and the plain arguments.
 */
#include "app/startup.h"

#include "app/window/main_window.h"
#include "ui/theme.h"

#include <algorithm>
#include <cstring>

int theme_from_setting(const std::string &name)
{
    // Any other name, including an empty or misspelled one, gives theme 0, which
    // theme_setting_name writes back as "default".
    if (name == "black")
        return 1;
    if (name == "white")
        return 2;
    return 0;
}

const char *theme_setting_name(int theme)
{
    switch (theme) {
    case 1:
        return "black";
    case 2:
        return "white";
    default:
        return "default";
    }
}

int clamp_scrollback(int lines)
{
    return std::min(std::max(lines, 1000), 2000000);
}

int clamp_font_size(int size)
{
    return std::min(std::max(size, int(FONT_SIZE_OUTPUT_MIN)), int(FONT_SIZE_OUTPUT_MAX));
}

void clamp_window_size(int &w, int &h)
{
    w = std::min(std::max(w, int(WINDOW_MIN_W)), WINDOW_MAX_SIDE);
    h = std::min(std::max(h, int(WINDOW_MIN_H)), WINDOW_MAX_SIDE);
}

bool new_window_requested(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--new-window") == 0)
            return true;
    return false;
}

std::vector<std::string> positional_arguments(int argc, char **argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '-')
            words.push_back(argv[i]);
    return words;
}

void clamp_window_position(int &x, int &y, const WorkArea &area)
{
    // The upper bounds are applied first and the lower ones last, so on a work area narrower than
    // 200 pixels the left edge wins: x=0, w=150 first gives min(x, -50), then max with 0 gives
    // x=0.
    x = std::min(x, area.x + area.w - 200);
    y = std::min(y, area.y + area.h - 120);
    x = std::max(x, area.x);
    y = std::max(y, area.y);
}
