// The question before loading a definitions file Brackle did not write:
// such a file is a script, so the player sees what it defines and which of
// its lines act as it loads, then loads all of it, only its definitions,
// or nothing. Keyboard: Tab moves between the text and the buttons, Enter
// takes the focused button (the highlighted one, "Definitions only", when
// the text has the focus), Escape cancels, Alt+A, Alt+D and Alt+C choose.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Text_Buffer;
class Fl_Text_Display;

enum LoadAnswer { LOAD_ANSWER_CANCEL = 0, LOAD_ANSWER_ALL = 1, LOAD_ANSWER_DEFINITIONS = 2 };

class LoadDialog : public Fl_Double_Window {
public:
    // `file` and `summary` in UTF-8.
    LoadDialog(const std::string &file, const std::string &summary);
    ~LoadDialog() override;

    int handle(int event) override;
    void answer(int value);
    int result() const { return result_; }

    const std::string &headline_text() const { return headline_text_; }
    const std::string &summary_text() const { return summary_text_; }
    Fl_Text_Display *summary() const { return summary_; }
    Fl_Button *button(int answer) const;
    int default_answer() const { return LOAD_ANSWER_DEFINITIONS; }

    // The dialog show_load_dialog is waiting on, or null.
    static LoadDialog *asking() { return asking_; }

private:
    friend int show_load_dialog(const std::string &, const std::string &);
    static void on_button(Fl_Widget *widget, void *data);
    static void on_close(Fl_Widget *widget, void *);

    int result_ = LOAD_ANSWER_CANCEL;
    std::string headline_text_, summary_text_;
    Fl_Text_Buffer *buffer_ = nullptr;
    Fl_Text_Display *summary_ = nullptr;
    Fl_Button *buttons_[3] = {nullptr, nullptr, nullptr};
    static LoadDialog *asking_;
};

// Asks modally, running the event loop until answered: LOAD_ANSWER_CANCEL
// (also when the window is closed), _ALL or _DEFINITIONS. GUI thread only.
int show_load_dialog(const std::string &file, const std::string &summary);
