#include "ui/glyph_draw.h"

#include <FL/Fl.H>
#include <FL/Fl_Device.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>

#include "ui/display_width.h"
#include "ui/glyph_fallback.h"

// The Xft font the toolkit selected with its last fl_font(). FLTK exports
// it but declares it only for its own sources.
extern FL_EXPORT void *fl_xftfont;

namespace {

// One XftDraw, following the toolkit's fl_window (the window, a double
// window's back buffer or an image surface's pixmap). It is let go at the
// end of every frame, while its drawable surely still exists: a window's
// server-side picture dies with the window, and freeing it afterwards is
// an X error.
XftDraw *shared_draw = nullptr;
Drawable shared_drawable = 0;
int open_frames = 0;

XftDraw *target() {
    if (!fl_window)
        return nullptr;
    if (!shared_draw) {
        shared_draw = XftDrawCreate(fl_display, fl_window, fl_visual->visual, fl_colormap);
        shared_drawable = fl_window;
    } else if (shared_drawable != fl_window) {
        XftDrawChange(shared_draw, fl_window);
        shared_drawable = fl_window;
    }
    return shared_draw;
}

void release_target() {
    if (shared_draw)
        XftDrawDestroy(shared_draw);
    shared_draw = nullptr;
    shared_drawable = 0;
}

// The glyph's origin from the span's left edge: centred by its advance, so
// full-width punctuation keeps its place in the em, then moved just enough
// to keep its ink inside the span.
int origin_in_span(int span, const GlyphChoice &g) {
    int origin = (span - g.advance) / 2;
    int ink_right = origin + g.ink_left + g.ink_width;
    if (ink_right > span)
        origin -= ink_right - span;
    if (origin + g.ink_left < 0)
        origin = -g.ink_left;
    return origin;
}

}  // namespace

GlyphFrame::GlyphFrame() { ++open_frames; }

GlyphFrame::~GlyphFrame() {
    if (--open_frames == 0)
        release_target();
}

GlyphPainter::~GlyphPainter() { flush(); }

bool GlyphPainter::begin(bool double_strike) {
    flush();
    XftFont *primary = static_cast<XftFont *>(fl_xftfont);
    if (!primary || !fl_display)
        return false;
    draw_ = target();
    if (!draw_)
        return false;
    faces_ = &glyph_faces_for(fl_display, primary);
    double_strike_ = double_strike;
    Fl_Region clip = fl_clip_region();
    hidden_ = clip && XEmptyRegion(clip);
    XftDrawSetClip(draw_, clip);
    Fl_Color c = fl_color();
    unsigned char r, g, b;
    Fl::get_color(c, r, g, b);
    colour_.pixel = fl_xpixel(c);
    colour_.color.red = static_cast<unsigned short>(r * 0x101);
    colour_.color.green = static_cast<unsigned short>(g * 0x101);
    colour_.color.blue = static_cast<unsigned short>(b * 0x101);
    colour_.color.alpha = 0xFFFF;
    return true;
}

void GlyphPainter::text(const char *s, size_t n, int x, int baseline) {
    if (hidden_ || !draw_ || n == 0)
        return;
    const FcChar8 *utf8 = reinterpret_cast<const FcChar8 *>(s);
    XftDrawStringUtf8(draw_, &colour_, faces_->primary(), x, baseline, utf8, static_cast<int>(n));
    if (double_strike_)
        XftDrawStringUtf8(draw_, &colour_, faces_->primary(), x + 1, baseline, utf8,
                          static_cast<int>(n));
}

void GlyphPainter::cell(const char *s, size_t n, int left, int span, int baseline) {
    if (hidden_ || !draw_ || n == 0)
        return;
    size_t i = 0;
    uint32_t cp = utf8_next(s, n, &i);
    GlyphChoice choice = faces_->choose(cp);
    int x = left;
    if (!choice.font) {
        // Nothing installed has it: one box of its cells, never a gap.
        if (span > 2) {
            XftFont *primary = faces_->primary();
            int height = std::max(3, primary->ascent - 2);
            fl_rect(left + 1, baseline - height, span - 2, height);
        }
    } else {
        GlyphChoice g = choice;
        if (choice.font == faces_->primary()) {
            // The output font's own glyphs look as they always have; only
            // a wide character is centred in its two cells.
            x = left + std::max(0, (span - g.advance) / 2);
        } else if (span > 0) {
            if (g.ink_width > span) {
                // Wider than its cells even placed well: a smaller size.
                int size = std::max(1, faces_->pixel_size() * span / g.ink_width);
                g = glyph_measure(fl_display, faces_->at_size(choice.font, size), cp);
            }
            x = left + origin_in_span(span, g);
        }
        queue(g.font, cp, x, baseline);
    }
    // Marks sit on their base: without shaping they would otherwise be
    // drawn after it.
    while (i < n) {
        cp = utf8_next(s, n, &i);
        GlyphChoice mark = faces_->choose(cp);
        if (mark.font)
            queue(mark.font, cp, x, baseline);
    }
}

void GlyphPainter::queue(XftFont *font, unsigned cp, int x, int baseline) {
    queued_.push_back(XftCharFontSpec{font, cp, static_cast<short>(x), static_cast<short>(baseline)});
}

