/*
 * Carries the core's load question out of the core and into a dialog run later from the event
 * loop. on_ask_load stores the texts and posts a zero-delay timeout. show_question shows the
 * dialog, passes the answer to the core and, for a file opened from the menu, records it as the
 * window's deffile. It then runs a round.
 */
#include "app/port/load_question.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "core/core.h"
#include "ui/encoding.h"
#include "ui/input_line.h"
#include "ui/load_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

namespace {

// pending means a question waits to be shown, and showing means the dialog is up. A second ask
// while showing overwrites the texts and sets pending, and show_question posts itself again
// afterwards.
bool pending = false;
bool showing = false;
std::string question_file, question_summary;
std::string opening;

void show_question(void *)
{
    // Also stops a nested call, since the dialog runs the event loop and the zero-delay timeout
    // can fire inside it.
    if (showing || !pending)
        return;
    pending = false;
    showing = true;
    int answer = show_load_dialog(question_file, question_summary);
    showing = false;
    // Any answer other than the two named ones, closing the dialog included, cancels the load.
    core_answer_load(answer == LOAD_ANSWER_ALL           ? CORE_LOAD_ALL
                     : answer == LOAD_ANSWER_DEFINITIONS ? CORE_LOAD_DEFINITIONS
                                                         : CORE_LOAD_CANCEL);
    const char *now = core_definitions_file();
    // The setting is written only when the core's file now equals the one being opened, so a
    // cancelled load leaves settings.ini as it was.
    if (!opening.empty() && now && opening == now)
        app.settings.ini_set("app", "deffile", opening);
    // Cleared on every answer, so a later question from the core alone never writes the setting.
    opening.clear();
    core_round();
    follow_definitions_change();  // the shown managers list what was loaded
    if (app.input && app.window && app.window->shown())
        app.input->take_focus();
    if (pending)  // asked again while the dialog was up
        Fl::add_timeout(0.0, show_question);
}

}  // namespace

void on_ask_load(const char *file, const char *summary)
{
    // A null pointer from the core becomes an empty text.
    question_file = to_display(file ? file : "", app.encoding);
    question_summary = to_display(summary ? summary : "", app.encoding);
    pending = true;
    // Never inside the core: the dialog runs the event loop, which runs
    // the core's rounds.
    Fl::add_timeout(0.0, show_question);
}

bool load_question_open() { return pending || showing; }

void load_question_opening(const std::string &file) { opening = file; }
