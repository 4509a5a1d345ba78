// The certificate question: a TLS server's certificate did not verify and
// its fingerprint is not trusted yet, so the user decides whether to refuse,
// connect this once, or always trust it for this host and port. A worker
// thread asks; the shell's bridge carries the question to the GUI thread,
// which calls show_trust_dialog.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <string>

class Fl_Box;
class Fl_Button;

enum TrustAnswer { TRUST_REFUSE = 0, TRUST_ONCE = 1, TRUST_ALWAYS = 2 };

class TrustDialog : public Fl_Double_Window {
public:
    TrustDialog(const char *host, int port, const char *fingerprint, const char *reason);

    // What the buttons do: keep the answer and hide the dialog.
    void answer(int value);
    // The answer so far; TRUST_REFUSE until a button was pressed.
    int result() const { return result_; }

    // Whether the reason says the trusted certificate was replaced.
    bool certificate_changed() const { return changed_; }
    // The texts as shown, before the toolkit's label escaping.
    const std::string &headline_text() const { return headline_text_; }
    const std::string &message_text() const { return message_text_; }
    const std::string &reason_text() const { return reason_text_; }
    const std::string &fingerprint_text() const { return fingerprint_text_; }
    Fl_Box *headline() const { return headline_; }
    Fl_Box *fingerprint_box() const { return fingerprint_; }
    Fl_Box *reason_box() const { return reason_; }
    Fl_Box *fingerprint_label() const { return label_; }
    // The answer of the highlighted button.
    int default_answer() const { return default_answer_; }
    // The button that gives this answer.
    Fl_Button *button(int answer) const;

    // The dialog show_trust_dialog is waiting on, or null.
    static TrustDialog *asking() { return asking_; }

private:
    friend int show_trust_dialog(const char *, int, const char *, const char *);
    static void on_button(Fl_Widget *widget, void *data);

    // A text in a box of the dialog's inner width at y, at least min_h high
    // and taller when the wrapped text needs it.
    Fl_Box *text_box(int y, int min_h, const std::string &text, int theme_entry, Fl_Font font, int size,
                     Fl_Boxtype frame);

    int result_ = TRUST_REFUSE;
    bool changed_ = false;
    std::string headline_text_, message_text_, reason_text_, fingerprint_text_;
    Fl_Box *headline_ = nullptr;
    Fl_Box *fingerprint_ = nullptr;
    Fl_Box *reason_ = nullptr;
    Fl_Box *label_ = nullptr;
    int default_answer_ = TRUST_ALWAYS;
    Fl_Button *buttons_[3] = {nullptr, nullptr, nullptr};
    static TrustDialog *asking_;
};

// Asks modally, running the event loop until answered, and returns the
// answer: TRUST_REFUSE (also when the window is closed), TRUST_ONCE or
// TRUST_ALWAYS. GUI thread only. A question that comes while another is on
// screen waits until that one is answered.
int show_trust_dialog(const char *host, int port, const char *fingerprint, const char *reason);
