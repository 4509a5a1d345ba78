/*
 * Follows the core's connection events to keep the status bar, the input placeholder and the
 * window title in step with open connections. Opened and connected events record each connection's
 * host, port and TLS flag by id, and the title is then chosen from that record. Closed and failed
 * events only drop the record and set the app's disconnected flags, leaving the disconnected
 * display to a later core round; show_default_connection_title renews the title once the default
 * connection may have changed.
 */
#include "app/port/connection_events.h"

#include "app/app.h"
#include "net/net.h"
#include "ui/input_line.h"
#include "ui/status_bar.h"

#include <FL/Fl_Double_Window.H>

#include <map>
#include <string>

namespace {

// Where each open connection goes, by id, from its events: the title names
// the default connection's saved server, or its host when it is none.
struct ConnectionPlace {
    std::string host;
    int port;
    bool tls;
};
// Keyed by connection id; a null id is stored and erased as the empty string.
std::map<std::string, ConnectionPlace> connection_places;

void show_title_of(const char *default_id)
{
    if (!app.window)
        return;
    // A null or unknown id leaves the plain "Brackle" title.
    auto found = default_id ? connection_places.find(default_id) : connection_places.end();
    std::string title = "Brackle";
    if (found != connection_places.end()) {
        const ConnectionPlace &place = found->second;
        const SavedServer *saved =
            app.last_profile.empty() ? nullptr : servers_find(app.servers, app.last_profile);
        // The profile name is used only when host, port and TLS all match: a last profile on port
        // 4000 with a connection on port 4001 shows the host instead.
        bool is_saved = saved && saved->host == place.host && saved->port == place.port && saved->tls == place.tls;
        title = (is_saved ? app.last_profile : place.host) + " \xE2\x80\x94 Brackle";
    }
    // The label is copied only when the text differs.
    const char *shown = app.window->label();
    if (title != (shown ? shown : ""))
        app.window->copy_label(title.c_str());
}

}  // namespace

void on_connection_event(int handle, const char *id, const char *host, int port, int tls,
                         int event)
{
    // Only a close asks for the definitions to be saved; a failed attempt does not.
    if (event == CONN_EVENT_CLOSED)
        app.save_on_close = true;
    if (event == CONN_EVENT_CLOSED || event == CONN_EVENT_FAILED) {
        app.disconnected = true;
        app.last_host = host ? host : "";
        connection_places.erase(id ? id : "");
        return;
    }
    // Other event kinds change nothing here.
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
    // Recorded before the title is chosen, so show_title_of finds this connection.
    connection_places[id ? id : ""] = ConnectionPlace{host ? host : "", port, tls != 0};
    // A connection being opened becomes the default right after this event.
    const char *default_id = core_default_connection_name();
    if (event == CONN_EVENT_OPENED || !default_id)
        default_id = id;
    show_title_of(default_id);
}


// Leaves the title untouched when nothing is tracked or the core has no default connection.
void show_default_connection_title()
{
    // The default changes when it closes or the player picks another.
    if (!connection_places.empty() && core_default_connection_name())
        show_title_of(core_default_connection_name());
}
