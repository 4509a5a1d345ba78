// Characters the output font lacks, in a real output view and input line
// under Xvfb with the fonts installed by scripts/deps: they are drawn from
// a face that has them, on the cells the display-width table gives them,
// and a character no font has is a visible box.
// GoogleTest before the X headers, whose None macro it would trip over.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/window_pixels.h"
#include "ui/glyph_fallback.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/theme.h"

extern FL_EXPORT void *fl_xftfont;

namespace {

// Code points no installed font has a glyph for: unassigned, one narrow
// and two in a wide block.
const char *const NO_FONT_NARROW = "\xcd\xb8";      // U+0378
const char *const NO_FONT_WIDE_1 = "\xe3\x82\x97";  // U+3097
const char *const NO_FONT_WIDE_2 = "\xe3\x82\x98";  // U+3098

XftFont *output_font(bool bold, int size = FONT_SIZE_OUTPUT) {
    fl_font(FONT_SLOT_OUTPUT + (bold ? 1 : 0), size);
    return static_cast<XftFont *>(fl_xftfont);
}

std::string family_of(XftFont *font) {
    FcChar8 *family = nullptr;
    FcPatternGetString(font->pattern, FC_FAMILY, 0, &family);
    return family ? reinterpret_cast<const char *>(family) : "";
}

class GlyphFallback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_look(0); }
};

TEST_F(GlyphFallback, EachScriptFindsAFaceThatHasItsCharacters) {
    struct Row {
        const char *script;
        uint32_t cp;
        const char *language;  // "" any
    };
    GlyphFaces &faces = glyph_faces_for(fl_display, output_font(false));
    for (Row row : {Row{"Han", 0x4E2D, ""},
                    Row{"Hiragana", 0x3072, "ja"}, Row{"Katakana", 0x30AB, "ja"},
                    Row{"Hangul", 0xD55C, "ko"},
                    Row{"full-width Latin", 0xFF21, ""}}) {
        SCOPED_TRACE(row.script);
        GlyphChoice choice = faces.choose(row.cp);
        ASSERT_NE(choice.font, nullptr);
        EXPECT_NE(choice.font, faces.primary());
        EXPECT_TRUE(XftCharExists(fl_display, choice.font, row.cp));
        EXPECT_GT(choice.advance, 0);
        if (*row.language) {
            EXPECT_STREQ(glyph_block_language(row.cp), row.language);
        }
    }
    std::string han = glyph_block_language(0x4E2D);
    EXPECT_TRUE(han.rfind("zh", 0) == 0 || han == "ja" || han == "ko") << han;
    EXPECT_STREQ(glyph_block_language('a'), "");

    // What the output font has stays with it; what nothing has gets no face.
    EXPECT_EQ(faces.choose(0xE9).font, faces.primary());
    EXPECT_EQ(faces.choose(0x378).font, nullptr);
    EXPECT_EQ(faces.choose(0x3097).font, nullptr);
}

TEST_F(GlyphFallback, BoldStaysBoldInTheFallbackFace) {
    XftFont *regular = glyph_faces_for(fl_display, output_font(false)).choose(0x4E2D).font;
    XftFont *bold = glyph_faces_for(fl_display, output_font(true)).choose(0x4E2D).font;
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(bold, nullptr);
    auto is_bold = [](XftFont *font) {
        int weight = 0;
        FcBool embolden = FcFalse;
        FcPatternGetInteger(font->pattern, FC_WEIGHT, 0, &weight);
        FcPatternGetBool(font->pattern, FC_EMBOLDEN, 0, &embolden);
        return embolden || weight >= FC_WEIGHT_BOLD;
    };
    EXPECT_FALSE(is_bold(regular)) << family_of(regular);
    EXPECT_TRUE(is_bold(bold)) << family_of(bold);
}

TEST_F(GlyphFallback, FontconfigIsAskedOncePerBlock) {
    GlyphFaces &faces = glyph_faces_for(fl_display, output_font(false, 23));
    unsigned long before = glyph_fallback_sorts();
    // Ideographs from all over their range share one block, Hangul another.
    for (uint32_t cp = 0x4E00; cp < 0x9FFF; cp += 97)
        faces.choose(cp);
    EXPECT_EQ(glyph_fallback_sorts(), before + 1);
    for (uint32_t cp = 0xAC00; cp < 0xD7A3; cp += 131)
        faces.choose(cp);
    EXPECT_EQ(glyph_fallback_sorts(), before + 2);
    for (uint32_t cp = 0x4E01; cp < 0x9FFF; cp += 89)
        faces.choose(cp);
    EXPECT_EQ(glyph_fallback_sorts(), before + 2);
}

