/*
 * Decodes the two built-in PNG pictures into RGBA images with libpng's simplified API, sets the
 * window class, and hands whichever pictures decoded to the window. Each image points into a pixel
 * vector owned by set_window_icon, so those vectors must outlive the images until icons() has run.
 */
#include "app/window/window_icon.h"

#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

const char *const kWindowClass = "Brackle";

namespace {

// An RGBA image decoded from PNG bytes, or null.
std::unique_ptr<Fl_RGB_Image> decode(const unsigned char *bytes, int size, std::vector<unsigned char> &pixels)
{
    png_image image;
    // libpng's simplified reader expects a zeroed structure with only the version set before it
    // begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, static_cast<size_t>(size)))
        return nullptr;
    // RGBA gives four bytes per pixel, matching the depth of 4 passed to Fl_RGB_Image below.
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    // The image points into `pixels`, so the caller's vector must outlive it.
    return std::unique_ptr<Fl_RGB_Image>(
        new Fl_RGB_Image(pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 4));
}

}  // namespace

void set_window_icon(Fl_Window *window)
{
    window->xclass(kWindowClass);
    std::vector<unsigned char> small_pixels, large_pixels;
    std::unique_ptr<Fl_RGB_Image> small = decode(window_icon_48, window_icon_48_size, small_pixels);
    std::unique_ptr<Fl_RGB_Image> large = decode(window_icon_128, window_icon_128_size, large_pixels);
    const Fl_RGB_Image *icons[2];
    int count = 0;
    // A picture that fails is skipped, so `count` is 0, 1 or 2.
    if (small)
        icons[count++] = small.get();
    if (large)
        icons[count++] = large.get();
    // The window keeps copies, so the pictures may go when this returns.
    if (count > 0)
        window->icons(icons, count);
}
