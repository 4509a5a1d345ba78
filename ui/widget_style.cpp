/*
 * Each function sets one kind of widget's box, theme colours, font slot and size. Fields, choices
 * and editors share style_field_label for their dim label above the widget. add_label creates a
 * box and styles it through style_label, with its text escaped by label_text. Colours are read
 * from the current theme when a function runs, so widgets styled before a theme change keep the
 * old colours.
 */
#include "ui/widget_style.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include "ui/theme.h"

namespace {

// Menus and editors show their text at the output size.
const int kTextSize = FONT_SIZE_OUTPUT;

}  // namespace

void style_button(Fl_Button *button) {
    button->box(FL_UP_BOX);
    button->color(theme_fl_colour(THEME_BUTTON_BG));
    // The selection colour is what a pressed button is filled with, here the border colour.
    button->selection_color(theme_fl_colour(THEME_BORDER));
    button->labelcolor(theme_fl_colour(THEME_TEXT));
    button->labelfont(FONT_SLOT_UI_REGULAR);
    button->labelsize(FONT_SIZE_UI);
    button->clear_visible_focus();
}

void style_primary_button(Fl_Button *button) {
    button->box(FL_UP_BOX);
    button->color(theme_fl_colour(THEME_ACCENT));
    // The pressed colour keeps about two thirds accent and one third black, giving a darker
    // accent. The label takes the text background colour so it contrasts with the accent fill.
    button->selection_color(fl_color_average(theme_fl_colour(THEME_ACCENT), FL_BLACK, 0.67f));
    button->labelcolor(theme_fl_colour(THEME_TEXT_BG));
    button->labelfont(FONT_SLOT_UI_BOLD);
    button->labelsize(FONT_SIZE_UI);
    button->clear_visible_focus();
}

void style_check_box(Fl_Check_Button *box) {
    box->labelcolor(theme_fl_colour(THEME_TEXT));
    box->labelfont(FONT_SLOT_UI_REGULAR);
    box->labelsize(FONT_SIZE_UI);
    // For a check box the selection colour is the colour of its mark.
    box->selection_color(theme_fl_colour(THEME_ACCENT));
    box->clear_visible_focus();
}

void style_field_label(Fl_Widget *widget) {
    widget->labelfont(FONT_SLOT_UI_REGULAR);
    widget->labelsize(FONT_SIZE_SMALL);
    widget->labelcolor(theme_fl_colour(THEME_DIM_TEXT));
    // Top-left alignment puts the label outside the widget, above its left edge, so callers must
    // leave room above it.
    widget->align(FL_ALIGN_TOP_LEFT);
}

void style_field(Fl_Input_ *field, bool monospaced) {
    field->box(FL_DOWN_BOX);
    field->color(theme_fl_colour(THEME_TEXT_BG));
    field->textcolor(theme_fl_colour(THEME_TEXT));
    field->cursor_color(theme_fl_colour(THEME_ACCENT));
    field->selection_color(theme_fl_colour(THEME_SELECTION));
    // Monospaced fields use the output slots starting at 4; others use the interface regular face
    // in slot 16.
    field->textfont(monospaced ? FONT_SLOT_OUTPUT : FONT_SLOT_UI_REGULAR);
    // The text is at the output size (14) even when the interface font is used.
    field->textsize(kTextSize);
    style_field_label(field);
}

void style_choice(Fl_Choice *choice) {
    choice->down_box(FL_DOWN_BOX);
    choice->color(theme_fl_colour(THEME_TEXT_BG));
    choice->textcolor(theme_fl_colour(THEME_TEXT));
    choice->textfont(FONT_SLOT_UI_REGULAR);
    choice->textsize(kTextSize);
    style_field_label(choice);
}

void style_editor(Fl_Text_Display *editor) {
    editor->box(FL_DOWN_BOX);
    editor->color(theme_fl_colour(THEME_TEXT_BG));
    editor->textcolor(theme_fl_colour(THEME_TEXT));
    editor->cursor_color(theme_fl_colour(THEME_ACCENT));
    editor->selection_color(theme_fl_colour(THEME_SELECTION));
    editor->textfont(FONT_SLOT_OUTPUT);
    editor->textsize(kTextSize);
    style_field_label(editor);
}

void style_list(Fl_Browser *list, Fl_Font font, int size) {
    list->color(theme_fl_colour(THEME_TEXT_BG));
    list->textcolor(theme_fl_colour(THEME_TEXT));
    list->selection_color(theme_fl_colour(THEME_SELECTION));
    list->textfont(font);
    list->textsize(size);
    // A format character of 0 stops the list from reading '@' codes at the start of lines, so
    // every line shows as written.
    list->format_char(0);
}

void style_label(Fl_Widget *label, int font, int size, int theme_entry, Fl_Align align) {
    label->labelfont(font);
    label->labelsize(size);
    label->labelcolor(theme_fl_colour(theme_entry));
    label->align(align);
}

Fl_Box *add_label(const LabelRow &row, const char *text) {
    Fl_Box *box = new Fl_Box(row.x, row.y, row.w, row.h);
    // When both texts are null the box gets no label, and the caller sets it later.
    if (!text)
        text = row.text;
    if (text)
        box->copy_label(label_text(text).c_str());
    style_label(box, row.font, row.size, row.entry, row.align);
    return box;
}

// Each '@' is doubled and every other byte is copied unchanged, so "a@b" becomes "a@@b".
std::string label_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '@')
            out += '@';
        out += c;
    }
    return out;
}
