// The font, scrollback and about dialogs on a real X server: what each
// shows, what its buttons and keys do, and what it answers.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Spinner.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tests/ui/dialog_step.h"
#include "tests/ui/key_event.h"
#include "tests/ui/window_pixels.h"
#include "ui/about_dialog.h"
#include "ui/font_coverage.h"
#include "ui/font_dialog.h"
#include "ui/scrollback_dialog.h"
#include "ui/theme.h"

namespace {

// The fixture runs init_look(0) once, before the suite's first test, so every dialog below is
// built with the look and font slots already set up.
struct SmallDialogTest : ::testing::Test {
    static void SetUpTestSuite() { init_look(0); }
};

// Delivers a key straight to the window, as the toolkit would. `text` is what the key types:
// "\033" for Escape, "\r" for Enter. `state` goes to set_key_event unchanged and is 0 by default.
void press(Fl_Window *window, int key, const std::string &text = "", int state = 0)
{
    set_key_event(key, text, state);
    Fl::handle(FL_KEYBOARD, window);
}

// Browser lines count from 1, so 0 means no line holds `text`. Callers pass the result to select()
// without checking it.
int line_of(Fl_Hold_Browser *list, const std::string &text)
{
    for (int i = 1; i <= list->size(); i++)
        if (text == list->text(i))
            return i;
    return 0;
}

// An icon font (fonts-font-awesome, installed for this) is a family with
// no letters: the dialog would list its name as a row of boxes.
TEST_F(SmallDialogTest, FontDialogListsOnlyFamiliesWithLatinLetters)
{
    // `latin` is what family_has_latin_letters must answer. The cases cover letter case, a font
    // for another script, the icon font, and a name with no font behind it.
    struct Case {
        const char *family;
        bool latin;
    };
    const Case cases[] = {
        {"DejaVu Sans Mono", true},
        {"dejavu sans mono", true},  // as the toolkit may list it
        {"WenQuanYi Micro Hei Mono", true},  // another script's font with Latin letters too
        {"FontAwesome", false},
        {"No Such Family Anywhere", true},  // nothing known: not hidden on a guess
    };
    for (const Case &c : cases)
        EXPECT_EQ(family_has_latin_letters(c.family), c.latin) << c.family;
    // Every family the font dialog would list must pass the same check.
    const std::vector<std::string> &families = monospaced_families();
    for (const std::string &f : families)
        EXPECT_TRUE(family_has_latin_letters(f)) << f;
    // Its missing letters all have one width: the width test alone takes it
    // for monospaced.
    std::vector<std::string> all = list_family_names(true);
    // This guard shows that the raw fixed-pitch listing does report the icon font. Its absence
    // from `families` on the next line therefore comes from the Latin filter, not from the font
    // being missing.
    EXPECT_NE(std::find(all.begin(), all.end(), "FontAwesome"), all.end()) << "the icon font is installed";
    EXPECT_EQ(std::find(families.begin(), families.end(), "FontAwesome"), families.end());
}

TEST_F(SmallDialogTest, FontDialogListsMonospacedFamiliesOnceAndPreviews)
{
    // `other` ends as the last listed family that is not the current one and has a regular face.
    // When no such family exists it stays empty, and the steps skip selecting it.
    const std::vector<std::string> &families = monospaced_families();
    ASSERT_FALSE(families.empty());
    std::string current = default_output_family();
    ASSERT_NE(std::find(families.begin(), families.end(), current), families.end());
    std::string other;
    for (const std::string &f : families)
        if (f != current && !face_name(f, 0).empty())
            other = f;

    // Cancel after previewing another family and size: nothing changes.
    std::string family = current;
    // A starting size that differs from every value set below, so both a change and a lack of
    // change can be seen.
    int size = 14;
    // The step is armed before font_dialog is called. The dialog only gives its answer once it is
    // closed, and the step's callback is what closes it.
    Step<FontDialog> cancel{[&](FontDialog *d) {
        EXPECT_EQ(d->w(), 520);
        EXPECT_EQ(d->h(), 420);
        EXPECT_STREQ(d->label(), "Font");
        EXPECT_EQ(d->chosen_family(), current);
        // The sample draws from the preview slot. Choosing a family rebinds that slot, not the
        // output slot.
        EXPECT_EQ(d->sample()->labelfont(), FONT_SLOT_PREVIEW);
        EXPECT_EQ(d->families()->size(), static_cast<int>(families.size()));
        if (!other.empty()) {
            // select() alone does not run the browser's callback, so do_callback() follows it. The
            // spinner below works the same way.
            d->families()->select(line_of(d->families(), other));
            d->families()->do_callback();
            EXPECT_STREQ(Fl::get_font(FONT_SLOT_PREVIEW), face_name(other, 0).c_str());
        }
        d->size_spinner()->value(20);
        d->size_spinner()->do_callback();
        EXPECT_EQ(d->sample()->labelsize(), 20);
        d->cancel_button()->do_callback();
    }};
    cancel.arm();
    // Cancel returns false and leaves both arguments untouched: the preview at 20 never reaches
    // `size`.
    EXPECT_FALSE(font_dialog(family, size));
    EXPECT_TRUE(cancel.ran);
    EXPECT_EQ(family, current);
    EXPECT_EQ(size, 14);

    // Use font hands back the family and size; the list was not made again.
    Step<FontDialog> use{[&](FontDialog *d) {
        if (!other.empty()) {
            d->families()->select(line_of(d->families(), other));
            d->families()->do_callback();
        }
        d->size_spinner()->value(18);
        d->size_spinner()->do_callback();
        d->use_button()->do_callback();
    }};
    use.arm();
    EXPECT_TRUE(font_dialog(family, size));
    // With no other usable family, "Use font" hands back the current one.
    EXPECT_EQ(family, other.empty() ? current : other);
    EXPECT_EQ(size, 18);
    // monospaced_family_searches counts how often the family list was built. It stays 1 after the
    // first test's calls and two dialogs, because the list is kept and reused.
    EXPECT_EQ(monospaced_family_searches(), 1);

    // Escape hides it: a cancel.
    Step<FontDialog> escape{[&](FontDialog *d) { press(d, FL_Escape, "\033"); }};
    escape.arm();
    // Escape closes the dialog the same way Cancel does, so font_dialog returns false.
    EXPECT_FALSE(font_dialog(family, size));
}

TEST_F(SmallDialogTest, ScrollbackDialogTakesCountsInRangeOnly)
{
    struct Case {
        std::string typed;
        bool accepted;
    };
    // The accepted range is 1000 to 2000000 inclusive; 999 and 2000001 are the first values
    // outside it. Words, an empty field, a negative count and a number too large for a long are
    // all refused.
    const Case cases[] = {
        {"1000", true}, {"2000000", true}, {"250000", true}, {"999", false}, {"2000001", false},
        {"lots", false}, {"", false},   {"-5000", false},  {"99999999999999999999", false},
    };
    for (const Case &c : cases) {
        // Each case starts from 100000, which is why the field first shows "100000".
        long lines = 100000;
        std::string error;
        bool still_open = false;
        Step<ScrollbackDialog> step{[&](ScrollbackDialog *d) {
            EXPECT_EQ(d->field()->value(), std::string("100000"));
            EXPECT_EQ(Fl::focus(), d->field());
            d->field()->value(c.typed.c_str());
            // Save keeps the dialog open on a bad count, so its being shown after Enter means the
            // count was refused. Cancel then closes it, letting scrollback_dialog return.
            press(d, FL_Enter, "\r");  // Enter is Save's shortcut
            error = d->error_text();
            still_open = d->shown();
            if (still_open)
                d->button("Cancel")->do_callback();
        }};
        step.arm();
        bool saved = scrollback_dialog(lines);
        EXPECT_EQ(saved, c.accepted) << c.typed;
        EXPECT_EQ(still_open, !c.accepted) << c.typed;
        if (c.accepted) {
            // An accepted count comes back parsed: "250000" gives 250000.
            EXPECT_EQ(lines, std::stol(c.typed));
        } else {
            // A refused count leaves `lines` as it was and shows one fixed error text, whatever
            // was typed.
            EXPECT_EQ(lines, 100000);
            EXPECT_EQ(error, "Choose a number from 1000 to 2000000.") << c.typed;
        }
    }
}

TEST_F(SmallDialogTest, ScrollbackPresetsFillTheFieldWithoutClosing)
{
    long lines = 20000;
    Step<ScrollbackDialog> step{[&](ScrollbackDialog *d) {
        EXPECT_EQ(d->w(), 440);
        EXPECT_EQ(d->h(), 240);
        // Each preset only replaces the field's text. The last one, 500000, is what Save takes,
        // overwriting the starting 20000.
        for (const char *preset : {"10000", "100000", "500000"}) {
            d->button(preset)->do_callback();
            EXPECT_EQ(d->field()->value(), std::string(preset));
            EXPECT_TRUE(d->shown());
        }
        d->button("Save")->do_callback();
    }};
    step.arm();
    EXPECT_TRUE(scrollback_dialog(lines));
    EXPECT_EQ(lines, 500000);
}

TEST_F(SmallDialogTest, AboutNamesTheProgramAndCloses)
{
    // The window is built but never shown here. Its children's labels are joined one per line, so
    // each find() checks a whole line.
    Fl_Double_Window *about = make_about_window();
    EXPECT_STREQ(about->label(), "About Brackle");
    EXPECT_EQ(about->w(), 440);
    EXPECT_EQ(about->h(), 250);
    std::string texts;
    for (int i = 0; i < about->children(); i++)
        if (about->child(i)->label())
            texts += std::string(about->child(i)->label()) + "\n";
    EXPECT_NE(texts.find("Brackle 1.0\n"), std::string::npos);
    EXPECT_NE(texts.find("Type #help in the input for the command reference.\n"), std::string::npos);
    // This window was only inspected, so the test deletes it itself. about_dialog below makes and
    // shows its own.
    delete about;

    // The step finds the button labelled "Close" among the children and runs its callback, which
    // ends about_dialog.
    Step<Fl_Double_Window> step{[&](Fl_Double_Window *w) {
        EXPECT_STREQ(w->label(), "About Brackle");
        for (int i = 0; i < w->children(); i++)
            if (w->child(i)->label() && std::string(w->child(i)->label()) == "Close")
                w->child(i)->do_callback();
    }};
    step.arm();
    about_dialog();
    EXPECT_TRUE(step.ran);
}

}  // namespace
