#include "app/window/main_window.h"
#include "app/port/load_question.h"
#include "app/window/window_icon.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/store/instance_lock.h"
#include "app/window/keyboard.h"
#include "app/window/managers.h"
#include "app/window/output_saving.h"
#include "app/window/reader.h"
#include "app/window/server_connect.h"
#include "app/startup.h"
#include "core/core.h"
#include "ui/about_dialog.h"
#include "ui/find_bar.h"
#include "ui/font_dialog.h"
#include "ui/input_line.h"
#include "ui/key_capture.h"
#include "ui/manager.h"
#include "ui/mud_view.h"
#include "ui/scrollback_dialog.h"
#include "ui/status_bar.h"
#include "ui/theme.h"
#include "ui/widget_style.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define ELLIPSIS "\xE2\x80\xA6"

const MenuRow main_menu_rows[] = {
    {MENU_NEW_WINDOW, "&Connection/&New window", FL_CTRL + 'n', 0},
    {MENU_CLOSE_WINDOW, "&Connection/C&lose window", 0, FL_MENU_DIVIDER},
    {MENU_CONNECT, "&Connection/&Connect" ELLIPSIS, FL_CTRL + 'k', 0},
    {MENU_RECONNECT, "&Connection/&Reconnect", FL_CTRL + 'r', 0},
    {MENU_DISCONNECT, "&Connection/&Disconnect", FL_CTRL + FL_SHIFT + 'd', FL_MENU_DIVIDER},
    {MENU_OPEN_DEFINITIONS, "&Connection/&Open definitions" ELLIPSIS, FL_CTRL + 'o', 0},
    {MENU_SAVE_DEFINITIONS, "&Connection/&Save definitions", FL_CTRL + 's', FL_MENU_DIVIDER},
    {MENU_QUIT, "&Connection/&Quit", FL_CTRL + 'q', 0},
    {MENU_COPY, "&Edit/&Copy", FL_CTRL + 'c', 0},
    {MENU_PASTE, "&Edit/&Paste", FL_CTRL + 'v', FL_MENU_DIVIDER},
    {MENU_FIND, "&Edit/&Find" ELLIPSIS, FL_CTRL + 'f', 0},
    {MENU_FIND_NEXT, "&Edit/Find &next", FL_CTRL + 'g', FL_MENU_DIVIDER},
    {MENU_SAVE_OUTPUT, "&Edit/Sa&ve output to file" ELLIPSIS, FL_CTRL + FL_SHIFT + 's', 0},
    {MENU_CLEAR_OUTPUT, "&Edit/C&lear output", 0, 0},
    {MENU_ALIASES, "&Scripts/&Aliases" ELLIPSIS, 0, 0},
    {MENU_ACTIONS, "&Scripts/Ac&tions" ELLIPSIS, 0, 0},
    {MENU_MARKS, "&Scripts/&Marks" ELLIPSIS, 0, 0},
    {MENU_SUBSTITUTIONS, "&Scripts/&Substitutions" ELLIPSIS, 0, 0},
    {MENU_KEY_BINDINGS, "&Scripts/&Key bindings" ELLIPSIS, 0, 0},
    {MENU_VARIABLES, "&Scripts/&Variables" ELLIPSIS, 0, 0},
    {MENU_TIMERS, "&Scripts/T&imers" ELLIPSIS, 0, 0},
    {MENU_PROMPTS, "&Scripts/&Prompts" ELLIPSIS, 0, FL_MENU_DIVIDER},
    {MENU_GMCP_HANDLERS, "&Scripts/&GMCP handlers" ELLIPSIS, 0, 0},
    {MENU_MSDP_HANDLERS, "&Scripts/MS&DP handlers" ELLIPSIS, 0, 0},
    {MENU_GAUGES, "&Scripts/Status &gauges" ELLIPSIS, 0, 0},
    {MENU_THEME_DEFAULT, "&View/&Theme/&Default", 0, FL_MENU_RADIO},
    {MENU_THEME_BLACK, "&View/&Theme/&Black", 0, FL_MENU_RADIO},
    {MENU_THEME_WHITE, "&View/&Theme/&White", 0, FL_MENU_RADIO},
    {MENU_FONT, "&View/&Font" ELLIPSIS, 0, 0},
    {MENU_SCROLLBACK, "&View/Scroll&back" ELLIPSIS, 0, 0},
    {MENU_BIGGER_TEXT, "&View/&Bigger text", FL_CTRL + '=', 0},
    {MENU_SMALLER_TEXT, "&View/&Smaller text", FL_CTRL + '-', FL_MENU_DIVIDER},
    {MENU_SCROLL_TO_BOTTOM, "&View/Scroll to &bottom", FL_CTRL + FL_End, FL_MENU_DIVIDER},
    // Ctrl+Alt with a letter is no terminal key (it can never be bound)
    // and no other shortcut uses it.
    {MENU_READER_MODE, "&View/&Reader/&Reader mode", FL_CTRL + FL_ALT + 'r', FL_MENU_TOGGLE | FL_MENU_DIVIDER},
    {MENU_READER_STOP, "&View/&Reader/&Stop speaking", FL_CTRL + FL_ALT + 's', 0},
    {MENU_READER_PREVIOUS, "&View/&Reader/&Previous line", FL_CTRL + FL_ALT + 'p', 0},
    {MENU_READER_NEXT, "&View/&Reader/&Next line", FL_CTRL + FL_ALT + 'n', 0},
    {MENU_READER_REPEAT, "&View/&Reader/&Current line again", FL_CTRL + FL_ALT + 'c', 0},
    {MENU_READER_NEWEST, "&View/&Reader/N&ewest line", FL_CTRL + FL_ALT + 'e', FL_MENU_DIVIDER},
    {MENU_READER_INPUT, "&View/&Reader/&Input line", FL_CTRL + FL_ALT + 'i', 0},
    {MENU_READER_STATUS, "&View/&Reader/Status &bar", FL_CTRL + FL_ALT + 'b', 0},
    {MENU_HELP_TOPICS, "&Help/&Help topics", 0, 0},
    {MENU_HELP_EXAMPLES, "&Help/&Examples", 0, 0},
    {MENU_HELP_KEYBOARD, "&Help/&Keyboard", 0, FL_MENU_DIVIDER},
    {MENU_ABOUT, "&Help/&About Brackle", 0, 0},
};
const int main_menu_row_count = sizeof main_menu_rows / sizeof main_menu_rows[0];

