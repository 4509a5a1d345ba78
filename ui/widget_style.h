// The dialogs' shared widget styles, in the current theme: one place for
// how each kind of widget looks and whether it takes keyboard focus, so
// every dialog builds its widgets the same way.
#pragma once

#include <FL/Enumerations.H>

#include <string>

class Fl_Box;
class Fl_Browser;
class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Input_;
class Fl_Text_Display;
class Fl_Widget;

// Push buttons; the primary one is the dialog's default answer. Neither
// takes keyboard focus.
void style_button(Fl_Button *button);
void style_primary_button(Fl_Button *button);
// A check box's label and mark; it takes no keyboard focus.
void style_check_box(Fl_Check_Button *box);

// The small dim label above a field, a menu or an editor.
void style_field_label(Fl_Widget *widget);
// A text field with its label above it; `monospaced` shows the output font.
void style_field(Fl_Input_ *field, bool monospaced);
// A drop-down menu with its label above it.
void style_choice(Fl_Choice *choice);
// A multi-line editor in the output font with its label above it.
void style_editor(Fl_Text_Display *editor);
// A list: the text's font slot and size; '@' shows as itself. The box is
// the caller's.
void style_list(Fl_Browser *list, Fl_Font font, int size);

// A dialog's text label: font slot and size, theme entry, alignment.
void style_label(Fl_Widget *label, int font, int size, int theme_entry, Fl_Align align);
// One row of a dialog's table of labels: text (null: given later), place,
// font slot and size, theme entry, alignment.
struct LabelRow {
    const char *text;
    int x, y, w, h;
    int font, size, entry;
    Fl_Align align;
};
// A styled label box for `row` in the current group, showing `text`, else
// the row's own text; '@' shows as itself.
Fl_Box *add_label(const LabelRow &row, const char *text = nullptr);
// `text` as a toolkit label shows it: '@' starts a symbol there, so it is doubled.
std::string label_text(const std::string &text);
