#include "app/app.h"

#include "app/port/bridge_callbacks.h"
#include "app/port/event_loop.h"
#include "app/port/trust_prompt.h"
#include "app/store/folders.h"
#include "app/port/history.h"
#include "app/port/definitions_lock.h"
#include "app/port/load_question.h"
#include "app/window/main_window.h"
#include "app/window/reader.h"
#include "app/screenshot.h"
#include "app/window/server_connect.h"
#include "app/store/shared_settings.h"
#include "app/startup.h"
#include "core/core.h"
#include "net/net.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"
#include "ui/theme.h"
#include "ui/encoding.h"

#include <FL/Fl.H>

#include <cstdlib>

App app;

namespace {

const double kStartDialogDelay = 0.2;
const double kScreenshotDelay = 0.8;

void focus_input()
{
    if (app.input)
        app.input->take_focus();
}

// Fires 0.2 s after start-up unless a connection was asked for on the
// command line.
void on_start_dialog(void *)
{
    if (core_open_connections())
        return;
    if (load_question_open()) {  // the question about the window's file comes first
        Fl::repeat_timeout(kStartDialogDelay, on_start_dialog);
        return;
    }
    open_connect_dialog();
    focus_input();
}

void on_screenshot_start(void *) { run_screenshot_mode(); }

std::string settings_path() { return app.config_folder + "settings.ini"; }

}  // namespace

void save_settings()
{
    if (app.window) {
        app.settings.ini_set_int("window", "x", app.window->x());
        app.settings.ini_set_int("window", "y", app.window->y());
        app.settings.ini_set_int("window", "w", app.window->w());
        app.settings.ini_set_int("window", "h", app.window->h());
    }
    app.settings.ini_set("view", "theme", theme_setting_name(app.theme));
    app.settings.ini_set("view", "font", app.font_name);
    app.settings.ini_set_int("view", "size", app.font_size);
    app.settings.ini_set_int("view", "scrollback", app.scrollback);
    // [reader] appears once reader mode was used, so a first start keeps
    // the settings file it always had
    int interrupt, echo;
    core_reader_options(&interrupt, &echo);
    bool used = app.settings.ini_get("reader", "on", "-") != "-";
    if (used || core_reader_mode() != 0 || interrupt || echo) {
        app.settings.ini_set_int("reader", "on", core_reader_mode() != 0 ? 1 : 0);
        app.settings.ini_set_int("reader", "interrupt", interrupt);
        app.settings.ini_set_int("reader", "echo", echo);
    }
    // Only what this window changed: other windows' choices stay. A failed
    // write keeps the old file, silently.
    settings_write_changes(settings_path(), app.settings, app.settings_saved);
}

void quit_program()
{
    save_settings();
    core_run_command("#quit");
    // The core normally ends the process through its exit slot.
    save_settings();
    std::exit(0);
}

void print_notice(const std::string &text)
{
    if (!app.view)
        return;
    std::string line = "\033[2m" + text + "\033[0m\n";
    app.view->append_output(line.data(), line.size());
}

void start_app(int argc, char **argv)
{
    Fl::lock();  // lets worker threads post wake-ups

    app.config_folder = config_dir();
    seed_config_dir();
    app.settings.ini_read(settings_path());
    app.settings_saved = app.settings;

    app.theme = theme_from_setting(app.settings.ini_get("view", "theme", "default"));
    init_look(app.theme);  // before any widget exists
    app.servers.path = app.config_folder + "profiles.ini";
    servers_load(app.servers);
    app.last_profile = app.settings.ini_get("app", "last_profile", "");
    app.font_name = app.settings.ini_get("view", "font", "");
    app.font_size = clamp_font_size(app.settings.ini_get_int("view", "size", 14));
    app.scrollback = clamp_scrollback(app.settings.ini_get_int("view", "scrollback", 100000));

    net_init(app.config_folder.c_str(), bridge_trust_prompt, bridge_wake);

    int w = app.settings.ini_get_int("window", "w", 1000);
    int h = app.settings.ini_get_int("window", "h", 700);
    clamp_window_size(w, h);
    app.build(w, h);

    // An empty x= is a stored position that is not a number, not a missing one.
    if (app.settings.has_key("window", "x")) {
        int x = app.settings.ini_get_int("window", "x", 80);
        int y = app.settings.ini_get_int("window", "y", 80);
        if (new_window_requested(argc, argv)) {
            x += 40;
            y += 40;
        }
        WorkArea area;
        Fl::screen_work_area(area.x, area.y, area.w, area.h, x + 50, y + 50);
        clamp_window_position(x, y, area);
        app.window->position(x, y);
    }

    apply_font();
    // Applying the theme records its name, which puts [view] first in a new
    // settings.ini.
    apply_theme(app.theme);
    app.view->scrollback().set_line_limit(app.scrollback);
    if (const SavedServer *last = servers_find(app.servers, app.last_profile)) {
        app.encoding = parse_encoding(last->charset);
        app.decoder = Decoder();
        app.decoder.encoding = app.encoding;
    core_set_utf8(app.encoding == ENCODING_UTF8);
    }
    app.status->set_encoding_name(encoding_name(app.encoding));
    core_set_speech_latin1(app.encoding == ENCODING_LATIN1);

    std::string help = find_help_file();
    core_set_paths(app.config_folder.c_str(), help.empty() ? nullptr : help.c_str());
    // An empty name would leave the window without a file, and nothing
    // defined would ever be saved: it takes the default like a missing one.
    std::string definitions = app.settings.ini_get("app", "deffile", "");
    if (definitions.empty())
        definitions = app.config_folder + "default.wdl";
    app.core_arguments = {argc > 0 ? argv[0] : "brackle", definitions};

    app.window->show();
    core_set_autoconnect(0);
    std::vector<char *> core_argv;
    for (std::string &word : app.core_arguments)
        core_argv.push_back(&word[0]);
    core_argv.push_back(nullptr);
    core_init(&bridge_callbacks(), 2, core_argv.data());
    sync_definitions_lock();
    load_history();

    print_notice("Press Ctrl+K to connect to a MUD, or type #connect main <host> <port>. "
                 "Put tls: before the host to encrypt.");
    app.layout();
    core_set_reader_options(app.settings.ini_get_int("reader", "interrupt", 0) == 1,
                            app.settings.ini_get_int("reader", "echo", 0) == 1);
    reader_watch_dialogs();
    if (app.settings.ini_get_int("reader", "on", 0) == 1)
        core_run_command("#tts on");
    core_round();
    focus_input();

    std::vector<std::string> words = positional_arguments(argc, argv);
    if (words.size() >= 2) {
        const std::string &host = words[words.size() - 2];
        const std::string &port = words[words.size() - 1];
        core_run_command(("#connect main " + host + " " + port).c_str());
        core_round();
        return;
    }
    if (std::getenv("BRACKLE_SHOT"))
        Fl::add_timeout(kScreenshotDelay, on_screenshot_start);
    else
        Fl::add_timeout(kStartDialogDelay, on_start_dialog);
}

int run_app(int argc, char **argv)
{
    start_app(argc, argv);
    return Fl::run();
}