// ---- What the output view puts on the screen ----

class FallbackView : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_look(0); }

    void SetUp() override {
        window = std::make_unique<Fl_Double_Window>(600, 300, "fallback view");
        view = new MudView(0, 0, 600, 300);
        window->end();
        show_and_wait(window.get());
    }
    void TearDown() override { window->hide(); }

    void out(const std::string &s) { view->append_output(s.data(), s.size()); }

    int cell_x(int column) const {
        return view->x() + MudView::PAD_LEFT + static_cast<int>(std::lround(column * view->cell_width()));
    }
    int row_y(int row) const { return view->y() + MudView::PAD_TOP + row * view->line_height(); }

    // The pixels of cells [first, first + count) of a visible row.
    std::vector<uint32_t> cells(int row, int first, int count) {
        return window_pixels(window.get(), cell_x(first), row_y(row), cell_x(first + count) - cell_x(first),
                             view->line_height());
    }
    int ink(const std::vector<uint32_t> &pixels) const {
        return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t p) {
            return p != view->colours().background;
        }));
    }
    // Leftmost and rightmost columns with ink in a row's pixels between x0 and x1.
    std::pair<int, int> ink_span(int row, int x0, int x1) {
        std::vector<uint32_t> px = window_pixels(window.get(), x0, row_y(row), x1 - x0, view->line_height());
        int lo = x1, hi = x0 - 1;
        for (size_t i = 0; i < px.size(); ++i)
            if (px[i] != view->colours().background) {
                int x = x0 + static_cast<int>(i % (x1 - x0));
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        return {lo, hi};
    }

    std::unique_ptr<Fl_Double_Window> window;
    MudView *view = nullptr;
};

TEST_F(FallbackView, DifferentWordsLookDifferentAndUnlikeTheBoxes) {
    struct Row {
        const char *script, *a, *b;
    };
    for (Row row : {Row{"Han", "\xe4\xb8\xad\xe6\x96\x87", "\xe6\x97\xa5\xe6\x9c\xac"},
                    Row{"Kana", "\xe3\x81\xb2\xe3\x82\x89", "\xe3\x82\xab\xe3\x82\xbf"},
                    Row{"Hangul", "\xed\x95\x9c\xea\xb5\xad", "\xec\x95\x88\xeb\x85\x95"}}) {
        SCOPED_TRACE(row.script);
        view->clear_output();
        out(std::string(row.a) + "\n" + row.b + "\n" + NO_FONT_WIDE_1 + NO_FONT_WIDE_2 + "\n" +
            NO_FONT_WIDE_2 + NO_FONT_WIDE_1 + "\n");
        settle();
        std::vector<uint32_t> a = cells(0, 0, 4), b = cells(1, 0, 4);
        std::vector<uint32_t> box1 = cells(2, 0, 4), box2 = cells(3, 0, 4);
        EXPECT_GT(ink(a), 20);
        EXPECT_GT(ink(b), 20);
        EXPECT_NE(a, b);
        // Boxes are all alike, and a word is not a row of them.
        EXPECT_EQ(box1, box2);
        EXPECT_GT(ink(box1), 8);
        EXPECT_NE(a, box1);
        EXPECT_NE(b, box1);
    }
}

TEST_F(FallbackView, WideCharactersKeepTheirTwoCells) {
    // Row 0: a wide character then x; row 1: two spaces then x; row 2: a
    // map line of three full-width characters, then x after six spaces.
    out("\xe4\xb8\xad" "x\n" "  x\n" "\xef\xbc\x83\xe5\xb1\xb1\xef\xbc\x83" "x\n" "      x\n");
    settle();
    EXPECT_EQ(cells(0, 2, 1), cells(1, 2, 1));  // the x lands where ASCII puts it
    EXPECT_EQ(cells(2, 6, 1), cells(3, 6, 1));
    EXPECT_GT(ink(cells(0, 2, 1)), 3);

    // The glyph stays inside its two cells, centred.
    auto [lo, hi] = ink_span(0, cell_x(0) - 4, cell_x(2));
    EXPECT_GE(lo, cell_x(0));
    EXPECT_LT(hi, cell_x(2));
    int left_gap = lo - cell_x(0), right_gap = cell_x(2) - 1 - hi;
    EXPECT_LE(std::abs(left_gap - right_gap), 3) << left_gap << " " << right_gap;
}

