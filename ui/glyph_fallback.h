// Finding a font for characters the output font lacks. FLTK 1.3 draws a
// run with one Xft font and shows a box for every character that font has
// no glyph for; here each such character gets the best installed face for
// its script, asked of fontconfig once per character block and remembered.
// Knows Xlib, Xft and fontconfig, not the toolkit.
#pragma once

#include <X11/Xft/Xft.h>

#include <cstdint>

// How to draw one character: the face that has its glyph (null when no
// installed font has it), its advance in that face, and where its ink lies
// (from ink_left to ink_left + ink_width, relative to the origin), in pixels.
struct GlyphChoice {
    XftFont *font;
    int advance;
    int ink_left;
    int ink_width;
};

// The metrics of `cp` in `font`, which must have it.
GlyphChoice glyph_measure(Display *display, XftFont *font, uint32_t cp);

class GlyphFaces;

// The faces standing in for `primary`, an open Xft font (the one the
// toolkit draws a run with). Look it up once per run, then ask per
// character.
GlyphFaces &glyph_faces_for(Display *display, XftFont *primary);

class GlyphFaces {
public:
    // The primary font when it has the glyph, else the first font in the
    // fallback order for the character's block that has it.
    GlyphChoice choose(uint32_t cp);
    // `face` opened again at a smaller pixel size, so a glyph fits a span
    // it would overflow. Opened once per face and size.
    XftFont *at_size(XftFont *face, int pixel_size);
    // The primary font's advance of "M": the cell a missing glyph keeps.
    int cell_advance() const { return cell_advance_; }
    int pixel_size() const { return pixel_size_; }
    XftFont *primary() const { return primary_; }

    struct Impl;
    GlyphFaces(Display *display, XftFont *primary);
    ~GlyphFaces();
    GlyphFaces(const GlyphFaces &) = delete;
    GlyphFaces &operator=(const GlyphFaces &) = delete;

private:
    void reopened(XftFont *primary);

    Impl *impl_;
    XftFont *primary_;
    int cell_advance_;
    int pixel_size_;
    friend GlyphFaces &glyph_faces_for(Display *, XftFont *);
};

// How many times fontconfig has been asked to sort the installed fonts for
// a block (a block is asked once for the life of the process, per primary
// font).
unsigned long glyph_fallback_sorts();

// The fontconfig language that orders fonts for a character's block: "ko"
// for Hangul, "ja" for Kana, the locale's Chinese, Japanese or Korean for
// Han (Simplified Chinese when the locale is none of them), "" otherwise.
const char *glyph_block_language(uint32_t cp);
