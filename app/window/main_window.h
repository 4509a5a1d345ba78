// The main window: menu bar, find bar, output view, input line and status
// bar stacked from top to bottom; the rule that places them; the find bar;
// theme and output-font switching. The main menu is app/window/menu.h.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <functional>

class MainWindow : public Fl_Double_Window {
public:
    MainWindow(int w, int h, const char *label);
    // Resizes as the base class does, then runs the resize hook.
    void resize(int x, int y, int w, int h) override;

    std::function<void()> resize_hook;
};

// Fixed sizes, in pixels.
enum : int {
    MENU_BAR_HEIGHT = 28,
    FIND_BAR_HEIGHT = 44,
    FIND_CONTROL_TOP = 7,  // the find bar's controls, below its top
    FIND_CONTROL_HEIGHT = 30,
    STATUS_BAR_HEIGHT = 26,
    INPUT_MIN_HEIGHT = 46,
    WINDOW_MIN_W = 480,
    WINDOW_MIN_H = 320,
};

// The input line's height for an output font size.
int input_line_height(int font_size);

// Whether the find bar is built and shown.
bool find_bar_shown();
// The keyboard to the input line.
void focus_input_line();

// The output view's selection to the clipboard; false when it has none.
bool copy_view_selection();

// Colours every widget in a theme (0 "default", 1 "black", 2 "white") and
// records its name in the settings.
void apply_theme(int theme);
// The current output font name and size to the view and the input line.
void apply_font();

// The quit path shared by Quit, Close window and the close button. Escape
// arriving at the window as a shortcut only closes the find bar.
void quit_or_close_find_bar();

// The find bar, when the window has one. Wiring gives its field and
// buttons their shared callback (Enter in the field searches too).
void wire_find_bar();
void show_find_bar();
void hide_find_bar();
void find_in_view(bool backwards);
