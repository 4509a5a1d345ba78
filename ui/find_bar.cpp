#include "ui/find_bar.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>

#include "ui/theme.h"
#include "ui/widget_style.h"

namespace {

// The controls, left to right, 7 pixels below the bar's top and 30 high;
// x and w count from the bar's right edge where `from_right` is set.
struct ControlRow {
    const char *label;
    int x, w;
    bool from_right;
};
const int kControlTop = 7, kControlHeight = 30;
const ControlRow kControls[] = {
    {nullptr, 14, 290, false},  // the field: w is what it leaves free
    {"Previous", 268, 90, true},
    {"Next", 172, 80, true},
    {"Done", 86, 72, true},
};

}  // namespace

FindBar::FindBar(int x, int y, int w, int h) : Fl_Group(x, y, w, h)
{
    box(FL_FLAT_BOX);
    for (const ControlRow &row : kControls) {
        int cy = y + kControlTop;
        if (!row.label)
            new Fl_Input(x + row.x, cy, w - row.w, kControlHeight);
        else
            new Fl_Button(x + w - row.x, cy, row.w, kControlHeight, row.label);
    }
    end();
    restyle();
}

Fl_Input *FindBar::field() const { return static_cast<Fl_Input *>(child(0)); }

void FindBar::restyle()
{
    color(theme_fl_colour(THEME_WINDOW_BG));
    style_field(field(), false);
    for (int i = 1; i < children(); i++)
        style_button(static_cast<Fl_Button *>(child(i)));
    redraw();
}

void FindBar::draw()
{
    Fl_Group::draw();
    fl_color(theme_fl_colour(THEME_BORDER));
    fl_xyline(x(), y() + h() - 1, x() + w() - 1);
}
