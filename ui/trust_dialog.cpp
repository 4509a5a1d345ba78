#include "ui/trust_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>

#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ui/theme.h"
#include "ui/widget_style.h"

TrustDialog *TrustDialog::asking_ = nullptr;

namespace {

const int kWidth = 540, kHeight = 330;
const int kLeft = 24, kInner = 492;
const size_t kFingerprintLine = 48;  // the first 16 bytes with their trailing ':'
// Left- or right-aligned labels are drawn this far inside their box.
const int kLabelInset = 3;

// The library gives one message per line. Joined into one paragraph, each
// message that ends without a full stop gets one, so two never run together.
std::string joined_reason(const std::string &reason) {
    std::string out;
    size_t start = 0;
    while (start <= reason.size()) {
        size_t end = reason.find('\n', start);
        if (end == std::string::npos)
            end = reason.size();
        std::string line = reason.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty()) {
            if (!out.empty())
                out += std::strchr(".!?:;", out.back()) ? " " : ". ";
            out += line;
        }
        start = end + 1;
    }
    return out;
}

size_t utf8_length(const std::string &text, size_t at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, text.size() - at);
}

// The text broken into lines no wider than `width` in the current font: at
// blanks where it can, inside a word too long for a line (a long host name)
// where it must. Line feeds already in the text are kept.
std::string wrap_to_width(const std::string &text, int width) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string paragraph = text.substr(start, end - start), line;
        size_t at = 0;
        while (at < paragraph.size()) {
            size_t blank = paragraph.find(' ', at);
            std::string word = paragraph.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
            at = blank == std::string::npos ? paragraph.size() : blank + 1;
            std::string joined = line.empty() ? word : line + " " + word;
            if (fl_width(joined.c_str()) <= width) {
                line = joined;
                continue;
            }
            if (!line.empty())
                lines.push_back(line);
            line.clear();
            // whole characters, at least one a line
            while (fl_width(word.c_str()) > width) {
                size_t cut = utf8_length(word, 0);
                while (cut < word.size()) {
                    size_t next = cut + utf8_length(word, cut);
                    if (fl_width(word.c_str(), static_cast<int>(next)) > width)
                        break;
                    cut = next;
                }
                lines.push_back(word.substr(0, cut));
                word.erase(0, cut);
            }
            line = word;
        }
        lines.push_back(line);
        start = end + 1;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); i++)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace

Fl_Box *TrustDialog::text_box(int y, int min_h, const std::string &text, int theme_entry, Fl_Font font,
                              int size, Fl_Boxtype frame) {
    Fl_Box *box = new Fl_Box(kLeft, y, kInner, min_h);
    box->box(frame);
    style_label(box, font, size, theme_entry, FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
    // Wrapped here rather than by the toolkit, so that the box can be made
    // tall enough for every line and a word too long for a line is broken.
    fl_font(font, size);
    int width = kInner - Fl::box_dw(frame) - 2 * kLabelInset;
    std::string wrapped = wrap_to_width(text, width);
    int lines = 1 + static_cast<int>(std::count(wrapped.begin(), wrapped.end(), '\n'));
    box->size(kInner, std::max(min_h, lines * fl_height() + Fl::box_dh(frame)));
    box->copy_label(label_text(wrapped).c_str());
    return box;
}

TrustDialog::TrustDialog(const char *host, int port, const char *fingerprint, const char *reason)
    : Fl_Double_Window(kWidth, kHeight, "Certificate") {
    fl_open_display();  // text is measured while the dialog is laid out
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
    reason_text_ = "Reason: " + joined_reason(why);
    fingerprint_text_ = print.size() > kFingerprintLine
                            ? print.substr(0, kFingerprintLine) + "\n" + print.substr(kFingerprintLine)
                            : print;

    // Top to bottom; a text longer than its usual box makes the box, and the
    // window, taller instead of running into what follows.
    headline_ = text_box(18, 28, headline_text_, changed_ ? THEME_ALERT : THEME_TEXT, FONT_SLOT_UI_BOLD,
                         FONT_SIZE_TITLE, FL_NO_BOX);
    int y = std::max(58, headline_->y() + headline_->h() + 12);
    Fl_Box *message = text_box(y, 70, message_text_, THEME_TEXT, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, FL_NO_BOX);
    reason_ = text_box(message->y() + message->h() + 4, 40, reason_text_, THEME_DIM_TEXT, FONT_SLOT_UI_REGULAR,
                       FONT_SIZE_UI, FL_NO_BOX);
    label_ = text_box(reason_->y() + reason_->h() + 6, 18, "SHA-256 fingerprint", THEME_DIM_TEXT,
                      FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, FL_NO_BOX);
    fingerprint_ = text_box(label_->y() + label_->h() + 2, 50, fingerprint_text_, THEME_TEXT, FONT_SLOT_OUTPUT,
                            FONT_SIZE_SMALL, FL_DOWN_BOX);
    fingerprint_->color(theme_fl_colour(THEME_TEXT_BG));
    fingerprint_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);

    // The highlighted button is the one to take when unsure: on a changed
    // certificate, where someone may be intercepting, that is refusing.
    default_answer_ = changed_ ? TRUST_REFUSE : TRUST_ALWAYS;
    int buttons_y = fingerprint_->y() + fingerprint_->h() + 30;
    struct {
        const char *label;
        int x, w, answer;
    } rows[] = {
        {"Don't connect", 24, 130, TRUST_REFUSE},
        {"Connect once", 216, 140, TRUST_ONCE},
        {"Always trust", 366, 150, TRUST_ALWAYS},
    };
    for (auto &row : rows) {
        Fl_Button *b = new Fl_Button(row.x, buttons_y, row.w, 32, row.label);
        if (row.answer == default_answer_)
            style_primary_button(b);
        else
            style_button(b);
        b->callback(on_button, reinterpret_cast<void *>(static_cast<intptr_t>(row.answer)));
        buttons_[row.answer] = b;
    }
    end();
    size(kWidth, buttons_y + 32 + 20);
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
    // The keyboard goes back where it was (the input line, mostly) once the
    // question is answered; otherwise typed text would reach no widget.
    Fl_Widget_Tracker focus_before(Fl::focus());
    TrustDialog dialog(host, port, fingerprint, reason);
    TrustDialog *outer = TrustDialog::asking_;
    TrustDialog::asking_ = &dialog;
    dialog.set_modal();
    dialog.show();
    while (dialog.shown())
        Fl::wait(kWaitStep);
    TrustDialog::asking_ = outer;
    Fl_Widget *before = focus_before.widget();
    if (before && before->window() && before->window()->shown())
        before->take_focus();
    return dialog.result();
}
