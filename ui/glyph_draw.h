// Drawing text with per-character font fallback on FLTK 1.3 with Xft. The
// toolkit draws a run in one font, so characters that font lacks come out
// as boxes; these helpers draw them with a face that has them (see
// glyph_fallback.h), straight onto whatever the toolkit is drawing into: a
// window, a double window's back buffer or an image surface.
#pragma once

#include <X11/Xft/Xft.h>

#include <cstddef>
#include <vector>

class GlyphFaces;

// Painters made while one is alive share the X resources they draw with,
// which go when the last frame does (every painter is a frame too). Hold
// one for a whole widget's drawing.
class GlyphFrame {
public:
    GlyphFrame();
    ~GlyphFrame();
    GlyphFrame(const GlyphFrame &) = delete;
    GlyphFrame &operator=(const GlyphFrame &) = delete;
};

// Draws in the toolkit's current font, colour and clip, as they were when
// begin() was called. Characters are queued and drawn by flush() in one
// request per colour.
class GlyphPainter {
public:
    GlyphPainter() = default;
    ~GlyphPainter();
    GlyphPainter(const GlyphPainter &) = delete;
    GlyphPainter &operator=(const GlyphPainter &) = delete;

    // False when the toolkit draws without Xft; then nothing here draws and
    // the caller uses fl_draw. `double_strike` draws everything again one
    // pixel to the right (bold without a bold face).
    bool begin(bool double_strike = false);
    // A stretch the current font has every glyph of (ASCII), from x.
    void text(const char *s, size_t n, int x, int baseline);
    // One character and the zero-width marks after it, centred in the span
    // [left, left + span): shrunk when its glyph is wider, in a fallback
    // face when the current font lacks it, and a box when no font has it.
    void cell(const char *s, size_t n, int left, int span, int baseline);
    void flush();

    GlyphFaces &faces() const { return *faces_; }

private:
    void queue(XftFont *font, unsigned cp, int x, int baseline);

    GlyphFrame frame_;
    GlyphFaces *faces_ = nullptr;
    XftDraw *draw_ = nullptr;
    XftColor colour_{};
    bool double_strike_ = false;
    bool hidden_ = false;  // clipped away entirely
    std::vector<XftCharFontSpec> queued_;
};

// While alive, text the toolkit draws and measures through fl_draw and
// fl_width (inside widgets that are not ours to draw, such as Fl_Input)
// gets the same fallback: a character the font lacks takes its display
// width in cells of the font's "M" and is drawn there with a face that has
// it. Does nothing unless the toolkit is drawing through Xlib.
class GlyphFallbackScope {
public:
    GlyphFallbackScope();
    ~GlyphFallbackScope();
    GlyphFallbackScope(const GlyphFallbackScope &) = delete;
    GlyphFallbackScope &operator=(const GlyphFallbackScope &) = delete;

private:
    void *saved_ = nullptr;  // the toolkit's driver, while ours stands in
};
