/*
 * Builds the modal font window, with a list of monospaced families that draw Latin letters, a size
 * spinner and a sample box. Every widget calls on_widget, and a Role packed into its user data
 * picks the action: list and size changes re-run preview, while the buttons hide the window.
 * font_dialog waits until the window is hidden and copies the choice out only when Use font was
 * pressed.
 */
#include "ui/font_dialog.h"
#include "ui/font_coverage.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Spinner.H>

#include <cstdint>
#include <cstring>
#include <set>

#include "ui/theme.h"
#include "ui/widget_style.h"

namespace {

const int kWidth = 520, kHeight = 420;
const double kWaitStep = 0.1;
const char kSampleText[] = "The Prancing Pony\n> look\nA cozy inn. Exits: north, east.\n0123456789 {}[]() ~$#@@!";

enum Role { ROLE_LIST, ROLE_SIZE, ROLE_CANCEL, ROLE_USE };

// The Role is stored as an integer inside the callback's user data pointer, and on_widget casts it
// back.
void *role_data(Role role) { return reinterpret_cast<void *>(static_cast<intptr_t>(role)); }

// The buttons along the bottom, left to right.
struct ButtonRow {
    const char *label;
    int x, y, w, h;
    Role role;
};
const ButtonRow kButtons[] = {
    {"Cancel", 300, 370, 90, 32, ROLE_CANCEL},
    {"Use font", 400, 370, 96, 32, ROLE_USE},
};

int searches = 0;

// Face names given to the toolkit must outlive their use; each is kept
// once for the rest of the run.
const char *kept_face(const std::string &face)
{
    // The set never erases, so each c_str stays valid for the whole run, and a face previewed
    // twice is stored only once.
    static std::set<std::string> faces;
    return faces.insert(face).first->c_str();
}

}  // namespace

const std::vector<std::string> &monospaced_families()
{
    // The list is built on the first call and never freed, so searches counts one build for the
    // whole run.
    static std::vector<std::string> *names = nullptr;
    if (!names) {
        names = new std::vector<std::string>;
        for (const std::string &name : list_family_names(true))
            if (family_has_latin_letters(name))
                names->push_back(name);
        searches++;
    }
    return *names;
}

int monospaced_family_searches() { return searches; }

FontDialog::FontDialog(const std::string &family, int size) : Fl_Double_Window(kWidth, kHeight, "Font")
{
    color(theme_fl_colour(THEME_WINDOW_BG));

    Fl_Box *title = new Fl_Box(24, 16, 472, 28, "Output font");
    style_label(title, FONT_SLOT_UI_BOLD, FONT_SIZE_TITLE, THEME_TEXT, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);

    families_ = new Fl_Hold_Browser(24, 56, 220, 300);
    style_list(families_, FONT_SLOT_UI_REGULAR, 14);
    for (const std::string &name : monospaced_families()) {
        families_->add(name.c_str());
        // select takes the 1-based line just added, so the given family starts out selected, and
        // middleline then scrolls it into view.
        if (name == family)
            families_->select(families_->size());
    }
    if (families_->value())
        families_->middleline(families_->value());
    // With FL_WHEN_CHANGED the callback runs on every change, so the preview follows each
    // selection and each spinner step.
    families_->when(FL_WHEN_CHANGED);
    families_->callback(on_widget, role_data(ROLE_LIST));

    size_ = new Fl_Spinner(264, 76, 90, 30, "Size");
    style_field_label(size_);
    size_->range(FONT_SIZE_OUTPUT_MIN, FONT_SIZE_OUTPUT_MAX);
    size_->step(1);
    size_->value(size);
    size_->color(theme_fl_colour(THEME_TEXT_BG));
    size_->textcolor(theme_fl_colour(THEME_TEXT));
    size_->when(FL_WHEN_CHANGED);
    size_->callback(on_widget, role_data(ROLE_SIZE));

    sample_ = new Fl_Box(264, 124, 232, 232, kSampleText);
    sample_->box(FL_DOWN_BOX);
    sample_->color(theme_fl_colour(THEME_TEXT_BG));
    sample_->labelcolor(theme_fl_colour(THEME_TEXT));
    // Until a family is previewed, the sample draws in the output font's slot at the given size.
    sample_->labelfont(FONT_SLOT_OUTPUT);
    sample_->labelsize(size);
    sample_->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

    for (const ButtonRow &row : kButtons) {
        Fl_Button *button = new Fl_Button(row.x, row.y, row.w, row.h, row.label);
        button->callback(on_widget, role_data(row.role));
        if (row.role == ROLE_USE) {
            style_primary_button(button);
            use_ = button;
        } else {
            style_button(button);
            cancel_ = button;
        }
    }
    end();
    set_modal();

    // When no listed family matches the given one, nothing is selected and the sample keeps the
    // output font.
    if (families_->value())
        preview();
}

std::string FontDialog::chosen_family() const
{
    int line = families_->value();
    const char *text = line ? families_->text(line) : nullptr;
    return text ? text : "";
}

int FontDialog::chosen_size() const { return static_cast<int>(size_->value()); }

void FontDialog::preview()
{
    std::string face = face_name(chosen_family(), 0);
    if (face.empty())
        return;
    // Fl::set_font keeps the pointer it is given rather than a copy, which is why the name comes
    // from kept_face.
    Fl::set_font(FONT_SLOT_PREVIEW, kept_face(face));
    sample_->labelfont(FONT_SLOT_PREVIEW);
    sample_->labelsize(chosen_size());
    sample_->redraw();
}

void FontDialog::on_widget(Fl_Widget *widget, void *data)
{
    // Every widget is a direct child of the dialog, so window() is the FontDialog itself.
    FontDialog *self = static_cast<FontDialog *>(widget->window());
    switch (static_cast<Role>(reinterpret_cast<intptr_t>(data))) {
    case ROLE_LIST:
    case ROLE_SIZE:
        self->preview();
        break;
    case ROLE_CANCEL:
        self->hide();
        break;
    case ROLE_USE:
        self->confirmed_ = true;
        self->hide();
        break;
    }
}

bool font_dialog(std::string &family, int &size)
{
    FontDialog dialog(family, size);
    dialog.show();
    while (dialog.shown())
        Fl::wait(kWaitStep);
    // Confirming with no family selected counts as cancelling, so family and size are left
    // untouched.
    if (!dialog.confirmed() || dialog.chosen_family().empty())
        return false;
    family = dialog.chosen_family();
    size = dialog.chosen_size();
    return true;
}
