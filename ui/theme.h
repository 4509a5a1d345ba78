// Colours, fonts and the box styles every widget is drawn with: the current
// theme and what making it current does to the toolkit, the rounded box
// styles, and the font slots with the system's font families behind them.
// How each kind of widget uses them is in ui/widget_style.h.
#pragma once

#include <FL/Enumerations.H>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/theme_colours.h"

// Font slots the program fills (toolkit font numbers).
enum : int {
    FONT_SLOT_UI = 0,          // 0-3: interface family regular, bold, italic, bold italic
    FONT_SLOT_OUTPUT = 4,      // 4-7: output family, same order
    FONT_SLOT_UI_REGULAR = 16,
    FONT_SLOT_UI_BOLD = 17,
};

enum : int {
    FONT_SIZE_OUTPUT = 14,
    FONT_SIZE_OUTPUT_MIN = 8,
    FONT_SIZE_OUTPUT_MAX = 36,
    FONT_SIZE_UI = 13,
    FONT_SIZE_SMALL = 12,
    FONT_SIZE_TITLE = 18,
};

// Makes a theme current: the toolkit's own colour indices take its values.
void apply_theme_colours(int index);
int current_theme();
// Entry `entry` of the current theme, as 0x00RRGGBB and as a toolkit colour.
uint32_t theme_colour(int entry);
Fl_Color theme_fl_colour(int entry);
// Entries 20..35 of the current theme.
void ansi_palette(uint32_t out[16]);

// RRGGBB as the toolkit's RGB colour RRGGBB00; black becomes FL_BLACK,
// because the value 0 would mean colour index 0.
Fl_Color to_toolkit_colour(uint32_t rgb);

// Once at start, before any window is built: scheme, theme, box styles,
// interface and output fonts.
void init_look(int theme);

// Installs the first available of `name` and the usual monospaced families
// in slots 4-7; an empty name picks the default family.
void set_output_family(const std::string &name);
const std::string &output_family_name();
// The output family chosen for an empty name (what the font dialog presets).
std::string default_output_family();
const std::string &interface_family_name();

// Toolkit face name of a family's style (0 regular, 1 bold, 2 italic,
// 3 bold italic), or "" when unknown.
std::string face_name(const std::string &family, int style);
// Families with a regular face in ascending byte order; with
// `monospaced_only` only those whose "iiii" and "WWWW" are equally wide.
std::vector<std::string> list_family_names(bool monospaced_only);

// Fills a rectangle with quarter-circle corners in the current drawing colour.
void fill_rounded_rect(int x, int y, int w, int h, int radius);