void GlyphPainter::flush() {
    if (queued_.empty())
        return;
    if (draw_ && !hidden_) {
        int n = static_cast<int>(queued_.size());
        XftDrawCharFontSpec(draw_, &colour_, queued_.data(), n);
        if (double_strike_) {
            for (XftCharFontSpec &glyph : queued_)
                ++glyph.x;
            XftDrawCharFontSpec(draw_, &colour_, queued_.data(), n);
        }
    }
    queued_.clear();
}

// ---- Fallback inside the toolkit's own text drawing ----

namespace {

// The toolkit's Xlib driver with text drawing and measuring that fall back
// per character. It stands in for the current driver with a copy of its
// state (clip stack, colour, font), which goes back when it steps out.
class FallbackTextDriver : public Fl_Xlib_Graphics_Driver {
public:
    using Fl_Xlib_Graphics_Driver::draw;
    using Fl_Xlib_Graphics_Driver::width;

    void draw(const char *str, int n, int x, int y) override;
    double width(const char *str, int n) override;
    double width(unsigned int c) override;

private:
    // Calls `plain` for each stretch the current font draws itself and
    // `fallback` for each character it lacks (with the marks after it) and
    // the cells it takes.
    template <typename Plain, typename Fallback>
    static void walk(const char *str, int n, GlyphFaces &faces, Plain plain, Fallback fallback);
};

bool all_ascii(const char *s, int n) {
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return false;
    return true;
}

template <typename Plain, typename Fallback>
void FallbackTextDriver::walk(const char *str, int n, GlyphFaces &faces, Plain plain,
                              Fallback fallback) {
    size_t len = static_cast<size_t>(n), stretch = 0, i = 0;
    while (i < len) {
        size_t start = i;
        uint32_t cp = utf8_next(str, len, &i);
        if (cp < 0x80 || faces.choose(cp).font == faces.primary())
            continue;
        while (i < len) {
            size_t next = i;
            if (display_width(utf8_next(str, len, &next)) != 0)
                break;
            i = next;
        }
        if (start > stretch)
            plain(str + stretch, static_cast<int>(start - stretch));
        fallback(str + start, i - start, display_width(cp) * faces.cell_advance());
        stretch = i;
    }
    if (len > stretch)
        plain(str + stretch, static_cast<int>(len - stretch));
}

void FallbackTextDriver::draw(const char *str, int n, int x, int y) {
    XftFont *primary = static_cast<XftFont *>(fl_xftfont);
    GlyphPainter painter;
    if (!primary || all_ascii(str, n) || !painter.begin()) {
        Fl_Xlib_Graphics_Driver::draw(str, n, x, y);
        return;
    }
    double pen = x;
    walk(
        str, n, painter.faces(),
        [&](const char *s, int k) {
            Fl_Xlib_Graphics_Driver::draw(s, k, static_cast<int>(pen + 0.5), y);
            pen += Fl_Xlib_Graphics_Driver::width(s, k);
        },
        [&](const char *s, size_t k, int span) {
            painter.cell(s, k, static_cast<int>(pen + 0.5), span, y);
            pen += span;
        });
}

double FallbackTextDriver::width(const char *str, int n) {
    XftFont *primary = static_cast<XftFont *>(fl_xftfont);
    if (!primary || all_ascii(str, n))
        return Fl_Xlib_Graphics_Driver::width(str, n);
    double total = 0;
    walk(
        str, n, glyph_faces_for(fl_display, primary),
        [&](const char *s, int k) { total += Fl_Xlib_Graphics_Driver::width(s, k); },
        [&](const char *, size_t, int span) { total += span; });
    return total;
}

double FallbackTextDriver::width(unsigned int c) {
    XftFont *primary = static_cast<XftFont *>(fl_xftfont);
    if (!primary || c < 0x80)
        return Fl_Xlib_Graphics_Driver::width(c);
    GlyphFaces &faces = glyph_faces_for(fl_display, primary);
    if (faces.choose(c).font == primary)
        return Fl_Xlib_Graphics_Driver::width(c);
    return display_width(c) * faces.cell_advance();
}

// Made once and never freed: the toolkit's driver frees its vertex buffer
// on destruction, and the copy shares it.
FallbackTextDriver *fallback_driver() {
    static FallbackTextDriver *driver = new FallbackTextDriver;
    return driver;
}

}  // namespace

// Only the state the base classes hold travels: an image surface's driver
// translates coordinates for widgets drawn at an offset, which ours does
// not, so inside one only a window's own widgets (offset 0) are exact.
GlyphFallbackScope::GlyphFallbackScope() {
    auto *current = dynamic_cast<Fl_Xlib_Graphics_Driver *>(fl_graphics_driver);
    FallbackTextDriver *ours = fallback_driver();
    if (!current || current == ours || !fl_display)
        return;
    static_cast<Fl_Xlib_Graphics_Driver &>(*ours) = *current;
    saved_ = current;
    fl_graphics_driver = ours;
}

GlyphFallbackScope::~GlyphFallbackScope() {
    if (!saved_)
        return;
    auto *current = static_cast<Fl_Xlib_Graphics_Driver *>(saved_);
    *current = static_cast<Fl_Xlib_Graphics_Driver &>(*fallback_driver());
    fl_graphics_driver = current;
}
