/*
 * Builds the main window and keeps its layout: a menu bar, a find bar hidden at first, the output
 * view, the input line and the status bar, stacked top to bottom. All widgets live in the shared
 * app object; build creates and wires them, and afterwards every window resize, find-bar show or
 * hide and font change goes through App::layout, which recomputes each position from the window
 * size. The find bar's four children share one callback that switches on their index. apply_theme
 * and apply_font restyle whichever widgets exist; apply_theme also stores the choice in the
 * settings.
 */
#include "app/window/main_window.h"
#include "app/window/menu.h"
#include "app/window/window_icon.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/window/keyboard.h"
#include "app/window/managers.h"
#include "app/window/output_saving.h"
#include "app/startup.h"
#include "core/core.h"
#include "ui/find_bar.h"
#include "ui/input_line.h"
#include "ui/key_capture.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"
#include "ui/theme.h"
#include "ui/widget_style.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdint>

namespace {

// Child indices of the find bar in order; FIND_CHILDREN is their count, and find_field gives null
// when the bar has fewer, which each use of the children checks first.
enum { FIND_FIELD, FIND_PREVIOUS, FIND_NEXT, FIND_DONE, FIND_CHILDREN };

Fl_Input *find_field()
{
    if (!app.find_bar || app.find_bar->children() < FIND_CHILDREN)
        return nullptr;
    return static_cast<Fl_Input *>(app.find_bar->child(FIND_FIELD));
}

void on_close(Fl_Widget *, void *)
{
    // During key capture only an Escape shortcut gets through, and quit_or_close_find_bar never
    // quits on Escape, it only hides the find bar.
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
        // Enter reaches here every time because wire_find_bar sets FL_WHEN_ENTER_KEY_ALWAYS on the
        // field.
        find_in_view(Fl::event_state(FL_SHIFT) != 0);
        break;
    default:
        break;
    }
}

}  // namespace

bool find_bar_shown() { return app.find_bar && app.find_bar->visible(); }

void focus_input_line()
{
    if (app.input)
        app.input->take_focus();
}

// ---- MainWindow ------------------------------------------------------------

MainWindow::MainWindow(int w, int h, const char *label) : Fl_Double_Window(w, h, label) {}

void MainWindow::resize(int x, int y, int w, int h)
{
    // The base resize runs first so resize_hook, which build points at layout, reads the new size.
    Fl_Double_Window::resize(x, y, w, h);
    if (resize_hook)
        resize_hook();
}

// Grows with the font, never below INPUT_MIN_HEIGHT: font size 14 asks for 40.
int input_line_height(int font_size) { return std::max(int(INPUT_MIN_HEIGHT), font_size + 26); }

// ---- building and layout ---------------------------------------------------

void App::build(int w, int h)
{
    // Widgets created between this window and window->end() become its children in creation order.
    // The heights given here use INPUT_MIN_HEIGHT; layout later applies the font-based ones.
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
    add_main_menu(menu_bar);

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
    // Worked widths for W = 800: field 14..524, Previous 532..622, Next 628..708, Done 714..786,
    // leaving 14 pixels at each edge; the view then starts FIND_BAR_HEIGHT lower.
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
    // The view takes whatever the menu, find bar, input line and status bar leave, so its height
    // is the only one that follows the window's.
    view->resize(0, top, W, H - top - ih - STATUS_BAR_HEIGHT);
    input->resize(0, H - ih - STATUS_BAR_HEIGHT, W, ih);
    status->resize(0, H - STATUS_BAR_HEIGHT, W, STATUS_BAR_HEIGHT);
    window->redraw();
    arm_report_screen_size();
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
    // Escape only hides a shown find bar and never quits; anything else reaching here quits the
    // program.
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
    // Shown before layout, because layout makes room only when find_bar_shown is true.
    app.find_bar->show();
    app.layout();
    field->take_focus();
    // Cursor at the end with the mark at 0 selects the old search text, so typing replaces it.
    field->position(field->size(), 0);
}

void hide_find_bar()
{
    if (!app.find_bar)
        return;
    app.find_bar->hide();
    if (app.view)
        app.view->clear_selection();
    // layout gives the bar's height back to the view before focus returns to the input line.
    app.layout();
    focus_input_line();
}

void find_in_view(bool backwards)
{
    Fl_Input *field = find_field();
    if (!field || !app.view || field->size() == 0)
        return;
    MudView::Found found = app.view->find(field->value(), backwards, true);
    if (!app.status)
        return;
    // A plain match clears any message left by an earlier miss or wrap.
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
    // The theme kept is read back from the theme module, and that value is what the menu marks and
    // the settings store.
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
        // Theme items are found by label as MENU_THEME_DEFAULT + i; each is made a radio item,
        // only the current theme's is set, and a missing label is skipped.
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
    // layout is rerun because input_line_height depends on font_size, so the input line and the
    // view change size.
    app.layout();
}
