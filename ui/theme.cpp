/*
 * Keeps the index of the current theme and copies its colours into the toolkit's colour table. It
 * also replaces the toolkit's drawing for raised, sunken, thin, engraved, border, frame and flat
 * boxes with rounded shapes in the theme's border colour. init_look runs the steps in order:
 * scheme reset, colours, box styles, interface fonts, then the default output font. Every colour
 * lookup reads the theme selected by the latest apply_theme_colours call.
 */
#include "ui/theme.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

void install_interface_family();  // theme_fonts.cpp

namespace {

// Index of the current theme; apply_theme_colours keeps it within 0..THEME_COUNT-1.
int current = 0;

// Toolkit colour indices that take theme entries 12..19, in order.
const Fl_Color SHADE_INDICES[8] = {39, 45, 47, 50, 52, 54, 56, 255};

// Boxes of inactive widgets are drawn in the dimmed form of each colour.
Fl_Color active_colour(Fl_Color c) { return Fl::draw_box_active() ? c : fl_inactive(c); }

// Boxes 11 pixels high or less get radius 2 and taller ones get 5, so a 32-high button gets 5.
int corner_radius(int h) { return h <= 11 ? 2 : 5; }

}  // namespace

void fill_rounded_rect(int x, int y, int w, int h, int r) {
    if (w <= 0 || h <= 0)
        return;
    // The radius is capped at half of each side so opposite corners never overlap; for w=8, h=20,
    // r=5 it becomes 4.
    if (r > w / 2)
        r = w / 2;
    if (r > h / 2)
        r = h / 2;
    if (r <= 0) {
        fl_rectf(x, y, w, h);
        return;
    }
    // A full-height centre column, two side strips between the corners, and four quarter pies of
    // diameter d fill the shape without gaps.
    int d = 2 * r;
    fl_rectf(x + r, y, w - d, h);
    fl_rectf(x, y + r, r, h - d);
    fl_rectf(x + w - r, y + r, r, h - d);
    fl_pie(x, y, d, d, 90, 180);
    fl_pie(x + w - d, y, d, d, 0, 90);
    fl_pie(x, y + h - d, d, d, 180, 270);
    fl_pie(x + w - d, y + h - d, d, d, 270, 360);
}

namespace {

// Lines run on the last pixel row and column (x+w-1, y+h-1), so the outline stays inside w by h.
void outline_rounded(int x, int y, int w, int h, int r) {
    if (w <= 1 || h <= 1)
        return;
    if (r > w / 2)
        r = w / 2;
    if (r > h / 2)
        r = h / 2;
    int d = 2 * r;
    fl_xyline(x + r, y, x + w - 1 - r);
    fl_xyline(x + r, y + h - 1, x + w - 1 - r);
    fl_yxline(x, y + r, y + h - 1 - r);
    fl_yxline(x + w - 1, y + r, y + h - 1 - r);
    if (r > 0) {
        fl_arc(x, y, d, d, 90, 180);
        fl_arc(x + w - d, y, d, d, 0, 90);
        fl_arc(x, y + h - d, d, d, 180, 270);
        fl_arc(x + w - d, y + h - d, d, d, 270, 360);
    }
}

// Buttons, fields and panels: a one-pixel outline in the border colour
// around a fill in the widget's own colour.
void rounded_box(int x, int y, int w, int h, Fl_Color c) {
    int r = corner_radius(h);
    fl_color(active_colour(theme_fl_colour(THEME_BORDER)));
    fill_rounded_rect(x, y, w, h, r);
    fl_color(active_colour(c));
    // Inset by one pixel on each side with a radius one smaller, the second fill leaves a ring of
    // border colour of even width, corners included.
    fill_rounded_rect(x + 1, y + 1, w - 2, h - 2, r - 1);
}

// The colour argument is ignored: a frame is always the border colour at radius 5.
void rounded_frame(int x, int y, int w, int h, Fl_Color) {
    fl_color(active_colour(theme_fl_colour(THEME_BORDER)));
    outline_rounded(x, y, w, h, 5);
}

void flat_box(int x, int y, int w, int h, Fl_Color c) {
    fl_color(active_colour(c));
    fl_rectf(x, y, w, h);
}

void install_box_styles() {
    // The offsets 1,1,2,2 tell the toolkit that the box's inside starts one pixel in and is two
    // pixels narrower and shorter, matching the outline.
    for (Fl_Boxtype box : {FL_UP_BOX, FL_DOWN_BOX, FL_THIN_UP_BOX, FL_THIN_DOWN_BOX,
                           FL_ENGRAVED_BOX, FL_BORDER_BOX})
        Fl::set_boxtype(box, rounded_box, 1, 1, 2, 2);
    Fl::set_boxtype(FL_UP_FRAME, rounded_frame, 1, 1, 2, 2);
    Fl::set_boxtype(FL_DOWN_FRAME, rounded_frame, 1, 1, 2, 2);
    Fl::set_boxtype(FL_FLAT_BOX, flat_box, 0, 0, 0, 0);
}

}  // namespace

Fl_Color to_toolkit_colour(uint32_t rgb) {
    rgb &= 0xFFFFFFu;
    // The top byte is dropped first, so 0xFF123456 becomes 0x12345600.
    return rgb ? static_cast<Fl_Color>(rgb << 8) : FL_BLACK;
}

void apply_theme_colours(int index) {
    // An out-of-range index falls back to theme 0; index 7 gives theme 0.
    current = index >= 0 && index < THEME_COUNT ? index : 0;
    const uint32_t *c = theme_colours(current).colour;
    // Shifting left by 8 turns 0x00RRGGBB into the toolkit's 0xRRGGBB00 form.
    Fl::set_color(FL_BACKGROUND_COLOR, c[THEME_WINDOW_BG] << 8);
    Fl::set_color(FL_BACKGROUND2_COLOR, c[THEME_TEXT_BG] << 8);
    Fl::set_color(FL_FOREGROUND_COLOR, c[THEME_TEXT] << 8);
    Fl::set_color(FL_SELECTION_COLOR, c[THEME_SELECTION] << 8);
    Fl::set_color(FL_INACTIVE_COLOR, c[THEME_DIM_TEXT] << 8);
    for (int i = 0; i < 8; ++i)
        Fl::set_color(SHADE_INDICES[i], c[THEME_SHADES + i] << 8);
}

int current_theme() { return current; }

uint32_t theme_colour(int entry) {
    // Entries outside 0..35 give 0, which to_toolkit_colour turns into FL_BLACK.
    return entry >= 0 && entry < THEME_ENTRIES ? theme_colours(current).colour[entry] : 0;
}

Fl_Color theme_fl_colour(int entry) { return to_toolkit_colour(theme_colour(entry)); }

// `out` must hold 16 values; slot n receives theme entry 20+n.
void ansi_palette(uint32_t out[16]) {
    for (int n = 0; n < 16; ++n)
        out[n] = theme_colour(THEME_ANSI + n);
}

void init_look(int theme) {
    fl_open_display();
    Fl::scheme("none");  // resets the box types, so ours come after it
    Fl::visible_focus(1);
    apply_theme_colours(theme);
    install_box_styles();
    install_interface_family();
    // The default label size applies only to widgets created afterwards, so this must run before
    // any window is built.
    FL_NORMAL_SIZE = FONT_SIZE_UI;
    set_output_family("");
}
