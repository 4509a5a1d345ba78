/*
 * Builds a modal window that asks how many scrollback lines to keep. Three preset buttons fill the
 * field, and Cancel and Save close the window. Every button shares the callback on_widget, which
 * tells them apart by the Role passed as callback data. save() checks the field against
 * SCROLLBACK_LINES_MIN..MAX, and only then stores the count and marks the dialog confirmed.
 * scrollback_dialog runs the event loop until the window hides and copies the count back only when
 * it was confirmed.
 */
#include "ui/scrollback_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/theme.h"
#include "ui/widget_style.h"

namespace {

const int kWidth = 440, kHeight = 240;
const double kWaitStep = 0.1;
const char kError[] = "Choose a number from 1000 to 2000000.";

enum Role { ROLE_PRESET, ROLE_CANCEL, ROLE_SAVE };

// The buttons: the three presets fill the field, Cancel and Save close.
struct ButtonRow {
    const char *label;
    int x, y, w;
    Role role;
};
const ButtonRow kButtons[] = {
    {"10000", 196, 118, 72, ROLE_PRESET},  {"100000", 274, 118, 72, ROLE_PRESET},
    {"500000", 352, 118, 72, ROLE_PRESET}, {"Cancel", 222, 188, 90, ROLE_CANCEL},
    {"Save", 322, 188, 94, ROLE_SAVE},
};
const int kButtonH = 32;

// New boxes join the window under construction, which owns and deletes them.
Fl_Box *text_box(int x, int y, int w, int h, const char *text, int font, int size, int entry, Fl_Align align)
{
    Fl_Box *box = new Fl_Box(x, y, w, h, text);
    box->labelfont(font);
    box->labelsize(size);
    box->labelcolor(theme_fl_colour(entry));
    box->align(align);
    return box;
}

const Fl_Align kWrapped = FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP;

// A decimal count; text that is no number reads as 0, and a number too
// large for a long as out of range.
long read_count(const char *text)
{
    // Reset first so an ERANGE left by an earlier call is not taken for this one.
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    // No digits gives 0 and overflow gives -1, both below SCROLLBACK_LINES_MIN, so save() shows
    // the error; text after the leading number is ignored.
    if (end == text)
        return 0;
    if (errno == ERANGE)
        return -1;
    return value;
}

}  // namespace

ScrollbackDialog::ScrollbackDialog(long lines) : Fl_Double_Window(kWidth, kHeight, "Scrollback"), lines_(lines)
{
    color(theme_fl_colour(THEME_WINDOW_BG));
    text_box(24, 16, 392, 28, "Scrollback", FONT_SLOT_UI_BOLD, FONT_SIZE_TITLE, THEME_TEXT,
             FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    text_box(24, 50, 392, 40,
             "How many lines of output to keep for scrolling back and Find. Older lines are dropped as new ones "
             "arrive.",
             FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_DIM_TEXT, kWrapped);

    field_ = new Fl_Int_Input(24, 118, 160, 32, "Lines to keep");
    style_field(field_, true);
    field_->value(std::to_string(lines).c_str());

    for (const ButtonRow &row : kButtons) {
        Fl_Button *b = new Fl_Button(row.x, row.y, row.w, kButtonH, row.label);
        if (row.role == ROLE_SAVE) {
            style_primary_button(b);
            b->shortcut(FL_Enter);
        } else {
            style_button(b);
        }
        // The role travels as an integer in the callback's data pointer.
        b->callback(on_widget, reinterpret_cast<void *>(static_cast<intptr_t>(row.role)));
    }
    error_ = text_box(24, 160, 392, 22, "", FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_ALERT, kWrapped);
    end();
    set_modal();
}

Fl_Button *ScrollbackDialog::button(const char *label) const
{
    for (int i = 0; i < children(); i++) {
        Fl_Widget *w = child(i);
        // The field is skipped because its label is text too.
        if (w->label() && std::strcmp(w->label(), label) == 0 && w != field_)
            return static_cast<Fl_Button *>(w);
    }
    return nullptr;
}

std::string ScrollbackDialog::error_text() const { return error_->label() ? error_->label() : ""; }

void ScrollbackDialog::save()
{
    long value = read_count(field_->value());
    // An out-of-range count keeps the dialog open with the error shown, and lines_ stays
    // unchanged.
    if (value < SCROLLBACK_LINES_MIN || value > SCROLLBACK_LINES_MAX) {
        error_->label(kError);
        redraw();
        return;
    }
    lines_ = value;
    confirmed_ = true;
    hide();
}

void ScrollbackDialog::on_widget(Fl_Widget *widget, void *data)
{
    // Every button is a direct child of the dialog, so its window is the dialog.
    ScrollbackDialog *self = static_cast<ScrollbackDialog *>(widget->window());
    switch (static_cast<Role>(reinterpret_cast<intptr_t>(data))) {
    case ROLE_PRESET:
        // The preset labels are counts within range, so they go straight into the field.
        self->field_->value(widget->label());
        self->field_->take_focus();
        break;
    case ROLE_CANCEL:
        self->hide();
        break;
    case ROLE_SAVE:
        self->save();
        break;
    }
}

bool scrollback_dialog(long &lines)
{
    ScrollbackDialog dialog(lines);
    dialog.show();
    dialog.field()->take_focus();
    // Waits at most 0.1 s at a time so shown() is checked again; a window closed by its frame also
    // hides, and confirmed() then stays false.
    while (dialog.shown())
        Fl::wait(kWaitStep);
    if (!dialog.confirmed())
        return false;
    lines = dialog.lines();
    return true;
}
