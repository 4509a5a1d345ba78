/*
 * Single-line command input: Enter passes the whole value to enter_handler, an empty field shows a
 * password hint or a right-aligned placeholder, and raw key mode stores the typed bytes in
 * raw_keys instead of editing. Menu shortcuts are tested before any editing, so the menu gets them
 * first, and Tab and Escape are always consumed.
 */
#include "ui/plain_view.h"

#include "ui/theme.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/fl_draw.H>

PlainInput::PlainInput(int x, int y, int w, int h) : Fl_Input(x, y, w, h)
{
    maximum_size(4000);
    textfont(FONT_SLOT_OUTPUT);
    textsize(FONT_SIZE_OUTPUT + 1);
}

int PlainInput::handle(int event)
{
    if (event != FL_KEYBOARD)
        return Fl_Input::handle(event);
    if (raw_) {
        // Only the typed text is known here; keys without text are dropped.
        const char *typed = Fl::event_text();
        for (int i = 0; i < Fl::event_length(); i++)
            raw_keys.push_back(static_cast<unsigned char>(typed[i]));
        return 1;
    }
    // Returning 0 leaves a menu shortcut for the menu to handle.
    if (menu_shortcut_test && menu_shortcut_test())
        return 0;
    int key = Fl::event_key();
    if (key == FL_Enter || key == FL_KP_Enter) {
        if (enter_handler)
            enter_handler(value());
        return 1;
    }
    if (Fl_Input::handle(event))
        return 1;
    return key == FL_Tab || key == FL_Escape;  // never let them move the focus or close
}

void PlainInput::draw()
{
    Fl_Input::draw();
    // The hints are drawn only over an empty field.
    if (size() > 0)
        return;
    fl_font(FONT_SLOT_UI_REGULAR, FONT_SIZE_UI);
    fl_color(FL_INACTIVE_COLOR);
    if (password_)
        fl_draw("Password", x() + 18, y(), w() - 18, h(), FL_ALIGN_LEFT);
    else if (!placeholder_.empty())
        fl_draw(placeholder_.c_str(), x(), y(), w() - 14, h(), FL_ALIGN_RIGHT);
}

void PlainInput::set_password_mode(bool on)
{
    if (on == password_)
        return;
    // The value is cleared on every switch, so text typed in one mode is not carried into the
    // other.
    value("");
    type(on ? FL_SECRET_INPUT : FL_NORMAL_INPUT);
    password_ = on;
    redraw();
}

void PlainInput::set_placeholder(const std::string &text)
{
    placeholder_ = text;
    redraw();
}

void PlainInput::set_raw_key_mode(bool on)
{
    raw_ = on;
    // Leaving raw mode throws away any keys not yet read.
    if (!on)
        raw_keys.clear();
}