TEST_F(FallbackView, NarrowFallbackGlyphIsShrunkIntoItsCell) {
    // U+2460, circled digit one: one cell, but fallback faces draw it an em
    // wide. Between two x's it must not reach their cells.
    out("x\xe2\x91\xa0x\n" "x x\n");
    settle();
    EXPECT_EQ(cells(0, 0, 1), cells(1, 0, 1));
    EXPECT_EQ(cells(0, 2, 1), cells(1, 2, 1));
    EXPECT_GT(ink(cells(0, 1, 1)), 3);
}

TEST_F(FallbackView, CharacterNoFontHasIsABoxOfItsCells) {
    out(std::string("a") + NO_FONT_NARROW + "b\n" + "a b\n" + NO_FONT_WIDE_1 + "b\n" + "  b\n");
    settle();
    EXPECT_GT(ink(cells(0, 1, 1)), 6);       // visible, not a gap
    EXPECT_EQ(cells(0, 2, 1), cells(1, 2, 1));  // and exactly one cell wide
    EXPECT_GT(ink(cells(2, 0, 2)), 10);
    EXPECT_EQ(cells(2, 2, 1), cells(3, 2, 1));
    auto [lo, hi] = ink_span(2, cell_x(0), cell_x(2));
    EXPECT_GT(hi - lo, cell_x(2) - cell_x(0) - 5);  // spans both cells
}

TEST_F(FallbackView, BoldFallbackTextDiffersFromRegular) {
    out("\xe4\xb8\xad\xe6\x96\x87\n\x1b[1m\xe4\xb8\xad\xe6\x96\x87\x1b[0m\n");
    settle();
    std::vector<uint32_t> regular = cells(0, 0, 4), bold = cells(1, 0, 4);
    EXPECT_NE(regular, bold);
    EXPECT_GT(ink(bold), ink(regular));
}

TEST_F(FallbackView, SelectionAndCopyStillWorkOnCellsAndBytes) {
    out("\xe4\xb8\xad\xe6\x96\x87x\n");
    settle();
    TextPos p = view->hit_test(cell_x(2) + 1, row_y(0) + 3);
    EXPECT_EQ(p.offset, 3u);
    view->set_selection(TextPos{p.line, 3}, TextPos{p.line, 7});
    EXPECT_EQ(view->selected_text(), "\xe6\x96\x87x");
    settle();
    // The selection is painted over the second character's two cells.
    std::vector<uint32_t> px = cells(0, 2, 2);
    EXPECT_TRUE(std::count(px.begin(), px.end(), view->colours().selection) > 0);
}

// A window the view drew straight into (no back buffer) goes away, and the
// next frame elsewhere must not touch what was left of it on the X server.
int x_errors = 0;
int count_x_error(Display *, XErrorEvent *) {
    ++x_errors;
    return 0;
}

