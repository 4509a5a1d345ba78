/*
 * Builds the about window from a table of label rows plus a Close button, and runs it modally.
 * make_about_window creates the themed double-buffered window, adds each row through add_label,
 * then closes the window's group and marks it modal. about_dialog shows that window and pumps
 * events until Close hides it, then frees it.
 */
#include "ui/about_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

#include "ui/theme.h"
#include "ui/widget_style.h"

namespace {

const int kWidth = 440, kHeight = 250;
const double kWaitStep = 0.1;

// The labels, top to bottom.
const LabelRow kLabels[] = {
    {"Brackle 1.0", 24, 20, 392, 28, FONT_SLOT_UI_BOLD, FONT_SIZE_TITLE, THEME_TEXT, FL_ALIGN_LEFT | FL_ALIGN_INSIDE},
    {"A client for text games played over telnet, with its own scripting language.", 24, 60, 392, 40,
     FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_DIM_TEXT, FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP},
    {"Type #help in the input for the command reference.", 24, 168, 392, 30, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI,
     THEME_DIM_TEXT, FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP},
};

// Hiding the button's window makes shown() false, which ends the wait loop in about_dialog.
void on_close(Fl_Widget *widget, void *) { widget->window()->hide(); }

}  // namespace

Fl_Double_Window *make_about_window()
{
    Fl_Double_Window *window = new Fl_Double_Window(kWidth, kHeight, "About Brackle");
    window->color(theme_fl_colour(THEME_WINDOW_BG));
    for (const LabelRow &row : kLabels)
        add_label(row);
    Fl_Button *close = new Fl_Button(336, 200, 80, 32, "Close");
    style_primary_button(close);
    close->callback(on_close);
    // Closes the group so that widgets created later are not added to this window.
    window->end();
    window->set_modal();
    return window;
}

void about_dialog()
{
    Fl_Double_Window *window = make_about_window();
    window->show();
    // Fl::wait returns as soon as an event arrives, so kWaitStep only bounds how long an idle pass
    // sleeps.
    while (window->shown())
        Fl::wait(kWaitStep);
    // Deleting the window also deletes the labels and button it holds.
    delete window;
}
