// The main window carries Brackle's icon and the window class the desktop
// entry names, as the window manager reads them from the X server.
#include <gtest/gtest.h>

#include "app_window.h"
#include "temp_folder.h"

#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The icons of _NET_WM_ICON by width: ARGB pixels, row by row.
std::map<int, std::vector<unsigned long>> window_icons(Window xid)
{
    Atom property = XInternAtom(fl_display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::map<int, std::vector<unsigned long>> icons;
    if (XGetWindowProperty(fl_display, xid, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success || !data)
        return icons;
    // Format 32 arrives as longs: width, height, then width * height pixels.
    const unsigned long *words = reinterpret_cast<const unsigned long *>(data);
    for (unsigned long i = 0; i + 2 <= count;) {
        unsigned long w = words[i], h = words[i + 1];
        if (w == 0 || h == 0 || i + 2 + w * h > count)
            break;
        icons[static_cast<int>(w)].assign(words + i + 2, words + i + 2 + w * h);
        EXPECT_EQ(w, h);
        i += 2 + w * h;
    }
    XFree(data);
    return icons;
}

// A PNG of desktop/icons as ARGB pixels like the window property's.
std::vector<unsigned long> png_pixels(const std::string &path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned long> out;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return out;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        out.push_back(static_cast<unsigned long>(rgba[i + 3]) << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
    return out;
}

TEST(WindowIcon, MainWindowShowsBracklesIconInTwoSizes)
{
    ensure_app_window();
    auto icons = window_icons(fl_xid(app.window));
    ASSERT_EQ(icons.size(), 2u);
    for (int size : {48, 128}) {
        SCOPED_TRACE(size);
        std::vector<unsigned long> expected =
            png_pixels(std::string(BRACKLE_SOURCE_DIR "/desktop/icons/brackle-") + std::to_string(size) + ".png");
        ASSERT_EQ(expected.size(), static_cast<size_t>(size * size));
        ASSERT_EQ(icons[size].size(), expected.size());
        // Opaque pixels come through unchanged (edges may differ in how
        // FLTK premultiplies partly transparent ones).
        int opaque = 0, same = 0;
        for (size_t i = 0; i < expected.size(); i++)
            if ((expected[i] >> 24) == 0xFF) {
                opaque++;
                same += (icons[size][i] & 0xFFFFFFFFul) == expected[i];
            }
        EXPECT_GT(opaque, size * size / 2);
        EXPECT_EQ(same, opaque);
    }
}

TEST(WindowIcon, WindowClassIsTheDesktopEntrysStartupClass)
{
    ensure_app_window();
    XClassHint hint;
    ASSERT_NE(XGetClassHint(fl_display, fl_xid(app.window), &hint), 0);
    std::string name = hint.res_name, window_class = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    std::string entry = read_file(BRACKLE_SOURCE_DIR "/desktop/org.brackle.Brackle.desktop");
    EXPECT_NE(entry.find("\nStartupWMClass=" + window_class + "\n"), std::string::npos) << window_class;
    EXPECT_EQ(window_class, "Brackle");
}

}  // namespace
