// One position of an output line: its character and the style it is drawn
// with. The words the escape-sequence parser, the scrollback and the line
// store share.
#pragma once

#include <cstdint>

// 0xFF000000 default, 0xFE000000 + n palette entry n (0..15), else 0x00RRGGBB.
using Colour = uint32_t;
constexpr Colour COLOUR_DEFAULT = 0xFF000000u;
constexpr Colour COLOUR_PALETTE = 0xFE000000u;

inline bool colour_is_palette(Colour c) { return (c & 0xFF000000u) == COLOUR_PALETTE; }
inline Colour colour_palette(int n) { return COLOUR_PALETTE + static_cast<Colour>(n); }

enum : uint8_t {
    ATTR_BOLD = 0x01,
    ATTR_ITALIC = 0x02,
    ATTR_UNDERLINE = 0x04,
    ATTR_INVERSE = 0x08,
    ATTR_BLINK = 0x10,  // kept, never rendered
    ATTR_FAINT = 0x20,
};

// One position of the line being built.
struct Cell {
    uint32_t cp;
    Colour fg;
    Colour bg;
    uint8_t attr;
};
