#include "ui/load_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

#include <cstdint>

#include "ui/theme.h"
#include "ui/widget_style.h"

LoadDialog *LoadDialog::asking_ = nullptr;

namespace {

const int kWidth = 640, kHeight = 460;

std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LoadDialog::LoadDialog(const std::string &file, const std::string &summary)
    : Fl_Double_Window(kWidth, kHeight, "Load definitions") {
    color(theme_fl_colour(THEME_WINDOW_BG));
    headline_text_ = "Load \"" + base_name(file) + "\"?";
    summary_text_ = summary + "\n\"Load all\" runs every line. \"Definitions only\" leaves out the lines that act "
                              "as it loads. \"Cancel\" loads nothing.";

    Fl_Box *headline = new Fl_Box(24, 16, kWidth - 48, 28);
    style_label(headline, FONT_SLOT_UI_BOLD, FONT_SIZE_TITLE, THEME_TEXT,
                FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    headline->copy_label(label_text(headline_text_).c_str());

    // A text display rather than labels: long lists scroll, and the
    // keyboard can reach it (the reader speaks it when it has the focus).
    buffer_ = new Fl_Text_Buffer();
    buffer_->text(summary_text_.c_str());
    summary_ = new Fl_Text_Display(24, 52, kWidth - 48, kHeight - 52 - 72);
    summary_->buffer(buffer_);
    summary_->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    summary_->box(FL_DOWN_BOX);
    summary_->color(theme_fl_colour(THEME_TEXT_BG));
    summary_->textcolor(theme_fl_colour(THEME_TEXT));
    summary_->textfont(FONT_SLOT_UI_REGULAR);
    summary_->textsize(FONT_SIZE_UI);

    // Tab order: the text, then the buttons as they stand; Enter on the
    // text takes the highlighted one, the choice that runs nothing that acts.
    struct {
        const char *label;
        int x, w, answer, key;
    } rows[] = {
        {"&Definitions only", kWidth - 24 - 170, 170, LOAD_ANSWER_DEFINITIONS, 'd'},
        {"Load &all", kWidth - 24 - 170 - 10 - 120, 120, LOAD_ANSWER_ALL, 'a'},
        {"&Cancel", 24, 110, LOAD_ANSWER_CANCEL, 'c'},
    };
    for (auto &row : rows) {
        Fl_Button *b = new Fl_Button(row.x, kHeight - 52, row.w, 32);
        b->copy_label(row.label);
        if (row.answer == LOAD_ANSWER_DEFINITIONS)
            style_primary_button(b);
        else
            style_button(b);
        b->visible_focus(1);  // Tab reaches every button, and the focused one shows it
        b->shortcut(FL_ALT | row.key);  // never the bare letter
        b->callback(on_button, reinterpret_cast<void *>(static_cast<intptr_t>(row.answer)));
        buttons_[row.answer] = b;
    }
    end();
    callback(on_close);  // Escape or the window's close button
}

LoadDialog::~LoadDialog() {
    summary_->buffer(nullptr);
    delete buffer_;
}

int LoadDialog::handle(int event) {
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) &&
        !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META))) {
        for (int i = 0; i < 3; i++)
            if (buttons_[i] && Fl::focus() == buttons_[i]) {
                answer(i);
                return 1;
            }
        answer(default_answer());
        return 1;
    }
    return Fl_Double_Window::handle(event);
}

void LoadDialog::on_button(Fl_Widget *widget, void *data) {
    static_cast<LoadDialog *>(widget->window())->answer(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void LoadDialog::on_close(Fl_Widget *widget, void *) { static_cast<LoadDialog *>(widget)->answer(LOAD_ANSWER_CANCEL); }

void LoadDialog::answer(int value) {
    result_ = value;
    hide();
}

Fl_Button *LoadDialog::button(int answer) const { return answer >= 0 && answer < 3 ? buttons_[answer] : nullptr; }

int show_load_dialog(const std::string &file, const std::string &summary) {
    Fl_Widget_Tracker focus_before(Fl::focus());
    LoadDialog dialog(file, summary);
    LoadDialog *outer = LoadDialog::asking_;
    LoadDialog::asking_ = &dialog;
    dialog.set_modal();
    dialog.show();
    dialog.button(LOAD_ANSWER_DEFINITIONS)->take_focus();
    // short steps: an answer given inside a nested loop must be seen soon
    while (dialog.shown())
        Fl::wait(0.1);
    LoadDialog::asking_ = outer;
    Fl_Widget *before = focus_before.widget();
    if (before && before->window() && before->window()->shown())
        before->take_focus();
    return dialog.result();
}
