#include "app/port/bridge.h"
#include "app/port/load_question.h"

#include "app/app.h"
#include "app/port/history.h"
#include "app/port/definitions_lock.h"
#include "net/net.h"
#include "ui/encoding.h"
#include "app/window/main_window.h"
#include "app/window/managers.h"
#include "ui/mud_view.h"
#include "ui/input_line.h"
#include "ui/status_bar.h"
#include "ui/trust_dialog.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

const double kFlushDelay = 0.15;  // a lone lead byte shows after this long

TrustDialogFn trust_dialog = show_trust_dialog;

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
    size_t prefix = std::min(static_cast<size_t>(std::max(cursor, 0)), raw.size());
    std::string shown = to_display(raw, app.encoding);
    int position = static_cast<int>(to_display(raw.substr(0, prefix), app.encoding).size());
    app.input->value(shown.c_str(), static_cast<int>(shown.size()));
    app.input->position(position);
}

void on_exit(int status)
{
    save_settings();
    std::exit(status);
}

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

// ---- socket watches (slot 5) -----------------------------------------------

void on_readable(int, void *data)
{
    core_read_connection(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    core_round();
}

void on_writable(int, void *data)
{
    core_connection_ready(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    core_round();
}

void register_watch(int handle, const SocketWatch &watch)
{
    void *data = reinterpret_cast<void *>(static_cast<intptr_t>(handle));
    if (watch.mask & 1)
        Fl::add_fd(watch.socket, FL_READ, on_readable, data);
    if (watch.mask & 2)
        Fl::add_fd(watch.socket, FL_WRITE, on_writable, data);
}

void unregister_watch(const SocketWatch &watch)
{
    if (watch.mask & 1)
        Fl::remove_fd(watch.socket, FL_READ);
    if (watch.mask & 2)
        Fl::remove_fd(watch.socket, FL_WRITE);
}

void on_watch_socket(int handle, int sock, int mask, int)
{
    auto found = app.socket_watches.find(handle);
    if (found != app.socket_watches.end()) {
        if (!app.key_capture)
            unregister_watch(found->second);
        app.socket_watches.erase(found);
    }
    if (mask == 0 || sock < 0)
        return;
    SocketWatch watch{sock, mask};
    app.socket_watches[handle] = watch;
    if (!app.key_capture)
        register_watch(handle, watch);
}

// ---- connection events (slot 6) --------------------------------------------

// Where each open connection goes, by id, from its events: the title names
// the default connection's saved server, or its host when it is none.
struct ConnectionPlace {
    std::string host;
    int port;
    bool tls;
};
std::map<std::string, ConnectionPlace> connection_places;

void show_title_of(const char *default_id)
{
    if (!app.window)
        return;
    auto found = default_id ? connection_places.find(default_id) : connection_places.end();
    std::string title = "Brackle";
    if (found != connection_places.end()) {
        const ConnectionPlace &place = found->second;
        const SavedServer *saved =
            app.last_profile.empty() ? nullptr : servers_find(app.servers, app.last_profile);
        bool is_saved = saved && saved->host == place.host && saved->port == place.port && saved->tls == place.tls;
        title = (is_saved ? app.last_profile : place.host) + " \xE2\x80\x94 Brackle";
    }
    const char *shown = app.window->label();
    if (title != (shown ? shown : ""))
        app.window->copy_label(title.c_str());
}

void on_connection_event(int handle, const char *id, const char *host, int port, int tls,
                         int event)
{
    if (event == CONN_EVENT_CLOSED)
        app.save_on_close = true;
    if (event == CONN_EVENT_CLOSED || event == CONN_EVENT_FAILED) {
        app.disconnected = true;
        app.last_host = host ? host : "";
        connection_places.erase(id ? id : "");
        return;
    }
    if (event != CONN_EVENT_OPENED && event != CONN_EVENT_CONNECTED)
        return;
    if (app.status) {
        int state = event == CONN_EVENT_CONNECTED ? StatusBar::CONNECTED : StatusBar::CONNECTING;
        std::string description;
        if (tls) {
            const char *info = net_tls_info(handle);
            description = info ? info : "";
        }
        app.status->set_connection(state, id ? id : "", host ? host : "", port, tls != 0,
                                   description);
    }
    if (app.input)
        app.input->set_placeholder("");
    connection_places[id ? id : ""] = ConnectionPlace{host ? host : "", port, tls != 0};
    // A connection being opened becomes the default right after this event.
    const char *default_id = core_default_connection_name();
    if (event == CONN_EVENT_OPENED || !default_id)
        default_id = id;
    show_title_of(default_id);
}

// ---- key capture (slot 4) --------------------------------------------------

void end_key_capture()
{
    if (!app.key_capture)
        return;
    if (app.input)
        app.input->set_raw_key_mode(false);
    if (app.status)
        app.status->set_message("");
    app.key_capture = false;
    for (const auto &entry : app.socket_watches)
        register_watch(entry.first, entry.second);
}

void begin_key_capture()
{
    app.key_capture = true;
    for (const auto &entry : app.socket_watches)
        unregister_watch(entry.second);
    app.input->set_raw_key_mode(true);
    app.status->set_message("Press the key to bind");
    app.input->take_focus();
}

// The core is inside this call: events are processed here, but nothing that
// would run the core again (its timer, wake-ups and socket reads wait).
int on_key_capture(int timeout_ms)
{
    if (timeout_ms < 0 || !app.input || !app.status || !app.window) {
        end_key_capture();
        return -1;
    }
    if (!app.key_capture)
        begin_key_capture();
    InputLine *input = app.input;
    double remaining = timeout_ms / 1000.0;
    while (input->raw_keys.empty()) {
        if (!app.window->shown() || (timeout_ms > 0 && remaining <= 0)) {
            end_key_capture();
            return -1;
        }
        if (timeout_ms > 0) {
            auto start = std::chrono::steady_clock::now();
            Fl::wait(remaining);
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            remaining -= spent.count();
        } else {
            // Without limit, but in slices: a key queued by a timer or wake-up
            // handler (not by an X event) would otherwise not end the wait.
            Fl::wait(0.25);
        }
    }
    int byte = input->raw_keys.front();
    input->raw_keys.pop_front();
    return byte;
}

// ---- the core timer and wake-ups -------------------------------------------

void on_core_timer(void *)
{
    if (!app.key_capture)
        core_round();
}

void on_wake(void *)
{
    if (!app.key_capture)
        core_round();
}

// ---- trust prompt (slot 7) -------------------------------------------------

struct TrustRequest {
    std::string host;
    int port = 0;
    std::string fingerprint;
    std::string reason;
    int result = 0;
    bool done = false;
    std::mutex mutex;
    std::condition_variable answered;
};

void ask_on_gui_thread(void *data)
{
    TrustRequest *request = static_cast<TrustRequest *>(data);
    int answer = trust_dialog(request->host.c_str(), request->port, request->fingerprint.c_str(),
                              request->reason.c_str());
    // Whatever had the keyboard before, the player's next keys (a name, a
    // password) belong in the input line, not nowhere.
    Fl_Widget *focus = Fl::focus();
    if (app.input && app.window && app.window->shown() && (!focus || focus->window() != app.window))
        app.input->take_focus();
    // The request lives on the asking thread's stack: notify before letting
    // go of the mutex, since the asker may return the moment it is released.
    std::lock_guard<std::mutex> lock(request->mutex);
    request->result = answer;
    request->done = true;
    request->answered.notify_all();
}

void on_screen_size_timer(void *) { report_screen_size(); }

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

void set_trust_dialog(TrustDialogFn dialog)
{
    trust_dialog = dialog ? dialog : show_trust_dialog;
}

void core_round()
{
    // The lock follows the core's definitions file (#file, #load, Open
    // definitions…); read-only mode then also blocks the save below.
    sync_definitions_lock();
    if (app.save_on_close) {
        app.save_on_close = false;
        const char *file = core_definitions_file();
        if (file && *file && !app.read_only)
            core_save();
    }

    int ms = core_tick();

    if (app.disconnected) {
        app.disconnected = false;
        if (!core_open_connections()) {
            if (app.status)
                app.status->set_connection(StatusBar::DISCONNECTED,
                                           app.last_host.empty() ? "" : "main", app.last_host, 0,
                                           false, "");
            if (app.input)
                app.input->set_placeholder("Ctrl+K to connect");
            if (app.window)
                app.window->label("Brackle");
        }
    }
    // The default changes when it closes or the player picks another.
    if (!connection_places.empty() && core_default_connection_name())
        show_title_of(core_default_connection_name());

    Fl::remove_timeout(on_core_timer);
    if (ms >= 0)
        Fl::add_timeout(ms / 1000.0, on_core_timer);

    if (app.view && app.view->scrollback().take_bells() > 0)
        fl_beep();
    sync_reader_menu();
    watch_shown_managers();
}

void submit_line(const std::string &text)
{
    append_history(text);
    std::string converted = from_display(text, app.encoding);
    if (app.input)
        app.input->value("");
    if (app.view)
        app.view->follow();
    core_enter_line(converted.c_str());
    core_round();
    refresh_shown_managers();  // a typed #alias shows in an open manager at once
}

void arm_report_screen_size()
{
    Fl::remove_timeout(on_screen_size_timer);
    Fl::add_timeout(0.0, on_screen_size_timer);
}

void report_screen_size()
{
    if (!app.view)
        return;
    int columns = app.view->columns();
    int lines = app.view->visible_rows();
    if (columns <= 0 || lines <= 0)
        return;
    if (columns == app.reported_columns && lines == app.reported_lines)
        return;
    app.reported_columns = columns;
    app.reported_lines = lines;
    core_set_screen_size(columns, lines);
    // The core owes servers the new size: its round arms the timer for it.
    // (Inside #bind the core waits for a key; the round after it does this.)
    if (!app.key_capture)
        core_round();
}

void bridge_wake() { Fl::awake(on_wake, nullptr); }

int bridge_trust_prompt(const char *host, int port, const char *fingerprint, const char *reason)
{
    TrustRequest request;
    request.host = host ? host : "";
    request.port = port;
    request.fingerprint = fingerprint ? fingerprint : "";
    request.reason = reason ? reason : "";
    if (Fl::awake(ask_on_gui_thread, &request) != 0)
        return 0;  // the wake-up queue is full: refuse rather than wait for nothing
    std::unique_lock<std::mutex> lock(request.mutex);
    request.answered.wait(lock, [&request] { return request.done; });
    return request.result;
}
