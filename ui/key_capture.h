// The small modal window that asks for one key press and answers with the
// key's terminal sequence and a readable name for it, so a binding can be
// made without knowing escape sequences; and the printable notation those
// sequences are written in.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <string>

// The terminal sequence of a key code and modifier state; the shell hands
// in its keyboard translator once, before the first capture.
typedef std::string (*KeyTranslator)(int key, int state);
void set_key_translator(KeyTranslator translator);

struct CapturedKey {
    std::string sequence;  // empty: nothing was captured
    std::string name;      // "C-S-F5", "KP8", "a", "key32" ...
};

class CaptureWindow : public Fl_Double_Window {
public:
    explicit CaptureWindow(const std::string &prompt);
    int handle(int event) override;

    bool captured() const { return captured_; }
    const CapturedKey &key() const { return key_; }

private:
    CapturedKey key_;
    bool captured_ = false;
};

// Shows the window modally until a key is pressed or it is closed.
CapturedKey capture_key(const std::string &prompt);

// The window showing right now, if any (tests press keys into it).
CaptureWindow *capture_window_shown();

// The name of a key code with a modifier state.
std::string key_name(int key, int state);

// A sequence as #bind takes it back: ESC "^[", DEL "^?", other control
// bytes "^" and the byte plus 64, and a backslash before the characters
// #bind would otherwise read as syntax (^ \ { } ( ) ; " =).
std::string printable_sequence(const std::string &sequence);
