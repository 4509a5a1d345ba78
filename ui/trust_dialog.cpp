#include "ui/trust_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>

#include <cstdint>

#include "ui/theme.h"

TrustDialog *TrustDialog::asking_ = nullptr;

namespace {

const int kWidth = 540, kHeight = 330;
const int kLeft = 24, kInner = 492;
const size_t kFingerprintLine = 48;  // the first 16 bytes with their trailing ':'

// '@' starts a symbol in toolkit labels; doubled it shows as itself.
std::string label_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '@')
            out += '@';
        out += c;
    }
    return out;
}

}  // namespace

Fl_Box *TrustDialog::text_box(int x, int y, int w, int h, const std::string &text, int theme_entry) {
    Fl_Box *box = new Fl_Box(x, y, w, h);
    box->copy_label(label_text(text).c_str());
    box->labelfont(FONT_SLOT_UI_REGULAR);
    box->labelsize(FONT_SIZE_UI);
    box->labelcolor(theme_fl_colour(theme_entry));
    box->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    return box;
}

TrustDialog::TrustDialog(const char *host, int port, const char *fingerprint, const char *reason)
    : Fl_Double_Window(kWidth, kHeight, "Certificate") {
    std::string why = reason ? reason : "";
    std::string print = fingerprint ? fingerprint : "";
    changed_ = why.find("CHANGED") != std::string::npos;
    color(theme_fl_colour(THEME_WINDOW_BG));

    headline_text_ = changed_ ? "This server's certificate has changed"
                              : "This server's identity can't be verified";
    message_text_ = std::string(host ? host : "") + " " + std::to_string(port) +
                    (changed_ ? " now presents a different certificate than the one you trusted. "
                                "Someone may be intercepting the connection."
                              : " uses a certificate that isn't signed by an authority this computer "
                                "trusts. Many MUDs use their own certificates; check the fingerprint "
                                "with the MUD's admins if you can.");
    reason_text_ = "Reason: " + why;
    for (char &c : reason_text_)
        if (c == '\n')
            c = ' ';
    fingerprint_text_ = print.size() > kFingerprintLine
                            ? print.substr(0, kFingerprintLine) + "\n" + print.substr(kFingerprintLine)
                            : print;

    headline_ = text_box(kLeft, 18, kInner, 28, headline_text_, changed_ ? THEME_ALERT : THEME_TEXT);
    headline_->labelfont(FONT_SLOT_UI_BOLD);
    headline_->labelsize(FONT_SIZE_TITLE);
    headline_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    text_box(kLeft, 58, kInner, 70, message_text_, THEME_TEXT);
    // A long reason (a changed certificate's has three lines) is cut at its
    // box rather than drawn over the label below it; its tooltip has it all.
    Fl_Box *reason_box = text_box(kLeft, 132, kInner, 40, reason_text_, THEME_DIM_TEXT);
    reason_box->align(reason_box->align() | FL_ALIGN_CLIP);
    reason_box->copy_tooltip(reason_text_.c_str());
    text_box(kLeft, 178, kInner, 18, "SHA-256 fingerprint", THEME_DIM_TEXT);

    fingerprint_ = text_box(kLeft, 198, kInner, 50, fingerprint_text_, THEME_TEXT);
    fingerprint_->box(FL_DOWN_BOX);
    fingerprint_->color(theme_fl_colour(THEME_TEXT_BG));
    fingerprint_->labelfont(FONT_SLOT_OUTPUT);
    fingerprint_->labelsize(FONT_SIZE_SMALL);
    fingerprint_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

    struct {
        const char *label;
        int x, w, answer;
    } rows[] = {
        {"Don't connect", 24, 130, TRUST_REFUSE},
        {"Connect once", 216, 140, TRUST_ONCE},
        {"Always trust", 366, 150, TRUST_ALWAYS},
    };
    for (auto &row : rows) {
        Fl_Button *b = new Fl_Button(row.x, 278, row.w, 32, row.label);
        if (row.answer == TRUST_ALWAYS)
            style_primary_button(b);
        else
            style_button(b);
        b->callback(on_button, reinterpret_cast<void *>(static_cast<intptr_t>(row.answer)));
        buttons_[row.answer] = b;
    }
    end();
}

void TrustDialog::on_button(Fl_Widget *widget, void *data) {
    TrustDialog *dialog = static_cast<TrustDialog *>(widget->window());
    dialog->answer(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void TrustDialog::answer(int value) {
    result_ = value;
    hide();
}

Fl_Button *TrustDialog::button(int answer) const {
    return answer >= 0 && answer < 3 ? buttons_[answer] : nullptr;
}

// The loops below wait in short steps: a dialog answered inside a nested
// loop hides while the outer loop's wait is already under way, and a wait
// without limit would only notice at the next event.
static const double kWaitStep = 0.1;

int show_trust_dialog(const char *host, int port, const char *fingerprint, const char *reason) {
    // A second worker's question can arrive while the first dialog runs its
    // loop; it waits here until the first one is answered.
    while (TrustDialog::asking_ && TrustDialog::asking_->shown())
        Fl::wait(kWaitStep);
    TrustDialog dialog(host, port, fingerprint, reason);
    TrustDialog *outer = TrustDialog::asking_;
    TrustDialog::asking_ = &dialog;
    dialog.set_modal();
    dialog.show();
    while (dialog.shown())
        Fl::wait(kWaitStep);
    TrustDialog::asking_ = outer;
    return dialog.result();
}
