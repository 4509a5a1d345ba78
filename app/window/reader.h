// The shell's side of reader mode: the review keys (a review position in
// the scrollback that starts at the newest line), speaking the input line
// and the status bar, and speaking dialogs as the focus moves through them.
// All of it is silent while reader mode is off.
#pragma once

#include <string>

class Fl_Widget;
class Fl_Window;

enum ReaderAction {
    READER_STOP,
    READER_PREVIOUS_LINE,
    READER_NEXT_LINE,
    READER_REPEAT_LINE,
    READER_NEWEST_LINE,
    READER_INPUT_LINE,
    READER_STATUS_BAR,
};

// Runs a review action (the View menu's Reader items).
void reader_run(ReaderAction action);
// Reader mode on or off, as #tts on / #tts off; the choice goes to settings.ini.
void reader_toggle();
// What the review position points at: an absolute scrollback line, or -1
// for "the newest line".
long long reader_review_line();
// The text a review action speaks (also what the tests compare).
std::string reader_review_text(ReaderAction action);

// Speaks dialogs: the field that gets focus (label and value) and, for the
// certificate dialog, its question and buttons when it opens.
void reader_watch_dialogs();
// How a focused widget is spoken: its label, then its value or state.
std::string reader_describe(Fl_Widget *widget);
// How a newly shown window is introduced ("" for none).
std::string reader_introduce(Fl_Window *window);
