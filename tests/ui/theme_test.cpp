// Themes, box styles, widget styles and font families, on a real X server.
#include "ui/theme.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <gtest/gtest.h>
// after the test framework: it pulls in X11 headers, whose macros clash with it
#include <FL/Fl_Text_Editor.H>

#include <algorithm>
#include <memory>

#include "tests/ui/window_pixels.h"
#include "ui/font_families.h"
#include "ui/widget_style.h"

namespace {

// The toolkit's RGB colours have the form 0xRRGGBB00, so the value is shifted up by 8 bits. Black
// would shift to 0, which the toolkit reads as colour index 0, so it becomes FL_BLACK instead. The
// top byte of the input is dropped: 0xFF000001 keeps only 0x000001.
TEST(Theme, ToolkitColourShiftsAndAvoidsIndexZero) {
    EXPECT_EQ(to_toolkit_colour(0x123456), Fl_Color(0x12345600));
    EXPECT_EQ(to_toolkit_colour(0x000000), FL_BLACK);
    EXPECT_EQ(to_toolkit_colour(0xFF000001), Fl_Color(0x00000100));
}

TEST(Theme, MakingAThemeCurrentSetsToolkitColours) {
    // Making theme 2 current writes its entries into the toolkit's named colours. The values below
    // are read back in the 0xRRGGBB00 form.
    apply_theme_colours(2);
    EXPECT_EQ(current_theme(), 2);
    EXPECT_EQ(Fl::get_color(FL_BACKGROUND_COLOR), 0xF3F4F600u);
    EXPECT_EQ(Fl::get_color(FL_BACKGROUND2_COLOR), 0xFFFFFF00u);
    EXPECT_EQ(Fl::get_color(FL_FOREGROUND_COLOR), 0x1F232800u);
    EXPECT_EQ(Fl::get_color(FL_SELECTION_COLOR), 0xC9D8F000u);
    EXPECT_EQ(Fl::get_color(FL_INACTIVE_COLOR), 0x6B728000u);
    // These toolkit colour indices take entries 12 to 19 of the theme's table, in this order. For
    // example, index 39 holds entry 12 shifted left by 8.
    const Fl_Color shades[8] = {39, 45, 47, 50, 52, 54, 56, 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Fl::get_color(shades[i]), theme_colours(2).colour[12 + i] << 8) << shades[i];
    uint32_t palette[16];
    // The 16-entry terminal palette follows the current theme, here theme 2.
    ansi_palette(palette);
    EXPECT_EQ(palette[0], 0x2B2B2Bu);
    EXPECT_EQ(palette[15], 0x111111u);
    EXPECT_EQ(theme_colour(THEME_ACCENT), 0xC88A12u);
    // Any number outside the known themes makes theme 0 current, and its colours then apply.
    apply_theme_colours(99);  // out of range: the default theme
    EXPECT_EQ(current_theme(), 0);
    EXPECT_EQ(theme_fl_colour(THEME_TEXT), Fl_Color(0xD5DCE600));
}

// Family grouping and choice, on made-up font lists.
TEST(FontFamilies, StyleEndingsAreRemovedRepeatedly) {
    // family_of strips trailing style words one after another until none is left. "Foo Bold
    // Regular" loses both words. "Boldface" stays whole because its style word is not a separate
    // word.
    struct Row {
        const char *display, *family;
    };
    for (Row row : {Row{"Consolas", "Consolas"}, Row{"Consolas Bold Italic", "Consolas"},
                    Row{"DejaVu Sans Mono bold italic", "DejaVu Sans Mono"},
                    Row{"Lucida Console Regular", "Lucida Console"},
                    Row{"Garamond Book Oblique", "Garamond"}, Row{"Times Roman", "Times"},
                    Row{"Foo Bold Regular", "Foo"}, Row{"Boldface", "Boldface"}})
        EXPECT_EQ(family_of(row.display), row.family) << row.display;
}

TEST(FontFamilies, MapKeepsFirstFaceAndSynthesisesMissingStyles) {
    // Each listing is a display name, a face name and a style number from 0 to 3. The face name's
    // first character marks the style: ' ' for regular, 'B' bold, 'I' italic, 'P' bold italic.
    FamilyMap map = build_family_map({
        {"Mono One", " Mono One", 0},
        {"Mono One Bold Italic", "PMono One", 3},
        {"Mono One Regular", " Duplicate", 0},
        {"Heavy Bold", "BHeavy", 1},
        {".Hidden", " .Hidden", 0},
        {"@Vertical", " @Vertical", 0},
        {"", " Empty", 0},
        {"No Internal", "", 0},
    });
    ASSERT_EQ(map.count("Mono One"), 1u);
    // "Mono One Regular" joins the "Mono One" family, but the first face listed for a style is
    // kept. Slot 0 therefore stays " Mono One", not " Duplicate".
    auto faces = map["Mono One"];
    EXPECT_EQ(faces[0], " Mono One");
    // A missing bold or italic face is made by putting that style's prefix before the regular
    // face's name.
    EXPECT_EQ(faces[1], "BMono One");  // synthesised
    EXPECT_EQ(faces[2], "IMono One");  // synthesised
    EXPECT_EQ(faces[3], "PMono One");  // listed
    // Without a regular face nothing can be derived from it, so the italic stays empty too.
    EXPECT_EQ(map["Heavy"][0], "");  // known only in bold: never chosen, never listed
    EXPECT_EQ(map["Heavy"][1], "BHeavy");
    EXPECT_EQ(map["Heavy"][2], "");
    // A display name starting with '.' or '@', an empty display name and an empty face name are
    // each left out of the map.
    EXPECT_EQ(map.count(".Hidden") + map.count("@Vertical") + map.count("") +
                  map.count("No Internal"),
              0u);
}

TEST(FontFamilies, OutputFamilyFallsBackInOrder) {
    // Builds a regular-only listing whose face name is the family name with a ' ' prefix.
    auto family = [](const char *name) { return FontListing{name, std::string(" ") + name, 0}; };
    struct Row {
        std::vector<FontListing> fonts;
        std::string preferred, chosen;
    };
    // An installed preferred family wins. Otherwise candidates are tried in a fixed order:
    // Consolas before Lucida Console, then DejaVu Sans Mono. Liberation Mono never beats DejaVu
    // Sans Mono. With nothing matching, "Courier New" comes back. A family with only a bold face
    // is passed over even when preferred.
    const Row rows[] = {
        {{family("Consolas"), family("Lucida Console")}, "", "Consolas"},
        {{family("Lucida Console"), family("DejaVu Sans Mono")}, "", "Lucida Console"},
        {{family("Liberation Mono"), family("DejaVu Sans Mono")}, "", "DejaVu Sans Mono"},
        {{family("Noto Sans Mono")}, "", "Noto Sans Mono"},
        {{family("Arial")}, "", "Courier New"},
        {{family("Fira Code"), family("Consolas")}, "Fira Code", "Fira Code"},
        {{family("Consolas")}, "Not Installed", "Consolas"},
        {{{"Bold Only Bold", "BBold Only", 1}, family("Consolas")}, "Bold Only", "Consolas"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(pick_family(build_family_map(row.fonts), output_family_candidates(row.preferred),
                              OUTPUT_LAST_RESORT),
                  row.chosen)
            << row.preferred;
    // The interface choice works the same way. With an empty map it falls back to "Arial".
    FamilyMap windows = build_family_map({family("Segoe UI"), family("DejaVu Sans")});
    EXPECT_EQ(pick_family(windows, interface_family_candidates(), INTERFACE_LAST_RESORT),
              "Segoe UI");
    EXPECT_EQ(pick_family({}, interface_family_candidates(), INTERFACE_LAST_RESORT), "Arial");
}

// The real toolkit under Xvfb, with Debian's DejaVu, Liberation and Noto fonts.
class Look : public ::testing::Test {
protected:
    // Unlike the tests above, these need the installed fonts, so the look is set up once from
    // them.
    static void SetUpTestSuite() { init_look(0); }
};

// With DejaVu installed, the four output slots from FONT_SLOT_OUTPUT hold that family's regular,
// bold, italic and bold-italic faces.
TEST_F(Look, SystemFontsFillTheSlots) {
    EXPECT_EQ(output_family_name(), "DejaVu Sans Mono");
    EXPECT_EQ(default_output_family(), "DejaVu Sans Mono");
    EXPECT_EQ(interface_family_name(), "DejaVu Sans");
    EXPECT_STREQ(Fl::get_font(FONT_SLOT_OUTPUT), " DejaVu Sans Mono");
    EXPECT_STREQ(Fl::get_font(FONT_SLOT_OUTPUT + 1), "BDejaVu Sans Mono");
    EXPECT_STREQ(Fl::get_font(FONT_SLOT_UI), " DejaVu Sans");
    EXPECT_STREQ(Fl::get_font(FONT_SLOT_UI_REGULAR), " DejaVu Sans");
    EXPECT_STREQ(Fl::get_font(FONT_SLOT_UI_BOLD), "BDejaVu Sans");
    EXPECT_EQ(FL_NORMAL_SIZE, 13);

    // Changing the output family rebinds all four output slots. Slot +3 takes the bold-italic
    // face, here "PLiberation Mono".
    set_output_family("Liberation Mono");
    EXPECT_EQ(output_family_name(), "Liberation Mono");
    EXPECT_STREQ(Fl::get_font(FONT_SLOT_OUTPUT + 3), "PLiberation Mono");
    // An unknown family does not empty the slots: the default output family is put back.
    set_output_family("No Such Family");
    EXPECT_EQ(output_family_name(), "DejaVu Sans Mono");
    EXPECT_STREQ(Fl::get_font(FONT_SLOT_OUTPUT), " DejaVu Sans Mono");

    // face_name gives "" for an unknown family and for a style outside 0 to 3.
    EXPECT_EQ(face_name("DejaVu Sans Mono", 2), "IDejaVu Sans Mono");
    EXPECT_EQ(face_name("No Such Family", 0), "");
    EXPECT_EQ(face_name("DejaVu Sans Mono", 4), "");
}

TEST_F(Look, MonospaceTestListsOnlyFixedPitchFamilies) {
    // true keeps fixed-pitch families only. Both lists hold each family once, under its family
    // name.
    std::vector<std::string> mono = list_family_names(true);
    std::vector<std::string> all = list_family_names(false);
    auto has = [](const std::vector<std::string> &v, const char *name) {
        return std::find(v.begin(), v.end(), name) != v.end();
    };
    for (const char *name : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"}) {
        EXPECT_TRUE(has(mono, name)) << name;
        EXPECT_TRUE(has(all, name)) << name;
    }
    for (const char *name : {"DejaVu Sans", "Liberation Serif"}) {
        EXPECT_FALSE(has(mono, name)) << name;
        EXPECT_TRUE(has(all, name)) << name;
    }
    // The full list comes back sorted, and the fixed-pitch list is strictly shorter than it.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_LT(mono.size(), all.size());
}

TEST_F(Look, BoxStylesAreRounded) {
    // Each of these rounded box types leaves a 1-pixel border on every side: dx 1, so dw is 2.
    for (Fl_Boxtype box : {FL_UP_BOX, FL_DOWN_BOX, FL_THIN_UP_BOX, FL_THIN_DOWN_BOX,
                           FL_ENGRAVED_BOX, FL_BORDER_BOX, FL_UP_FRAME, FL_DOWN_FRAME}) {
        EXPECT_EQ(Fl::box_dx(box), 1) << box;
        EXPECT_EQ(Fl::box_dw(box), 2) << box;
    }
    // FL_UP_BOX and FL_BORDER_BOX share one drawing function.
    EXPECT_EQ(Fl::get_boxtype(FL_UP_BOX), Fl::get_boxtype(FL_BORDER_BOX));
    EXPECT_EQ(Fl::box_dx(FL_FLAT_BOX), 0);

    // Pixels are compared against theme 0's table, so theme 0 is made current first.
    apply_theme_colours(0);
    Fl_Double_Window window(200, 100);
    window.color(theme_fl_colour(THEME_WINDOW_BG));
    Fl_Button button(20, 20, 100, 30);
    style_button(&button);
    Fl_Button small(150, 20, 30, 10);
    style_button(&small);
    window.end();
    show_and_wait(&window);
    const uint32_t *c = theme_colours(0).colour;
    // (20,20) is the button's own corner, left in the window colour because the corner is rounded
    // off.
    EXPECT_EQ(window_pixel(&window, 20, 20), c[THEME_WINDOW_BG]);   // cut corner
    EXPECT_EQ(window_pixel(&window, 70, 20), c[THEME_BORDER]);      // top edge
    EXPECT_EQ(window_pixel(&window, 20, 35), c[THEME_BORDER]);      // left edge
    EXPECT_EQ(window_pixel(&window, 26, 26), c[THEME_BUTTON_BG]);   // inside
    // The small button starts at (150,20) and is 10 pixels high. Its corner radius drops to 2, so
    // (152,22), 2 pixels in on each side, is already its fill.
    EXPECT_EQ(window_pixel(&window, 152, 22), c[THEME_BUTTON_BG]);  // radius 2 when short
    EXPECT_EQ(window_pixel(&window, 23, 23), c[THEME_BUTTON_BG]);
    window.hide();
}

TEST_F(Look, WidgetStylesUseThemeEntriesAndSlots) {
    // The expected values are theme 1's entries, written out.
    apply_theme_colours(1);
    Fl_Button plain(0, 0, 10, 10), primary(0, 0, 10, 10);
    Fl_Input mono(0, 0, 10, 10), text(0, 0, 10, 10);
    style_button(&plain);
    style_primary_button(&primary);
    style_field(&mono, true);
    style_field(&text, false);

    EXPECT_EQ(plain.box(), FL_UP_BOX);
    EXPECT_EQ(plain.color(), to_toolkit_colour(0x1E1E1E));
    EXPECT_EQ(plain.selection_color(), to_toolkit_colour(0x2A2A2A));
    EXPECT_EQ(plain.labelcolor(), to_toolkit_colour(0xE6E6E6));
    EXPECT_EQ(plain.labelfont(), FONT_SLOT_UI_REGULAR);
    EXPECT_EQ(plain.labelsize(), 13);
    EXPECT_FALSE(plain.visible_focus());

    EXPECT_EQ(primary.color(), to_toolkit_colour(0xE9B44C));
    // The pressed colour is the accent mixed toward black, with the accent weighted 0.67.
    EXPECT_EQ(primary.selection_color(),
              fl_color_average(to_toolkit_colour(0xE9B44C), FL_BLACK, 0.67f));
    EXPECT_EQ(primary.labelcolor(), FL_BLACK);  // entry 0 of "black" is 000000
    EXPECT_EQ(primary.labelfont(), FONT_SLOT_UI_BOLD);

    EXPECT_EQ(mono.box(), FL_DOWN_BOX);
    EXPECT_EQ(mono.textfont(), FONT_SLOT_OUTPUT);
    EXPECT_EQ(text.textfont(), FONT_SLOT_UI_REGULAR);
    EXPECT_EQ(text.textsize(), 14);
    EXPECT_EQ(text.cursor_color(), to_toolkit_colour(0xE9B44C));
    EXPECT_EQ(text.selection_color(), to_toolkit_colour(0x3A3A3A));
    EXPECT_EQ(text.labelcolor(), to_toolkit_colour(0x8A8A8A));
    EXPECT_EQ(text.labelsize(), 12);
    EXPECT_EQ(text.align(), FL_ALIGN_TOP_LEFT);

    // A menu and an editor carry a field's label; a check box, like the
    // buttons, takes no keyboard focus.
    Fl_Choice choice(0, 0, 10, 10);
    Fl_Text_Editor editor(0, 0, 10, 10);
    Fl_Check_Button check(0, 0, 10, 10);
    style_choice(&choice);
    style_editor(&editor);
    style_check_box(&check);
    for (Fl_Widget *w : {static_cast<Fl_Widget *>(&choice), static_cast<Fl_Widget *>(&editor)}) {
        EXPECT_EQ(w->labelcolor(), to_toolkit_colour(0x8A8A8A));
        EXPECT_EQ(w->labelsize(), 12);
        EXPECT_EQ(w->align(), FL_ALIGN_TOP_LEFT);
        EXPECT_EQ(w->color(), FL_BLACK);
    }
    EXPECT_EQ(choice.down_box(), FL_DOWN_BOX);
    EXPECT_EQ(choice.textsize(), 14);
    EXPECT_EQ(editor.box(), FL_DOWN_BOX);
    EXPECT_EQ(editor.textfont(), FONT_SLOT_OUTPUT);
    EXPECT_EQ(check.selection_color(), to_toolkit_colour(0xE9B44C));
    EXPECT_FALSE(check.visible_focus());
    // Theme 0 is put back so later tests see the default colours.
    apply_theme_colours(0);
}

}  // namespace
