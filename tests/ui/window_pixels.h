// Reading back what a real window shows, for GUI tests under Xvfb.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdint>
#include <vector>

// Lets the toolkit draw everything pending and the X server catch up.
inline void settle() {
    for (int i = 0; i < 10; ++i) {
        Fl::flush();
        XSync(fl_display, False);
        Fl::wait(0.01);
    }
}

// Shows a window and waits until the X server has mapped and exposed it.
inline void show_and_wait(Fl_Window *window) {
    window->show();
    for (int i = 0; i < 200 && !window->visible(); ++i)
        Fl::wait(0.01);
    // Shown is not yet exposed: on a loaded machine the first reads could
    // otherwise see a window the server has not painted.
    window->wait_for_expose();
    settle();
}

// The 0xRRGGBB colour of the window's pixel at (x, y), in window coordinates.
inline uint32_t window_pixel(Fl_Window *window, int x, int y) {
    settle();
    window->make_current();
    unsigned char rgb[3] = {0, 0, 0};
    fl_read_image(rgb, x, y, 1, 1);
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// A rectangle of the window as 0xRRGGBB values, row by row.
inline std::vector<uint32_t> window_pixels(Fl_Window *window, int x, int y, int w, int h) {
    settle();
    window->make_current();
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    fl_read_image(rgb.data(), x, y, w, h);
    std::vector<uint32_t> out(size_t(w) * h);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return out;
}
