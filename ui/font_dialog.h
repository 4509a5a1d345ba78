// The font dialog: picks the output font's family among the monospaced
// ones and its size, previewing both on a sample of MUD text.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <string>
#include <vector>

class Fl_Box;
class Fl_Button;
class Fl_Hold_Browser;
class Fl_Spinner;

class FontDialog : public Fl_Double_Window {
public:
    FontDialog(const std::string &family, int size);

    bool confirmed() const { return confirmed_; }
    std::string chosen_family() const;
    int chosen_size() const;
    // Shows the selected family in the preview slot at the spinner's size.
    void preview();

    Fl_Hold_Browser *families() const { return families_; }
    Fl_Spinner *size_spinner() const { return size_; }
    Fl_Box *sample() const { return sample_; }
    Fl_Button *cancel_button() const { return cancel_; }
    Fl_Button *use_button() const { return use_; }

private:
    static void on_widget(Fl_Widget *widget, void *data);

    Fl_Hold_Browser *families_ = nullptr;
    Fl_Spinner *size_ = nullptr;
    Fl_Box *sample_ = nullptr;
    Fl_Button *cancel_ = nullptr;
    Fl_Button *use_ = nullptr;
    bool confirmed_ = false;
};

// The toolkit's font slot the preview uses.
enum { FONT_SLOT_PREVIEW = 57 };

// The monospaced families that draw Latin letters, found once per run.
const std::vector<std::string> &monospaced_families();
// How many times the system's fonts were searched for them (tests).
int monospaced_family_searches();

// Shows the dialog modally; on "Use font" with a family selected, writes
// both back and answers true, else changes nothing.
bool font_dialog(std::string &family, int &size);
