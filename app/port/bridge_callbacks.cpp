/*
 * Serves the core's callback slots for output, beeps, password echo, input text, exit, save
 * permission and gauges, and builds the table that hands these and the slots served elsewhere to
 * the core in its own order. Output passes through the app's decoder; incomplete byte sequences
 * wait in the decoder until more output arrives or a short timer flushes them.
 */
#include "app/port/bridge_callbacks.h"

#include "app/app.h"
#include "app/port/connection_events.h"
#include "app/port/definitions_lock.h"
#include "app/port/event_loop.h"
#include "app/port/key_capture.h"
#include "app/port/load_question.h"
#include "app/port/trust_prompt.h"
#include "ui/encoding.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <cstdlib>

namespace {

const double kFlushDelay = 0.15;  // a lone lead byte shows after this long

// ---- output (slot 0) -------------------------------------------------------

void flush_decoder(void *)
{
    std::string rest = flush(app.decoder);
    if (!rest.empty() && app.view)
        app.view->append_output(rest.data(), rest.size());
}

void on_output(const char *bytes, int length)
{
    std::string text = decode(app.decoder, bytes, length > 0 ? length : 0);
    if (app.output_capture)
        *app.output_capture += text;
    // Nothing is drawn here: however many blocks arrive before the event
    // loop comes round, the view is drawn once.
    if (app.view && !text.empty())
        app.view->append_output(text.data(), text.size());
    // Each block restarts the flush timer, so at most one flush is pending and it fires only after
    // output has paused for kFlushDelay.
    Fl::remove_timeout(flush_decoder);
    if (!app.decoder.pending.empty())
        Fl::add_timeout(kFlushDelay, flush_decoder);
}

// ---- small slots -----------------------------------------------------------

void on_beep() { fl_beep(); }

void on_set_no_echo(int on)
{
    if (app.input)
        app.input->set_password_mode(on != 0);
}

void on_set_input(const char *text, int cursor)
{
    if (!app.input)
        return;
    std::string raw = text ? text : "";
    // The cursor is clamped to the raw text: -3 becomes 0 and 99 on "abc" becomes 3.
    size_t prefix = std::min(static_cast<size_t>(std::max(cursor, 0)), raw.size());
    std::string shown = to_display(raw, app.encoding);
    // The cursor is measured on the converted prefix, because converted text need not have the raw
    // byte count.
    int position = static_cast<int>(to_display(raw.substr(0, prefix), app.encoding).size());
    app.input->value(shown.c_str(), static_cast<int>(shown.size()));
    app.input->position(position);
}

void on_exit(int status)
{
    // Settings are written first, because std::exit ends the process without returning to the
    // event loop.
    save_settings();
    std::exit(status);
}

// A null path is asked about as an empty one; the answer is given to the core as 1 or 0.
int on_may_save(const char *path) { return may_save_definitions(path ? path : "") ? 1 : 0; }

void on_set_gauges(const char *const *texts, int count)
{
    if (!app.status)
        return;
    std::vector<std::string> shown;
    for (int i = 0; i < count; i++)
        shown.push_back(to_display(texts[i] ? texts[i] : "", app.encoding));
    app.status->set_gauges(shown);
}

// Position is the slot number the core expects; reordering entries would send its calls to the
// wrong handlers.
const CoreCallbacks kCallbacks = {
    on_output,           // 0
    on_beep,             // 1
    on_set_no_echo,      // 2
    on_set_input,        // 3
    on_key_capture,      // 4
    on_watch_socket,     // 5
    on_connection_event, // 6
    bridge_trust_prompt, // 7
    bridge_wake,         // 8
    on_exit,             // 9
    on_may_save,         // 10
    on_set_gauges,       // 11
    on_ask_load,         // 12
};

}  // namespace

const CoreCallbacks &bridge_callbacks() { return kCallbacks; }
