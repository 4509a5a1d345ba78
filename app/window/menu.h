// The main menu: one table of rows, each with its label, shortcut and the
// small handler picking it runs; the keys the core is told the menu takes
// come from the same rows.
#pragma once

class Fl_Menu_Bar;

// One item of the main menu: the number its action is known by (the
// callback's user data), its label path, shortcut, menu flags and handler.
struct MenuRow {
    int number;
    const char *label;
    int shortcut;
    int flags;
    void (*run)();  // what picking it does
};

// The rows in menu order.
extern const MenuRow main_menu_rows[];
extern const int main_menu_row_count;

enum MenuItem : int {
    MENU_CONNECT = 1,
    MENU_RECONNECT = 2,
    MENU_DISCONNECT = 3,
    MENU_OPEN_DEFINITIONS = 4,
    MENU_SAVE_DEFINITIONS = 5,
    MENU_QUIT = 6,
    MENU_COPY = 7,
    MENU_PASTE = 8,
    MENU_FIND = 9,
    MENU_FIND_NEXT = 10,
    MENU_CLEAR_OUTPUT = 11,
    MENU_ALIASES = 12,
    MENU_ACTIONS = 13,
    MENU_MARKS = 14,
    MENU_KEY_BINDINGS = 15,
    MENU_VARIABLES = 16,
    MENU_TIMERS = 17,
    MENU_PROMPTS = 18,
    MENU_SUBSTITUTIONS = 19,
    MENU_FONT = 20,
    MENU_BIGGER_TEXT = 21,
    MENU_SMALLER_TEXT = 22,
    MENU_SCROLL_TO_BOTTOM = 23,
    MENU_SCROLLBACK = 24,
    MENU_SAVE_OUTPUT = 25,
    MENU_THEME_DEFAULT = 26,
    MENU_THEME_BLACK = 27,
    MENU_THEME_WHITE = 28,
    MENU_HELP_TOPICS = 29,
    MENU_HELP_EXAMPLES = 30,
    MENU_HELP_KEYBOARD = 31,
    MENU_ABOUT = 32,
    MENU_GMCP_HANDLERS = 33,
    MENU_MSDP_HANDLERS = 34,
    MENU_GAUGES = 35,
    MENU_READER_MODE = 36,
    MENU_READER_STOP = 37,
    MENU_READER_PREVIOUS = 38,
    MENU_READER_NEXT = 39,
    MENU_READER_REPEAT = 40,
    MENU_READER_NEWEST = 41,
    MENU_READER_INPUT = 42,
    MENU_READER_STATUS = 43,
    MENU_NEW_WINDOW = 100,
    MENU_CLOSE_WINDOW = 101,
};

// The label path of a row ("" for none).
const char *menu_label(int number);
// The rows into the menu bar.
void add_main_menu(Fl_Menu_Bar *bar);
// What picking the item does (in key-capture mode: only a beep).
void run_menu_item(int number);
// The View menu's Reader mode item shows whether reader mode is on (the
// menu, #tts and a start that failed all change it).
void sync_reader_menu();

// Whether the current key event is the shortcut of a main-menu item. A
// test only: the menu bar then takes the key and runs the item once.
bool is_main_menu_shortcut();

// Tells the core which keys the main menu takes, with their names, so that
// #bind can mark the bindings they hide.
void tell_core_menu_keys();

