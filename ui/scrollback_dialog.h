// The scrollback dialog: how many lines of output to keep.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Int_Input;

enum { SCROLLBACK_LINES_MIN = 1000, SCROLLBACK_LINES_MAX = 2000000 };

class ScrollbackDialog : public Fl_Double_Window {
public:
    explicit ScrollbackDialog(long lines);

    bool confirmed() const { return confirmed_; }
    long lines() const { return lines_; }
    // Reads the field; a count in range is kept and closes the dialog,
    // anything else shows the error and keeps it open.
    void save();

    Fl_Int_Input *field() const { return field_; }
    Fl_Button *button(const char *label) const;
    std::string error_text() const;

private:
    static void on_widget(Fl_Widget *widget, void *data);

    Fl_Int_Input *field_ = nullptr;
    Fl_Box *error_ = nullptr;
    long lines_;
    bool confirmed_ = false;
};

// Shows the dialog modally; on Save writes the count back and answers true.
bool scrollback_dialog(long &lines);
