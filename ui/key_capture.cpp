/*
 * Asks for one key press in a modal window and turns it into a terminal sequence and a readable
 * name. capture_key builds a CaptureWindow, records it in `showing` and pumps the event loop until
 * the window hides itself. The window's handle() asks the translator given to set_key_translator
 * for the sequence, falls back to fixed Enter sequences or the typed text, names the key with
 * key_name and hides. printable_sequence writes such sequences in the notation #bind reads.
 */
#include "ui/key_capture.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>

#include <cstring>

#include "ui/theme.h"
#include "ui/widget_style.h"

namespace {

// Null until set_key_translator is called; handle() then relies on the Enter sequences and the
// typed text alone.
KeyTranslator translator = nullptr;
// The innermost capture in progress; capture_key saves the outer one and restores it, so nested
// captures unwind in order.
CaptureWindow *showing = nullptr;

const int kWidth = 380, kHeight = 140;
// Seconds per Fl::wait, after which capture_key checks again whether the window is still shown.
const double kWaitStep = 0.1;

// The labels, top to bottom; the null text is the caller's prompt.
const LabelRow kLabels[] = {
    {"Press a key", 24, 20, 332, 28, FONT_SLOT_UI_BOLD, FONT_SIZE_TITLE, THEME_TEXT, FL_ALIGN_LEFT | FL_ALIGN_INSIDE},
    {nullptr, 24, 56, 332, 50, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_DIM_TEXT,
     FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP},
    {"Esc cancels.", 24, 100, 332, 20, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_DIM_TEXT,
     FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP},
};

bool is_modifier(int key)
{
    switch (key) {
    case FL_Shift_L:
    case FL_Shift_R:
    case FL_Control_L:
    case FL_Control_R:
    case FL_Meta_L:
    case FL_Meta_R:
    case FL_Alt_L:
    case FL_Alt_R:
        return true;
    default:
        return false;
    }
}

struct NamedKey {
    int key;
    const char *name;
};
const NamedKey kNamed[] = {
    {FL_Insert, "Ins"},  {FL_Delete, "Delete"}, {FL_BackSpace, "BS"},  {FL_Tab, "Tab"},
    {FL_Home, "Home"},   {FL_Left, "Left"},     {FL_Up, "Up"},         {FL_Right, "Right"},
    {FL_Down, "Down"},   {FL_Page_Up, "PgUp"},  {FL_Page_Down, "PgDn"}, {FL_End, "End"},
    // A carriage return would make a name nothing can type back.
    {FL_KP_Enter, "KPEnter"},
};

}  // namespace

void set_key_translator(KeyTranslator t) { translator = t; }

// Prefixes come in the order C-, M-, S-, so Ctrl+Shift+F5 gives "C-S-F5".
std::string key_name(int key, int state)
{
    std::string name;
    if (state & FL_CTRL)
        name += "C-";
    if (state & FL_ALT)
        name += "M-";
    if (state & FL_SHIFT)
        name += "S-";
    for (const NamedKey &named : kNamed)
        if (key == named.key)
            return name + named.name;
    if (key >= FL_F + 1 && key <= FL_F + 12)
        return name + "F" + std::to_string(key - FL_F);
    // The keypad code minus FL_KP is the key's character, so FL_KP + '8' gives "KP8".
    if (key > FL_KP && key <= FL_KP_Last)
        return name + "KP" + static_cast<char>(key - FL_KP);
    if (key >= 33 && key <= 126)
        return name + static_cast<char>(key);
    // Space (32) and other codes lacking a name end up here, as in "key32".
    return name + "key" + std::to_string(key);
}

std::string printable_sequence(const std::string &sequence)
{
    std::string out;
    for (unsigned char c : sequence) {
        if (c == 27) {
            out += "^[";
        } else if (c == 127) {
            out += "^?";
        } else if (c < 32) {
            out += '^';
            // Adding 64 gives the caret letter, so byte 1 becomes "^A".
            out += static_cast<char>(c + 64);
        } else {
            if (std::strchr("^\\{}();\"=", c))
                out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

CaptureWindow::CaptureWindow(const std::string &prompt)
    : Fl_Double_Window(kWidth, kHeight, "Press a key")
{
    color(theme_fl_colour(THEME_WINDOW_BG));
    for (const LabelRow &row : kLabels)
        add_label(row, row.text ? nullptr : prompt.c_str());
    end();
    set_modal();
}

int CaptureWindow::handle(int event)
{
    if (event != FL_KEYBOARD && event != FL_SHORTCUT)
        return Fl_Double_Window::handle(event);
    int key = Fl::event_key();
    // Only these three modifiers count, so NumLock or CapsLock change neither the name nor the Esc
    // test.
    int state = Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT);
    if (is_modifier(key))
        return 1;  // keep waiting for the key they go with
    // Esc cancels only without modifiers; Shift+Esc is captured like any other key.
    if (key == FL_Escape && state == 0) {
        hide();
        return 1;
    }
    std::string sequence = translator ? translator(key, state) : std::string();
    if (sequence.empty()) {
        if (key == FL_Enter)
            sequence = "\r";
        else if (key == FL_KP_Enter)
            sequence = "\033OM";
        else
            sequence.assign(Fl::event_text(), Fl::event_length());
    }
    if (sequence.empty())
        return 1;  // a key with neither a sequence nor text cannot be bound
    key_.sequence = sequence;
    key_.name = key_name(key, state);
    // hide() ends the wait loop in capture_key, which then reads key_.
    captured_ = true;
    hide();
    return 1;
}

CaptureWindow *capture_window_shown() { return showing && showing->shown() ? showing : nullptr; }

CapturedKey capture_key(const std::string &prompt)
{
    CaptureWindow window(prompt);
    CaptureWindow *outer = showing;
    showing = &window;
    window.show();
    while (window.shown())
        Fl::wait(kWaitStep);
    showing = outer;
    // Closing the window or pressing Esc returns an empty CapturedKey.
    return window.captured() ? window.key() : CapturedKey();
}