TEST(FallbackWindows, WindowsComeAndGoWithoutXErrors) {
    init_look(0);
    settle();
    XSync(fl_display, False);
    auto previous = XSetErrorHandler(count_x_error);
    x_errors = 0;
    for (int i = 0; i < 3; ++i) {
        auto window = std::make_unique<Fl_Window>(300, 100, "single buffered");
        auto *view = new MudView(0, 0, 300, 100);
        window->end();
        std::string text = "\xe4\xb8\xad\xe6\x96\x87 " + std::to_string(i) + "\n";
        view->append_output(text.data(), text.size());
        show_and_wait(window.get());
        window->hide();
        window.reset();
        XSync(fl_display, False);
    }
    settle();
    XSync(fl_display, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(x_errors, 0);
}

// Screenshot mode draws the window into an image surface: the glyphs must
// come out there as they do on the screen.
TEST(FallbackWindows, ImageSurfaceShowsTheSameGlyphs) {
    init_look(0);
    Fl_Double_Window window(400, 120, "image surface");
    auto *view = new MudView(0, 0, 400, 70);
    auto *line = new InputLine(0, 70, 400, 46);
    window.end();
    std::string text = "\xe4\xb8\xad\xe6\x96\x87 \xe3\x81\xb2\xe3\x82\x89 \xed\x95\x9c\xea\xb5\xad\n";
    view->append_output(text.data(), text.size());
    line->value("\xe4\xbd\xa0\xe5\xa5\xbd \xec\x95\x88\xeb\x85\x95");
    show_and_wait(&window);
    std::vector<uint32_t> screen = window_pixels(&window, 0, 0, 400, 120);

    Fl_Image_Surface surface(400, 120);
    surface.set_current();
    surface.draw(&window);
    Fl_RGB_Image *image = surface.image();
    Fl_Display_Device::display_device()->set_current();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->d(), 3);
    const unsigned char *rgb = reinterpret_cast<const unsigned char *>(image->data()[0]);
    std::vector<uint32_t> drawn(screen.size());
    for (size_t i = 0; i < drawn.size(); ++i)
        drawn[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    delete image;
    // The view must match exactly; the input line may differ by its cursor,
    // which the picture need not show.
    size_t view_pixels = size_t(400) * 70;
    EXPECT_TRUE(std::equal(screen.begin(), screen.begin() + view_pixels, drawn.begin()));
    int differing = 0;
    for (size_t i = view_pixels; i < screen.size(); ++i)
        differing += screen[i] != drawn[i];
    EXPECT_LT(differing, 60);  // at most the cursor
    uint32_t bg = theme_colour(THEME_TEXT_BG);
    EXPECT_GT(std::count_if(drawn.begin() + view_pixels + 400 * 10, drawn.end(),
                            [&](uint32_t p) { return p != bg; }),
              200);
}

// ---- The input line ----

class FallbackInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_look(0); }

    void SetUp() override {
        window = std::make_unique<Fl_Double_Window>(600, 60, "fallback input");
        line = new InputLine(0, 0, 600, 46);
        window->end();
        show_and_wait(window.get());
    }
    void TearDown() override { window->hide(); }

    // The text area's pixels from the left of the text, `w` wide.
    std::vector<uint32_t> text_pixels(const char *value, int from, int w) {
        line->value(value);
        line->position(0);  // the cursor stays out of the way
        settle();
        return window_pixels(window.get(), line->x() + Fl::box_dx(line->box()) + from, 8, w, 30);
    }
    int m_width() {
        fl_font(line->textfont(), line->textsize());
        return static_cast<int>(fl_width("M"));
    }
    int ink(const std::vector<uint32_t> &pixels) {
        uint32_t bg = theme_colour(THEME_TEXT_BG);
        return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t p) { return p != bg; }));
    }

    std::unique_ptr<Fl_Double_Window> window;
    InputLine *line = nullptr;
};

TEST_F(FallbackInput, TypedWordsAreReadableAndKeepTheirCells) {
    int m = m_width();
    ASSERT_GT(m, 3);
    struct Row {
        const char *script, *a, *b;
    };
    for (Row row : {Row{"Han", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xb8\x96\xe7\x95\x8c"},
                    Row{"Kana", "\xe3\x81\x93\xe3\x82\x93", "\xe3\x82\xab\xe3\x82\xbf"},
                    Row{"Hangul", "\xec\x95\x88\xeb\x85\x95", "\xed\x95\x9c\xea\xb5\xad"}}) {
        SCOPED_TRACE(row.script);
        std::vector<uint32_t> a = text_pixels(row.a, 2, 4 * m);
        std::vector<uint32_t> b = text_pixels(row.b, 2, 4 * m);
        std::vector<uint32_t> boxes = text_pixels((std::string(NO_FONT_WIDE_1) + NO_FONT_WIDE_2).c_str(), 2, 4 * m);
        EXPECT_GT(ink(a), 20);
        EXPECT_NE(a, b);
        EXPECT_NE(a, boxes);
        EXPECT_GT(ink(boxes), 8);  // what no font has is still visible
    }
    // A wide character takes two cells: the x after it is where it is after
    // two ASCII letters.
    EXPECT_EQ(text_pixels("\xe4\xb8\xad" "x", 2 * m, m), text_pixels("  x", 2 * m, m));
}

TEST_F(FallbackInput, ClicksLandOnTheCharacterDrawnThere) {
    int m = m_width();
    line->value("\xe4\xb8\xad\xe6\x96\x87x");
    settle();
    int text_x = line->x() + Fl::box_dx(line->box());
    // Just inside the right half of the second ideograph puts the cursor
    // after it; the left half of the first one, before it.
    for (auto [x, expected] : {std::pair<int, int>{text_x + 3 * m + 2, 6},
                               std::pair<int, int>{text_x + m / 2, 0},
                               std::pair<int, int>{text_x + 2 * m + 2, 3}}) {
        Fl::e_x = Fl::e_x_root = x;
        Fl::e_y = Fl::e_y_root = 20;
        Fl::e_clicks = 0;
        Fl::e_state = FL_BUTTON1;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        line->handle(FL_PUSH);
        Fl::e_state = 0;
        line->handle(FL_RELEASE);
        EXPECT_EQ(line->position(), expected) << "at " << x - text_x;
    }
}

}  // namespace
