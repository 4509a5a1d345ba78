/*
 * Holds the main menu as one table of rows, each with a number, a label path, a shortcut, flags
 * and a handler. add_main_menu puts every row into the bar with on_menu as the one callback and
 * the row number as user data; run_menu_item finds that number in the table again and calls the
 * row's handler, or only beeps while the core is capturing a key. tell_core_menu_keys builds from
 * the same rows the key sequences and names the core needs. is_main_menu_shortcut tests the
 * current key event against the bar, and sync_reader_menu sets the Reader mode check mark from the
 * core's state.
 */
#include "app/window/menu.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/port/load_question.h"
#include "app/store/instance_lock.h"
#include "app/window/keyboard.h"
#include "app/window/main_window.h"
#include "app/window/managers.h"
#include "app/window/output_saving.h"
#include "app/window/reader.h"
#include "app/window/server_connect.h"
#include "core/core.h"
#include "ui/about_dialog.h"
#include "ui/font_dialog.h"
#include "ui/input_line.h"
#include "ui/manager.h"
#include "ui/mud_view.h"
#include "ui/scrollback_dialog.h"
#include "ui/theme.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define ELLIPSIS "\xE2\x80\xA6"

namespace {

// Runs a help command, then runs a core round so the command takes effect at once. It then calls
// the same follow that Scroll to bottom uses.
void run_help(const char *command)
{
    core_run_command(command);
    core_round();
    if (app.view)
        app.view->follow();
}

// The chooser starts in the config folder. The managers are refreshed after the core round, so
// they list whatever definitions the core then holds.
void open_definitions()
{
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title("Open a definitions file");
    chooser.directory(app.config_folder.c_str());
    if (chooser.show() != 0 || !chooser.filename() || !*chooser.filename())
        return;  // cancelled or failed: nothing changes
    std::string path = chooser.filename();
    // A result of 1 sends the path to the load question for the player to answer. Any other result
    // is recorded at once as the "deffile" setting of the "app" section.
    if (core_open_definitions(path.c_str()) == 1)
        load_question_opening(path);  // a file from elsewhere: the player's answer decides
    else
        app.settings.ini_set("app", "deffile", path);
    core_round();
    refresh_shown_managers();  // they list the new file's definitions
}

// The output view's selection wins. The input line copies to the clipboard only when the view has
// no selection.
void copy_from_window()
{
    if (copy_view_selection())
        return;
    if (app.input)
        app.input->copy(1);
}

void paste_into_input()
{
    if (!app.input)
        return;
    // The source 1 means the clipboard rather than the selection. The text goes into the input
    // line, which then takes focus so typing goes on there.
    Fl::paste(*app.input, 1, Fl::clipboard_plain_text);
    app.input->take_focus();
}

void set_font_size(int size)
{
    // The size is clamped to the output range. For example, Bigger text at the maximum asks for
    // max+1, which is stored as the maximum again, and apply_font still runs.
    app.font_size = std::max(int(FONT_SIZE_OUTPUT_MIN), std::min(size, int(FONT_SIZE_OUTPUT_MAX)));
    apply_font();
}

// The frontmost window, when it is one of ours other than the main window
// and not modal, is what Close window closes.
void close_window()
{
    Fl_Window *front = Fl::first_window();
    if (front && front != app.window && !front->modal()) {
        front->hide();
        return;
    }
    // The main window is in front, a modal window is in front, or there is no window, so Close
    // window takes the same path as Quit.
    quit_or_close_find_bar();
}

// Find… belongs to a definitions manager while one is the front window.
bool focus_front_manager()
{
    // The cast yields null when the front window is not a Manager. In that case Find falls back to
    // the main window's find bar.
    Manager *front = dynamic_cast<Manager *>(Fl::first_window());
    if (!front || !front->shown())
        return false;
    front->focus_search();
    return true;
}

void choose_font()
{
    // An empty font name offers the default output family in the dialog. The app's name and size
    // change only when the dialog is accepted, and the input line gets the keyboard back either
    // way.
    std::string family = app.font_name.empty() ? default_output_family() : app.font_name;
    int size = app.font_size;
    if (font_dialog(family, size)) {
        app.font_name = family;
        app.font_size = size;
        apply_font();
    }
    focus_input_line();
}

void choose_scrollback()
{
    long lines = app.scrollback;
    // The dialog works in long and the app keeps an int. The view's line limit is set, the view is
    // redrawn and the settings are saved, but only when the dialog is accepted.
    if (scrollback_dialog(lines)) {
        app.scrollback = static_cast<int>(lines);
        if (app.view) {
            app.view->scrollback().set_line_limit(static_cast<uint64_t>(lines));
            app.view->redraw();
        }
        save_settings();
    }
    focus_input_line();
}

// When the find bar is closed, the first Find next opens it instead of searching. Later presses
// search forwards in the view.
void find_next()
{
    if (!find_bar_shown())
        show_find_bar();
    else
        find_in_view(false);
}

void new_window()
{
    if (!spawn_new_window())
        fl_alert("Could not start a new Brackle window.");
}

void disconnect_default()
{
    // Nothing is sent when the core has no default connection name or the name is empty. Otherwise
    // "#zap" is sent with that name, followed by a core round.
    const char *name = core_default_connection_name();
    if (name && *name) {
        core_run_command((std::string("#zap ") + name).c_str());
        core_round();
    }
}

void save_definitions_now()
{
    // Saving from the menu runs "#save" as an ordinary command. The managers' Save button goes
    // through save_definitions instead.
    core_run_command("#save");
    core_round();
}

void find()
{
    if (!focus_front_manager())
        show_find_bar();
}

void clear_output()
{
    if (app.view)
        app.view->clear_output();
}

void scroll_to_bottom()
{
    if (app.view)
        app.view->follow();
}

// This is the single callback of every item. Its user data is the row number packed into a
// pointer, which run_menu_item unpacks.
void on_menu(Fl_Widget *, void *data)
{
    run_menu_item(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

}  // namespace

// The rows are listed in menu order, and their numbers do not follow that order. The lambdas
// capture nothing, so they convert to the plain function pointer that run needs. The plain numbers
// given to open_manager are definition kinds, and open_manager ignores kinds outside its range.
const MenuRow main_menu_rows[] = {
    {MENU_NEW_WINDOW, "&Connection/&New window", FL_CTRL + 'n', 0, new_window},
    {MENU_CLOSE_WINDOW, "&Connection/C&lose window", 0, FL_MENU_DIVIDER, close_window},
    {MENU_CONNECT, "&Connection/&Connect" ELLIPSIS, FL_CTRL + 'k', 0, open_connect_dialog},
    {MENU_RECONNECT, "&Connection/&Reconnect", FL_CTRL + 'r', 0, reconnect},
    {MENU_DISCONNECT, "&Connection/&Disconnect", FL_CTRL + FL_SHIFT + 'd', FL_MENU_DIVIDER, disconnect_default},
    {MENU_OPEN_DEFINITIONS, "&Connection/&Open definitions" ELLIPSIS, FL_CTRL + 'o', 0, open_definitions},
    {MENU_SAVE_DEFINITIONS, "&Connection/&Save definitions", FL_CTRL + 's', FL_MENU_DIVIDER, save_definitions_now},
    {MENU_QUIT, "&Connection/&Quit", FL_CTRL + 'q', 0, quit_or_close_find_bar},
    {MENU_COPY, "&Edit/&Copy", FL_CTRL + 'c', 0, copy_from_window},
    {MENU_PASTE, "&Edit/&Paste", FL_CTRL + 'v', FL_MENU_DIVIDER, paste_into_input},
    {MENU_FIND, "&Edit/&Find" ELLIPSIS, FL_CTRL + 'f', 0, find},
    {MENU_FIND_NEXT, "&Edit/Find &next", FL_CTRL + 'g', FL_MENU_DIVIDER, find_next},
    {MENU_SAVE_OUTPUT, "&Edit/Sa&ve output to file" ELLIPSIS, FL_CTRL + FL_SHIFT + 's', 0, save_output},
    {MENU_CLEAR_OUTPUT, "&Edit/C&lear output", 0, 0, clear_output},
    {MENU_ALIASES, "&Scripts/&Aliases" ELLIPSIS, 0, 0, [] { app.open_manager(1); }},
    {MENU_ACTIONS, "&Scripts/Ac&tions" ELLIPSIS, 0, 0, [] { app.open_manager(2); }},
    {MENU_MARKS, "&Scripts/&Marks" ELLIPSIS, 0, 0, [] { app.open_manager(3); }},
    {MENU_SUBSTITUTIONS, "&Scripts/&Substitutions" ELLIPSIS, 0, 0, [] { app.open_manager(8); }},
    {MENU_KEY_BINDINGS, "&Scripts/&Key bindings" ELLIPSIS, 0, 0, [] { app.open_manager(4); }},
    {MENU_VARIABLES, "&Scripts/&Variables" ELLIPSIS, 0, 0, [] { app.open_manager(5); }},
    {MENU_TIMERS, "&Scripts/T&imers" ELLIPSIS, 0, 0, [] { app.open_manager(6); }},
    {MENU_PROMPTS, "&Scripts/&Prompts" ELLIPSIS, 0, FL_MENU_DIVIDER, [] { app.open_manager(7); }},
    {MENU_GMCP_HANDLERS, "&Scripts/&GMCP handlers" ELLIPSIS, 0, 0, [] { app.open_manager(DEF_KIND_GMCP); }},
    {MENU_MSDP_HANDLERS, "&Scripts/MS&DP handlers" ELLIPSIS, 0, 0, [] { app.open_manager(DEF_KIND_MSDP); }},
    {MENU_GAUGES, "&Scripts/Status &gauges" ELLIPSIS, 0, 0, [] { app.open_manager(DEF_KIND_GAUGES); }},
    {MENU_THEME_DEFAULT, "&View/&Theme/&Default", 0, FL_MENU_RADIO, [] { apply_theme(0); }},
    {MENU_THEME_BLACK, "&View/&Theme/&Black", 0, FL_MENU_RADIO, [] { apply_theme(1); }},
    {MENU_THEME_WHITE, "&View/&Theme/&White", 0, FL_MENU_RADIO, [] { apply_theme(2); }},
    {MENU_FONT, "&View/&Font" ELLIPSIS, 0, 0, choose_font},
    {MENU_SCROLLBACK, "&View/Scroll&back" ELLIPSIS, 0, 0, choose_scrollback},
    {MENU_BIGGER_TEXT, "&View/&Bigger text", FL_CTRL + '=', 0, [] { set_font_size(app.font_size + 1); }},
    {MENU_SMALLER_TEXT, "&View/&Smaller text", FL_CTRL + '-', FL_MENU_DIVIDER, [] { set_font_size(app.font_size - 1); }},
    {MENU_SCROLL_TO_BOTTOM, "&View/Scroll to &bottom", FL_CTRL + FL_End, FL_MENU_DIVIDER, scroll_to_bottom},
    // Ctrl+Alt with a letter is no terminal key (it can never be bound)
    // and no other shortcut uses it.
    {MENU_READER_MODE, "&View/&Reader/&Reader mode", FL_CTRL + FL_ALT + 'r', FL_MENU_TOGGLE | FL_MENU_DIVIDER, reader_toggle},
    {MENU_READER_STOP, "&View/&Reader/&Stop speaking", FL_CTRL + FL_ALT + 's', 0, [] { reader_run(READER_STOP); }},
    {MENU_READER_PREVIOUS, "&View/&Reader/&Previous line", FL_CTRL + FL_ALT + 'p', 0, [] { reader_run(READER_PREVIOUS_LINE); }},
    {MENU_READER_NEXT, "&View/&Reader/&Next line", FL_CTRL + FL_ALT + 'n', 0, [] { reader_run(READER_NEXT_LINE); }},
    {MENU_READER_REPEAT, "&View/&Reader/&Current line again", FL_CTRL + FL_ALT + 'c', 0, [] { reader_run(READER_REPEAT_LINE); }},
    {MENU_READER_NEWEST, "&View/&Reader/N&ewest line", FL_CTRL + FL_ALT + 'e', FL_MENU_DIVIDER, [] { reader_run(READER_NEWEST_LINE); }},
    {MENU_READER_INPUT, "&View/&Reader/&Input line", FL_CTRL + FL_ALT + 'i', 0, [] { reader_run(READER_INPUT_LINE); }},
    {MENU_READER_STATUS, "&View/&Reader/Status &bar", FL_CTRL + FL_ALT + 'b', 0, [] { reader_run(READER_STATUS_BAR); }},
    {MENU_HELP_TOPICS, "&Help/&Help topics", 0, 0, [] { run_help("#help"); }},
    {MENU_HELP_EXAMPLES, "&Help/&Examples", 0, 0, [] { run_help("#help examples"); }},
    {MENU_HELP_KEYBOARD, "&Help/&Keyboard", 0, FL_MENU_DIVIDER, [] { run_help("#help keys"); }},
    {MENU_ABOUT, "&Help/&About Brackle", 0, 0, about_dialog},
};
// The count is taken from the array's size, so adding a row needs no other change.
const int main_menu_row_count = sizeof main_menu_rows / sizeof main_menu_rows[0];

// Looks the number up row by row. An unknown number gives "".
const char *menu_label(int number)
{
    for (int i = 0; i < main_menu_row_count; i++)
        if (main_menu_rows[i].number == number)
            return main_menu_rows[i].label;
    return "";
}

void add_main_menu(Fl_Menu_Bar *bar)
{
    for (int i = 0; i < main_menu_row_count; i++) {
        const MenuRow &row = main_menu_rows[i];
        // The toolkit builds the submenus from the '/' in each label. The row number stored as
        // user data is also what sync_reader_menu searches for.
        bar->add(row.label, row.shortcut, on_menu, reinterpret_cast<void *>(static_cast<intptr_t>(row.number)),
                 row.flags);
    }
}

void run_menu_item(int number)
{
    if (app.key_capture) {
        fl_beep();  // the core is inside #bind, waiting for the key to bind
        return;
    }
    // A number that matches no row does nothing.
    for (int i = 0; i < main_menu_row_count; i++)
        if (main_menu_rows[i].number == number) {
            main_menu_rows[i].run();
            return;
        }
}

// A menu shortcut wins over a binding of the same key (the input line asks
// is_main_menu_shortcut first), so the core marks such bindings in #bind.
void tell_core_menu_keys()
{
    // Each Named owns the strings whose pointers go to the core. The CoreMenuKey array is built
    // only after named is complete, because a push_back that grows named could move short strings
    // and leave earlier pointers dangling.
    struct Named {
        std::string sequence, shortcut, item;
    };
    std::vector<Named> named;
    for (int i = 0; i < main_menu_row_count; i++) {
        const MenuRow &row = main_menu_rows[i];
        if (!row.shortcut)
            continue;
        Named n;
        // The shortcut is split into its key and its modifier bits. A shortcut with no terminal
        // key sequence cannot match a binding, so it is skipped.
        n.sequence = key_sequence(row.shortcut & FL_KEY_MASK, row.shortcut & ~FL_KEY_MASK);
        if (n.sequence.empty())
            continue;
        n.shortcut = fl_shortcut_label(static_cast<unsigned>(row.shortcut));
        // The item's name is the last segment of the label path with every '&' removed; for
        // example, "&Connection/&Quit" gives "Quit".
        const char *slash = std::strrchr(row.label, '/');
        for (const char *p = slash ? slash + 1 : row.label; *p; p++)
            if (*p != '&')
                n.item += *p;
        named.push_back(n);
    }
    std::vector<CoreMenuKey> keys;
    for (const Named &n : named)
        keys.push_back(CoreMenuKey{n.sequence.data(), static_cast<int>(n.sequence.size()), n.shortcut.c_str(),
                                   n.item.c_str()});
    // The pointers stay valid only while named lives, which lasts to the end of this function.
    core_set_menu_keys(keys.data(), static_cast<int>(keys.size()));
}

bool is_main_menu_shortcut()
{
    // test_shortcut only matches the current event against the items. Nothing is picked here.
    return app.menu_bar && app.menu_bar->menu() && app.menu_bar->menu()->test_shortcut() != nullptr;
}


void sync_reader_menu()
{
    if (!app.menu_bar)
        return;
    // Reader mode counts as on only when the core answers 1.
    bool on = core_reader_mode() == 1;
    const Fl_Menu_Item *items = app.menu_bar->menu();
    for (int i = 0; items && i < app.menu_bar->size(); i++) {
        // Items without a label are submenu terminators, so they are skipped. The first item whose
        // user data is the Reader mode number is the one to set.
        if (items[i].label() && items[i].user_data() == reinterpret_cast<void *>(intptr_t(MENU_READER_MODE))) {
            Fl_Menu_Item *item = const_cast<Fl_Menu_Item *>(&items[i]);
            // The check mark is changed only when it differs from the core's state.
            if ((item->value() != 0) != on) {
                if (on)
                    item->set();
                else
                    item->clear();
            }
            return;
        }
    }
}
