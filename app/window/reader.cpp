/*
 * Serves a screen reader. It keeps a review position over the output lines, speaks the input line
 * and the status bar on request, describes the focused widget, and introduces each new front
 * window. Every spoken text goes through core_speak followed by core_round, and nothing is spoken
 * unless the core reports reader mode 1. reader_watch_dialogs installs dispatch, which after each
 * user event compares the front window and focus with the last ones announced.
 */
#include "app/window/reader.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/window/main_window.h"
#include "core/core.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/scrollback.h"
#include "ui/status_bar.h"
#include "ui/load_dialog.h"
#include "ui/trust_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser_.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cstdint>

namespace {

// Counting from the first line ever stored (dropped_count plus the index) keeps the position on
// the same line while old lines are dropped.
long long review = -1;  // absolute line; -1 follows the newest

const Scrollback *scrollback() { return app.view ? &app.view->scrollback() : nullptr; }

std::string line_text(const Scrollback &sb, long long absolute)
{
    long long relative = absolute - static_cast<long long>(sb.dropped_count());
    if (relative < 0 || relative > static_cast<long long>(sb.line_count()))
        return std::string();
    return sb.text(static_cast<uint64_t>(relative), static_cast<uint64_t>(relative) + 1);
}

bool blank(const std::string &text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}

// The last line with text: the one being built (a prompt) or the last
// finished one.
long long newest_line(const Scrollback &sb)
{
    // When the line being built is blank and a finished line exists, the line before it is the
    // newest. With no lines at all, the built line is used even if blank.
    long long building = static_cast<long long>(sb.end_line());
    if (!blank(line_text(sb, building)) || sb.line_count() == 0)
        return building;
    return building - 1;
}

std::string spoken_line(const Scrollback &sb, long long absolute)
{
    std::string text = line_text(sb, absolute);
    return blank(text) ? "blank" : text;
}

// A label as spoken: the toolkit's shortcut marks taken out.
std::string clean_label(const char *label)
{
    std::string out;
    // "&&" becomes a single '&' and any other '&' is dropped. Trailing colons and spaces go too,
    // so "&Host:" becomes "Host".
    for (const char *p = label ? label : ""; *p; p++) {
        if (*p == '&') {
            if (p[1] == '&')
                out += *++p;
            continue;
        }
        out += *p;
    }
    while (!out.empty() && (out.back() == ':' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string browser_line(Fl_Browser_ *widget)
{
    // A value of 0 means no selection.
    Fl_Browser *b = dynamic_cast<Fl_Browser *>(widget);
    if (!b || b->value() <= 0)
        return "nothing selected";
    const char *text = b->text(b->value());
    std::string s = text ? text : "";
    // the browser's format codes at the start of a line are not spoken
    while (s.size() >= 2 && s[0] == '@' && s[1] != '@')
        s.erase(0, s[1] == 'B' || s[1] == 'C' || s[1] == 'F' || s[1] == 'S' ? s.find_first_not_of("0123456789", 2) : 2);
    return s.empty() ? "blank" : s;
}

// These hold the window and widget last announced, so each event speaks only what changed.
Fl_Widget *last_focus;
Fl_Window *last_front;

void announce_changes()
{
    if (core_reader_mode() != 1)
        return;
    Fl_Window *front = Fl::first_window();
    if (front != last_front) {
        last_front = front;
        std::string intro = front ? reader_introduce(front) : std::string();
        Fl_Widget *focus = Fl::focus();
        // An intro is spoken for a new front window, together with its focused widget when that
        // widget is new. A window with no intro (the main window, or a window without a label)
        // falls through to the focus check.
        if (!intro.empty()) {
            if (focus && focus->window() == front && focus != last_focus)
                intro += ". " + reader_describe(focus);
            last_focus = focus;
            core_speak(intro.c_str());
            core_round();
            return;
        }
    }
    Fl_Widget *focus = Fl::focus();
    if (focus == last_focus)
        return;
    last_focus = focus;
    // the main window's input line and view are spoken by the review keys
    if (!focus || (app.window && focus->window() == app.window))
        return;
    std::string text = reader_describe(focus);
    if (!text.empty()) {
        core_speak(text.c_str());
        core_round();
    }
}

int dispatch(int event, Fl_Window *window)
{
    // The toolkit handles the event first, so the focus and the front window already reflect it
    // when announce_changes compares them.
    int used = Fl::handle_(event, window);
    if (event == FL_KEYBOARD || event == FL_PUSH || event == FL_RELEASE || event == FL_KEYUP ||
        event == FL_FOCUS || event == FL_SHOW)
        announce_changes();
    return used;
}

}  // namespace

long long reader_review_line() { return review; }

std::string reader_review_text(ReaderAction action)
{
    switch (action) {
    // The input line and the status bar are read without the scrollback and leave the review
    // position unchanged.
    case READER_INPUT_LINE: {
        if (!app.input)
            return std::string();
        std::string text = app.input->value();
        return blank(text) ? "input line empty" : "input: " + text;
    }
    case READER_STATUS_BAR: {
        if (!app.status)
            return std::string();
        // the bar shows "host  port" once connected; spoken, it says so
        std::string text = app.status->state_text();
        if (app.status->state() == StatusBar::CONNECTED)
            text = "Connected to " + text;
        else if (text.empty())
            text = "Not connected";
        std::string security = app.status->security_text();
        if (!security.empty())
            text += ", " + security;
        // every gauge is spoken, also those a narrow bar leaves out
        for (const std::string &gauge : app.status->gauges())
            text += ", " + gauge;
        text += ", " + app.status->encoding_name();
        if (app.status->read_only())
            text += ", read-only";
        if (!app.status->message().empty())
            text += ", " + app.status->message();
        return text;
    }
    default:
        break;
    }
    const Scrollback *sb = scrollback();
    if (!sb)
        return std::string();
    long long newest = newest_line(*sb);
    long long oldest = static_cast<long long>(sb->dropped_count());
    long long at = review < 0 ? newest : std::min(std::max(review, oldest), newest);
    switch (action) {
    case READER_PREVIOUS_LINE:
        // At the oldest line the position stays put and the line is spoken with "top".
        if (at <= oldest)
            return "top, " + spoken_line(*sb, at);
        review = at - 1;
        return spoken_line(*sb, review);
    case READER_NEXT_LINE:
        if (at >= newest) {
            // Moving past the newest line goes back to following new lines.
            review = -1;
            return "bottom, " + spoken_line(*sb, newest);
        }
        review = at + 1;
        return spoken_line(*sb, review);
    case READER_REPEAT_LINE:
        return spoken_line(*sb, at);
    case READER_NEWEST_LINE:
        review = -1;
        return spoken_line(*sb, newest);
    default:
        return std::string();
    }
}

void reader_run(ReaderAction action)
{
    // Outside reader mode every review key does nothing. Stop skips the round.
    if (core_reader_mode() != 1)
        return;
    if (action == READER_STOP) {
        core_speech_stop();
        return;
    }
    std::string text = reader_review_text(action);
    if (!text.empty())
        core_speak(text.c_str());
    core_round();
}

void reader_toggle()
{
    // Mode 0 turns speech on, and any other mode turns it off.
    core_run_command(core_reader_mode() == 0 ? "#tts on" : "#tts off");
    core_round();
}

// Makes dispatch the toolkit's event dispatch function in place of any set before.
void reader_watch_dialogs() { Fl::event_dispatch(dispatch); }

std::string reader_describe(Fl_Widget *widget)
{
    if (!widget)
        return std::string();
    std::string label = clean_label(widget->label());
    if (label.empty() && widget->tooltip())
        label = clean_label(widget->tooltip());
    std::string value;
    if (Fl_Input *input = dynamic_cast<Fl_Input *>(widget)) {
        // The text of a secret input is never spoken, only whether it holds any.
        if (input->input_type() == FL_SECRET_INPUT)
            value = input->size() > 0 ? "hidden text" : "empty";
        else
            value = input->size() > 0 ? input->value() : "empty";
        value = "edit, " + value;
    } else if (Fl_Choice *choice = dynamic_cast<Fl_Choice *>(widget)) {
        value = choice->text() ? clean_label(choice->text()) : "nothing chosen";
        value = "choice, " + value;
    } else if (dynamic_cast<Fl_Check_Button *>(widget) || dynamic_cast<Fl_Light_Button *>(widget) ||
               dynamic_cast<Fl_Round_Button *>(widget)) {
        value = static_cast<Fl_Button *>(widget)->value() ? "checked" : "not checked";
    } else if (dynamic_cast<Fl_Button *>(widget)) {
        value = "button";
    } else if (Fl_Browser_ *browser = dynamic_cast<Fl_Browser_ *>(widget)) {
        value = "list, " + browser_line(browser);
    } else if (Fl_Text_Display *text = dynamic_cast<Fl_Text_Display *>(widget)) {
        // The buffer hands back a malloc'd copy, which is released with free.
        char *all = text->buffer() ? text->buffer()->text() : nullptr;
        value = all && *all ? std::string("text, ") + all : "text, empty";
        free(all);
    }
    if (label.empty())
        return value;
    // The result reads as label, then kind, then value, as in "Host, edit, empty".
    return value.empty() ? label : label + ", " + value;
}

std::string reader_introduce(Fl_Window *window)
{
    // The main window has no intro; its lines are read by the review keys.
    if (!window || window == app.window)
        return std::string();
    if (TrustDialog *trust = dynamic_cast<TrustDialog *>(window)) {
        std::string text = trust->headline_text();
        for (const std::string *part : {&trust->message_text(), &trust->reason_text()})
            if (!part->empty())
                text += ". " + *part;
        text += ". Buttons:";
        bool first = true;
        // Buttons are read in a fixed order, and any the dialog lacks are skipped.
        for (int answer : {TRUST_REFUSE, TRUST_ONCE, TRUST_ALWAYS}) {
            if (Fl_Button *b = trust->button(answer)) {
                text += (first ? " " : ", ") + clean_label(b->label());
                first = false;
            }
        }
        return text;
    }
    if (LoadDialog *load = dynamic_cast<LoadDialog *>(window)) {
        // the whole question, then the buttons in their order on screen
        std::string text = load->headline_text() + " " + load->summary_text() + " Buttons:";
        bool first = true;
        for (int answer : {LOAD_ANSWER_CANCEL, LOAD_ANSWER_ALL, LOAD_ANSWER_DEFINITIONS}) {
            if (Fl_Button *b = load->button(answer)) {
                text += (first ? " " : ", ") + clean_label(b->label());
                first = false;
            }
        }
        return text;
    }
    // Any other window is introduced by its label with the shortcut marks removed.
    return clean_label(window->label());
}
