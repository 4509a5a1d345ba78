// The application object: the one window of this process, its settings and
// the shell-side state of the session. One static instance lives for the
// whole process.
#pragma once

#include "app/store/profiles.h"
#include "app/store/settings.h"
#include "core/core.h"
#include "ui/encoding.h"

#include <map>
#include <string>
#include <vector>

class Fl_Double_Window;
class Fl_Group;
class Fl_Menu_Bar;
class InputLine;
class Manager;
class MudView;
class StatusBar;

struct SocketWatch {
    int socket;
    int mask;  // 1 readable, 2 writable
};

class App {
public:
    // Creates the window and its widgets; start-up shows it later.
    void build(int w, int h);
    // Places the widgets for the window's size and has the screen size
    // reported to the core.
    void layout();
    // Shows the definitions manager of a kind (1 aliases .. 8 substitutions).
    void open_manager(int kind);

    // Widgets belong to the window; these only point at them.
    Fl_Double_Window *window = nullptr;
    Fl_Menu_Bar *menu_bar = nullptr;
    MudView *view = nullptr;
    InputLine *input = nullptr;
    StatusBar *status = nullptr;
    // The find bar: a group whose children are its search field, then the
    // Previous, Next and Done buttons. None until the find bar is built.
    Fl_Group *find_bar = nullptr;
    int menu_height = 28;

    std::string config_folder;
    IniFile settings;
    // settings.ini as this window last read or wrote it: what differs from
    // it in `settings` is what this window changed.
    IniFile settings_saved;
    ServerStore servers;  // profiles.ini
    std::string last_profile;
    int encoding = ENCODING_UTF8;
    Decoder decoder;
    std::map<int, SocketWatch> socket_watches;  // by connection handle
    bool key_capture = false;
    std::string *output_capture = nullptr;
    int reported_columns = 0;
    int reported_lines = 0;
    bool save_on_close = false;
    bool read_only = false;
    std::string read_only_path;
    bool disconnected = false;
    std::string last_host;
    int theme = 0;
    std::string font_name;
    int font_size = 14;
    int scrollback = 100000;
    std::vector<std::string> core_arguments;
    // The definitions manager windows by kind (1..8, slot 0 unused), created
    // on first use. A plain array: it outlives the exit path, so the windows
    // stay owned until the process ends.
    Manager *managers[DEF_KIND_LAST + 1] = {};
};

extern App app;

// Start-up up to the event loop: settings, window, network layer, core.
void start_app(int argc, char **argv);
// start_app, then the event loop; returns the loop's result.
int run_app(int argc, char **argv);

// The orderly quit: settings saved, then the core's #quit ends the process.
void quit_program();
// Window geometry and view settings into the settings, then settings.ini.
void save_settings();
// A faint one-line message of the shell itself, straight into the view.
void print_notice(const std::string &text);
