#include "app/window/managers.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "core/core.h"
#include "ui/encoding.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>

#include <vector>

namespace {

const char kCaptureRefusal[] = "Finish the key capture first (press the key to bind).";

struct Collect {
    std::vector<DefRow> *rows;
    int encoding;
};

void collect_row(const char *name, const char *command, unsigned enabled, void *user)
{
    Collect *c = static_cast<Collect *>(user);
    c->rows->push_back(DefRow{to_display(name, c->encoding), to_display(command, c->encoding), enabled != 0});
}

// Keys a manager window does not use reach the main menu, so Ctrl+F there
// searches the manager and the other shortcuts work from it too.
int menu_shortcut_from_manager(int event)
{
    if (event != FL_SHORTCUT || !app.menu_bar || !app.menu_bar->menu())
        return 0;
    Manager *front = dynamic_cast<Manager *>(Fl::first_window());
    if (!front || !front->shown())
        return 0;
    const Fl_Menu_Item *item = app.menu_bar->menu()->test_shortcut();
    if (!item)
        return 0;
    app.menu_bar->picked(item);
    return 1;
}

}  // namespace

std::vector<DefRow> export_rows(int kind)
{
    std::vector<DefRow> rows;
    Collect c{&rows, app.encoding};
    export_definitions(kind, collect_row, &c);
    return rows;
}

std::string strip_terminal_control(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r')
            continue;
        if (c != '\033') {
            out += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E))
                i++;
        } else {
            i++;  // ESC and the one byte after it
        }
    }
    return out;
}

std::string apply_commands(const std::string &commands)
{
    if (app.key_capture)
        return std::string(kCaptureRefusal) + "\n";
    std::string captured;
    std::string *outer = app.output_capture;
    app.output_capture = &captured;
    core_run_command(from_display(commands, app.encoding).c_str());
    core_round();  // lines sent go out here, and their messages with them
    app.output_capture = outer;
    return strip_terminal_control(captured);
}

std::string save_definitions()
{
    if (app.key_capture)
        return kCaptureRefusal;
    std::string captured;
    std::string *outer = app.output_capture;
    app.output_capture = &captured;
    int saved = core_save();
    core_round();  // hands its messages over
    app.output_capture = outer;
    if (saved == 1)
        return std::string();
    // The save's own message comes first; timers and the prompt come after.
    std::string text = strip_terminal_control(captured);
    size_t start = text.find_first_not_of('\n');
    if (start == std::string::npos)
        return "the definitions file could not be written.";
    return text.substr(start, text.find('\n', start) - start);
}

Manager *manager_of(int kind)
{
    return kind >= DEF_KIND_FIRST && kind <= DEF_KIND_LAST ? app.managers[kind] : nullptr;
}

void App::open_manager(int kind)
{
    if (kind < DEF_KIND_FIRST || kind > DEF_KIND_LAST)
        return;
    static bool shortcuts_handled = false;
    if (!shortcuts_handled) {
        Fl::add_handler(menu_shortcut_from_manager);
        shortcuts_handled = true;
    }
    Manager *&manager = managers[kind];
    if (!manager)
        manager = new Manager(kind, [kind] { return export_rows(kind); }, apply_commands, save_definitions);
    manager->show_manager();
}

void rebuild_managers()
{
    std::vector<int> shown;
    for (int kind = DEF_KIND_FIRST; kind <= DEF_KIND_LAST; kind++) {
        Manager *&manager = app.managers[kind];
        if (!manager)
            continue;
        if (manager->shown())
            shown.push_back(kind);
        // Deleting from inside one of its own callbacks is left to the toolkit.
        Fl::delete_widget(manager);
        manager = nullptr;
    }
    for (int kind : shown)  // in increasing kind order
        app.open_manager(kind);
}

void refresh_shown_managers()
{
    for (Manager *manager : app.managers)
        if (manager && manager->shown())
            manager->refresh_rows();
}

namespace {

const double kChangeLookDelay = 0.25;

void look_for_changes(void *)
{
    if (app.key_capture)
        return;  // the core is inside a command; the next round looks again
    for (Manager *manager : app.managers)
        if (manager && manager->shown())
            manager->refresh_if_changed();
}

}  // namespace

void watch_shown_managers()
{
    if (Fl::has_timeout(look_for_changes))
        return;
    for (Manager *manager : app.managers)
        if (manager && manager->shown()) {
            Fl::add_timeout(kChangeLookDelay, look_for_changes);
            return;
        }
}
