#include "app/window/server_connect.h"
#include "app/port/load_question.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/window/connect_dialog.h"
#include "app/store/server_file_name.h"
#include "app/store/secret_store.h"
#include "core/core.h"
#include "ui/encoding.h"
#include "ui/input_line.h"
#include "ui/status_bar.h"

#include <algorithm>
#include <string>

namespace {

void focus_input()
{
    if (app.input)
        app.input->take_focus();
}

}  // namespace

void open_connect_dialog()
{
    SavedServer server;
    if (run_connect_dialog(app.servers, app.config_folder, app.last_profile, server))
        connect_saved_server(server);
    focus_input();
}

void reconnect()
{
    // Another window may have changed or deleted the server meanwhile.
    servers_load(app.servers);
    const SavedServer *server =
        app.last_profile.empty() ? nullptr : servers_find(app.servers, app.last_profile);
    // A server edited by hand into something unusable (port 99999) is shown
    // in the dialog, where connecting says what is wrong with it.
    bool usable = server && host_text_usable(server->host) && server->port >= 1 && server->port <= 65535;
    if (usable)
        connect_saved_server(SavedServer(*server));
    else
        open_connect_dialog();
}

void connect_saved_server(const SavedServer &server)
{
    // profiles.ini may have been edited by hand: its host goes into a
    // command below, so it must be nothing but a host.
    if (!host_text_usable(server.host)) {
        print_notice("The saved server \"" + server.name + "\" has no usable host name or address.");
        return;
    }
    app.encoding = parse_encoding(server.charset);
    app.decoder = Decoder();
    app.decoder.encoding = app.encoding;
    core_set_utf8(app.encoding == ENCODING_UTF8);
    core_set_speech_latin1(app.encoding == ENCODING_LATIN1);
    if (app.status)
        app.status->set_encoding_name(encoding_name(app.encoding));

    app.last_profile = server.name;
    app.settings.ini_set("app", "last_profile", server.name);

    std::string path = server_definitions_file(server, app.config_folder);
    const char *current = core_definitions_file();
    if (path != (current ? current : "")) {
        if (core_open_definitions(path.c_str()) == 1)
            load_question_opening(path);  // not a file Brackle wrote: the player's answer decides
        else
            app.settings.ini_set("app", "deffile", path);
    }

    const char *default_name = core_default_connection_name();
    if (default_name && std::string(default_name) == "main")
        core_run_command("#zap main");
    std::string command = std::string("#connect main ") + (server.tls ? "tls:" : "") + server.host +
                          " " + std::to_string(server.port);
    core_run_command(command.c_str());
    // The login goes straight to the connection, never through a command:
    // a ; or a brace in a password is just a character. Set even without
    // one, so a login line typed by hand is masked for this server too.
    // The core keeps its one copy to send and to mask; this one is wiped
    // at once.
    SecretText password;
    if (server.login != "none")
        password = secret_load(app.config_folder, server.name);
    core_set_login(server.login == "line" ? server.login_line.c_str() : "",
                   server.login == "none" ? "" : server.character.c_str(), password.c_str(),
                   server.login == "prompts");
    password.clear();
    save_settings();
    core_round();
    focus_input();
}
