// The three built-in colour themes as plain data, with no toolkit attached,
// so the scrollback can take its default palette from here.
#pragma once

#include <cstdint>

constexpr int THEME_COUNT = 3;
constexpr int THEME_ENTRIES = 36;

// Theme entries by role.
enum ThemeEntry {
    THEME_TEXT_BG = 0,        // output view, input line, lists, editors, fields
    THEME_WINDOW_BG = 1,      // window, menu bar, find bar, status bar
    THEME_PANEL_BG = 2,       // side panel of the connect dialog
    THEME_BORDER = 3,         // borders, dividers, box outlines, pressed buttons
    THEME_BUTTON_BG = 4,
    THEME_TEXT = 5,
    THEME_DIM_TEXT = 6,       // labels, hints, faint output
    THEME_SELECTION = 7,
    THEME_THUMB = 8,
    THEME_THUMB_HOVER = 9,
    THEME_ACCENT = 10,        // primary buttons, cursors, focus, new-output indicator
    THEME_ALERT = 11,
    THEME_SHADES = 12,        // 12..19: toolkit shades
    THEME_ANSI = 20,          // 20..35: the 16 ANSI colours, normal then bright
};

struct ThemeColours {
    const char *name;
    uint32_t colour[THEME_ENTRIES];  // 0x00RRGGBB
};

// "black" is 1, "white" is 2, anything else (including "Black") is 0.
int theme_index(const char *name);
// Out-of-range indices name the default theme.
const char *theme_name(int index);
const ThemeColours &theme_colours(int index);