namespace {

const char *menu_label(int number)
{
    for (int i = 0; i < main_menu_row_count; i++)
        if (main_menu_rows[i].number == number)
            return main_menu_rows[i].label;
    return "";
}

enum { FIND_FIELD, FIND_PREVIOUS, FIND_NEXT, FIND_DONE, FIND_CHILDREN };

Fl_Input *find_field()
{
    if (!app.find_bar || app.find_bar->children() < FIND_CHILDREN)
        return nullptr;
    return static_cast<Fl_Input *>(app.find_bar->child(FIND_FIELD));
}

bool find_bar_shown() { return app.find_bar && app.find_bar->visible(); }

void focus_input()
{
    if (app.input)
        app.input->take_focus();
}

void on_menu(Fl_Widget *, void *data)
{
    run_menu_item(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void on_close(Fl_Widget *, void *)
{
    if (app.key_capture && !(Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)) {
        fl_beep();  // the core is waiting for a key inside #bind and must not run #quit now
        return;
    }
    quit_or_close_find_bar();
}

// Field, Previous, Next and Done share this; Enter in the field searches
// backwards with Shift held.
void on_find_bar(Fl_Widget *widget, void *)
{
    if (!app.find_bar)
        return;
    int which = app.find_bar->find(widget);
    switch (which) {
    case FIND_DONE:
        hide_find_bar();
        break;
    case FIND_PREVIOUS:
        find_in_view(true);
        break;
    case FIND_NEXT:
        find_in_view(false);
        break;
    case FIND_FIELD:
        find_in_view(Fl::event_state(FL_SHIFT) != 0);
        break;
    default:
        break;
    }
}

void run_help(const char *command)
{
    core_run_command(command);
    core_round();
    if (app.view)
        app.view->follow();
}

void open_definitions()
{
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title("Open a definitions file");
    chooser.directory(app.config_folder.c_str());
    if (chooser.show() != 0 || !chooser.filename() || !*chooser.filename())
        return;  // cancelled or failed: nothing changes
    std::string path = chooser.filename();
    if (core_open_definitions(path.c_str()) == 1)
        load_question_opening(path);  // a file from elsewhere: the player's answer decides
    else
        app.settings.ini_set("app", "deffile", path);
    core_round();
    refresh_shown_managers();  // they list the new file's definitions
}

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
    Fl::paste(*app.input, 1, Fl::clipboard_plain_text);
    app.input->take_focus();
}

void set_font_size(int size)
{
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
    quit_or_close_find_bar();
}

// Find… belongs to a definitions manager while one is the front window.
bool focus_front_manager()
{
    Manager *front = dynamic_cast<Manager *>(Fl::first_window());
    if (!front || !front->shown())
        return false;
    front->focus_search();
    return true;
}

void choose_font()
{
    std::string family = app.font_name.empty() ? default_output_family() : app.font_name;
    int size = app.font_size;
    if (font_dialog(family, size)) {
        app.font_name = family;
        app.font_size = size;
        apply_font();
    }
    focus_input();
}

void choose_scrollback()
{
    long lines = app.scrollback;
    if (scrollback_dialog(lines)) {
        app.scrollback = static_cast<int>(lines);
        if (app.view) {
            app.view->scrollback().set_line_limit(static_cast<uint64_t>(lines));
            app.view->redraw();
        }
        save_settings();
    }
    focus_input();
}

void find_next()
{
    if (!find_bar_shown())
        show_find_bar();
    else
        find_in_view(false);
}

}  // namespace

// ---- MainWindow ------------------------------------------------------------

MainWindow::MainWindow(int w, int h, const char *label) : Fl_Double_Window(w, h, label) {}

void MainWindow::resize(int x, int y, int w, int h)
{
    Fl_Double_Window::resize(x, y, w, h);
    if (resize_hook)
        resize_hook();
}

int input_line_height(int font_size) { return std::max(int(INPUT_MIN_HEIGHT), font_size + 26); }

// ---- building and layout ---------------------------------------------------

void App::build(int w, int h)
{
    MainWindow *main_window = new MainWindow(w, h, "Brackle");
    window = main_window;
    set_window_icon(window);
    window->color(theme_fl_colour(THEME_TEXT_BG));

    menu_bar = new Fl_Menu_Bar(0, 0, w, menu_height);
    menu_bar->box(FL_FLAT_BOX);
    menu_bar->down_box(FL_FLAT_BOX);
    menu_bar->color(theme_fl_colour(THEME_WINDOW_BG));
    menu_bar->textcolor(theme_fl_colour(THEME_TEXT));
    menu_bar->selection_color(theme_fl_colour(THEME_SELECTION));
    menu_bar->textfont(FONT_SLOT_UI_REGULAR);
    menu_bar->textsize(FONT_SIZE_UI);
    for (int i = 0; i < main_menu_row_count; i++) {
        const MenuRow &row = main_menu_rows[i];
        menu_bar->add(row.label, row.shortcut, on_menu,
                      reinterpret_cast<void *>(static_cast<intptr_t>(row.number)), row.flags);
    }

    tell_core_menu_keys();

    find_bar = new FindBar(0, menu_height, w, FIND_BAR_HEIGHT);
    find_bar->hide();

    view = new MudView(0, menu_height, w, h - menu_height - INPUT_MIN_HEIGHT - STATUS_BAR_HEIGHT);
    input = new InputLine(0, h - INPUT_MIN_HEIGHT - STATUS_BAR_HEIGHT, w, INPUT_MIN_HEIGHT);
    status = new StatusBar(0, h - STATUS_BAR_HEIGHT, w, STATUS_BAR_HEIGHT);
    window->end();

    window->resizable(view);
    window->size_range(WINDOW_MIN_W, WINDOW_MIN_H);
    window->callback(on_close);
    main_window->resize_hook = [this] { layout(); };

    input->enter_handler = submit_line;
    input->menu_shortcut_test = is_main_menu_shortcut;
    input->copy_handler = copy_view_selection;
    input->set_placeholder("Ctrl+K to connect");
    KeyboardTargets keys;
    keys.page_up = [this] { view->page_up(); };
    keys.page_down = [this] { view->page_down(); };
    keys.follow = [this] { view->follow(); };
    keys.escape = [this] {
        if (find_bar && find_bar->visible())
            hide_find_bar();
        view->clear_selection();
        view->follow();
    };
    connect_input_line(input, keys);
    set_key_translator(key_sequence);

    status->save_handler = save_output;

    WindowFollowers followers;
    followers.after_round = [] {
        sync_reader_menu();
        watch_shown_managers();
    };
    followers.definitions_changed = refresh_shown_managers;
    set_window_followers(followers);

    wire_find_bar();
}

void App::layout()
{
    if (!window)
        return;
    const int W = window->w(), H = window->h();
    int top = menu_height;
    menu_bar->resize(0, 0, W, menu_height);
    if (find_bar_shown()) {
        find_bar->resize(0, top, W, FIND_BAR_HEIGHT);
        if (find_field()) {
            int cy = top + FIND_CONTROL_TOP;
            find_bar->child(FIND_FIELD)->resize(14, cy, W - 290, FIND_CONTROL_HEIGHT);
            find_bar->child(FIND_PREVIOUS)->resize(W - 268, cy, 90, FIND_CONTROL_HEIGHT);
            find_bar->child(FIND_NEXT)->resize(W - 172, cy, 80, FIND_CONTROL_HEIGHT);
            find_bar->child(FIND_DONE)->resize(W - 86, cy, 72, FIND_CONTROL_HEIGHT);
        }
        top += FIND_BAR_HEIGHT;
    }
    int ih = input_line_height(font_size);
    view->resize(0, top, W, H - top - ih - STATUS_BAR_HEIGHT);
    input->resize(0, H - ih - STATUS_BAR_HEIGHT, W, ih);
    status->resize(0, H - STATUS_BAR_HEIGHT, W, STATUS_BAR_HEIGHT);
    window->redraw();
    arm_report_screen_size();
}

// ---- menu ------------------------------------------------------------------

void run_menu_item(int number)
{
    if (app.key_capture) {
        fl_beep();  // the core is inside #bind, waiting for the key to bind
        return;
    }
    switch (number) {
    case MENU_NEW_WINDOW:
        if (!spawn_new_window())
            fl_alert("Could not start a new Brackle window.");
        break;
    case MENU_CLOSE_WINDOW:
        close_window();
        break;
    case MENU_CONNECT:
        open_connect_dialog();
        break;
    case MENU_RECONNECT:
        reconnect();
        break;
    case MENU_DISCONNECT: {
        const char *name = core_default_connection_name();
        if (name && *name) {
            core_run_command((std::string("#zap ") + name).c_str());
            core_round();
        }
        break;
    }
    case MENU_OPEN_DEFINITIONS:
        open_definitions();
        break;
    case MENU_SAVE_DEFINITIONS:
        core_run_command("#save");
        core_round();
        break;
    case MENU_QUIT:
        quit_or_close_find_bar();
        break;
    case MENU_COPY:
        copy_from_window();
        break;
    case MENU_PASTE:
        paste_into_input();
        break;
    case MENU_FIND:
        if (!focus_front_manager())
            show_find_bar();
        break;
    case MENU_FIND_NEXT:
        find_next();
        break;
    case MENU_SAVE_OUTPUT:
        save_output();
        break;
    case MENU_CLEAR_OUTPUT:
        if (app.view)
            app.view->clear_output();
        break;
    case MENU_ALIASES:
        app.open_manager(1);
        break;
    case MENU_ACTIONS:
        app.open_manager(2);
        break;
    case MENU_MARKS:
        app.open_manager(3);
        break;
    case MENU_KEY_BINDINGS:
        app.open_manager(4);
        break;
    case MENU_VARIABLES:
        app.open_manager(5);
        break;
    case MENU_TIMERS:
        app.open_manager(6);
        break;
    case MENU_PROMPTS:
        app.open_manager(7);
        break;
    case MENU_SUBSTITUTIONS:
        app.open_manager(8);
        break;
    case MENU_GMCP_HANDLERS:
        app.open_manager(DEF_KIND_GMCP);
        break;
    case MENU_MSDP_HANDLERS:
        app.open_manager(DEF_KIND_MSDP);
        break;
    case MENU_GAUGES:
        app.open_manager(DEF_KIND_GAUGES);
        break;
    case MENU_THEME_DEFAULT:
    case MENU_THEME_BLACK:
    case MENU_THEME_WHITE:
        apply_theme(number - MENU_THEME_DEFAULT);
        break;
    case MENU_FONT:
        choose_font();
        break;
    case MENU_SCROLLBACK:
        choose_scrollback();
        break;
    case MENU_ABOUT:
        about_dialog();
        break;
    case MENU_BIGGER_TEXT:
        set_font_size(app.font_size + 1);
        break;
    case MENU_SMALLER_TEXT:
        set_font_size(app.font_size - 1);
        break;
    case MENU_SCROLL_TO_BOTTOM:
        if (app.view)
            app.view->follow();
        break;
    case MENU_HELP_TOPICS:
        run_help("#help");
        break;
    case MENU_HELP_EXAMPLES:
        run_help("#help examples");
        break;
    case MENU_READER_MODE:
        reader_toggle();
        break;
    case MENU_READER_STOP:
        reader_run(READER_STOP);
        break;
    case MENU_READER_PREVIOUS:
        reader_run(READER_PREVIOUS_LINE);
        break;
    case MENU_READER_NEXT:
        reader_run(READER_NEXT_LINE);
        break;
    case MENU_READER_REPEAT:
        reader_run(READER_REPEAT_LINE);
        break;
    case MENU_READER_NEWEST:
        reader_run(READER_NEWEST_LINE);
        break;
    case MENU_READER_INPUT:
        reader_run(READER_INPUT_LINE);
        break;
    case MENU_READER_STATUS:
        reader_run(READER_STATUS_BAR);
        break;
    case MENU_HELP_KEYBOARD:
        run_help("#help keys");
        break;
    default:
        break;
    }
}

// A menu shortcut wins over a binding of the same key (the input line asks
// is_main_menu_shortcut first), so the core marks such bindings in #bind.
void tell_core_menu_keys()
{
    struct Named {
        std::string sequence, shortcut, item;
    };
    std::vector<Named> named;
    for (int i = 0; i < main_menu_row_count; i++) {
        const MenuRow &row = main_menu_rows[i];
        if (!row.shortcut)
            continue;
        Named n;
        n.sequence = key_sequence(row.shortcut & FL_KEY_MASK, row.shortcut & ~FL_KEY_MASK);
        if (n.sequence.empty())
            continue;
        n.shortcut = fl_shortcut_label(static_cast<unsigned>(row.shortcut));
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
    core_set_menu_keys(keys.data(), static_cast<int>(keys.size()));
}

bool is_main_menu_shortcut()
{
    return app.menu_bar && app.menu_bar->menu() && app.menu_bar->menu()->test_shortcut() != nullptr;
}

bool copy_view_selection()
{
    if (!app.view || !app.view->has_selection())
        return false;
    app.view->copy_selection();
    return true;
}

// ---- quit, find bar --------------------------------------------------------

void quit_or_close_find_bar()
{
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        if (find_bar_shown())
            hide_find_bar();
        return;
    }
    quit_program();
}

void wire_find_bar()
{
    if (!find_field())
        return;
    for (int i = 0; i < FIND_CHILDREN; i++)
        app.find_bar->child(i)->callback(on_find_bar);
    find_field()->when(FL_WHEN_ENTER_KEY_ALWAYS);
}

void show_find_bar()
{
    Fl_Input *field = find_field();
    if (!field)
        return;
    app.find_bar->show();
    app.layout();
    field->take_focus();
    field->position(field->size(), 0);
}

void hide_find_bar()
{
    if (!app.find_bar)
        return;
    app.find_bar->hide();
    if (app.view)
        app.view->clear_selection();
    app.layout();
    focus_input();
}

void find_in_view(bool backwards)
{
    Fl_Input *field = find_field();
    if (!field || !app.view || field->size() == 0)
        return;
    MudView::Found found = app.view->find(field->value(), backwards, true);
    if (!app.status)
        return;
    if (found == MudView::Found::NotFound)
        app.status->set_message("No matches");
    else if (found == MudView::Found::Wrapped)
        app.status->set_message(backwards ? "Wrapped to the bottom" : "Wrapped to the top");
    else
        app.status->set_message("");
}

// ---- theme and font --------------------------------------------------------

void apply_theme(int theme)
{
    apply_theme_colours(theme);
    app.theme = current_theme();

    if (app.view) {
        uint32_t palette[16];
        ansi_palette(palette);
        app.view->set_colours(ViewColours::from_current_theme(), palette);
    }
    if (app.window)
        app.window->color(theme_fl_colour(THEME_TEXT_BG));
    if (app.input)
        app.input->restyle(app.font_size);
    if (app.find_bar) {
        app.find_bar->color(theme_fl_colour(THEME_WINDOW_BG));
        if (Fl_Input *field = find_field()) {
            style_field(field, false);
            for (int i = FIND_PREVIOUS; i <= FIND_DONE; i++)
                style_button(static_cast<Fl_Button *>(app.find_bar->child(i)));
        }
    }
    if (app.menu_bar) {
        app.menu_bar->color(theme_fl_colour(THEME_WINDOW_BG));
        app.menu_bar->textcolor(theme_fl_colour(THEME_TEXT));
        app.menu_bar->selection_color(theme_fl_colour(THEME_SELECTION));
        for (int i = 0; i < THEME_COUNT; i++) {
            const Fl_Menu_Item *found = app.menu_bar->find_item(menu_label(MENU_THEME_DEFAULT + i));
            if (!found)
                continue;
            Fl_Menu_Item *item = const_cast<Fl_Menu_Item *>(found);
            item->flags |= FL_MENU_RADIO;
            if (i == app.theme)
                item->set();
            else
                item->clear();
        }
    }
    rebuild_managers();

    app.settings.ini_set("view", "theme", theme_setting_name(app.theme));
    for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w))
        w->redraw();
    if (app.window)
        app.window->redraw();
}

void apply_font()
{
    set_output_family(app.font_name);
    if (app.view)
        app.view->set_font(FONT_SLOT_OUTPUT, app.font_size);
    if (app.input)
        app.input->restyle(app.font_size);
    app.layout();
}

void sync_reader_menu()
{
    if (!app.menu_bar)
        return;
    bool on = core_reader_mode() == 1;
    const Fl_Menu_Item *items = app.menu_bar->menu();
    for (int i = 0; items && i < app.menu_bar->size(); i++) {
        if (items[i].label() && items[i].user_data() == reinterpret_cast<void *>(intptr_t(MENU_READER_MODE))) {
            Fl_Menu_Item *item = const_cast<Fl_Menu_Item *>(&items[i]);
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
