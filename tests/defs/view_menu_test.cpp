// The View and Help menu items that open the small dialogs, in the running
// shell: what an answer changes in the view, the input line and
// settings.ini, and that a cancel changes nothing.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/window/main_window.h"
#include "app/window/menu.h"
#include "ui/font_dialog.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/scrollback_dialog.h"
#include "ui/theme.h"

#include "tests/app/temp_folder.h"
#include "tests/defs/shell.h"
#include "tests/ui/dialog_step.h"
#include "tests/ui/key_event.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Spinner.H>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Reads the settings.ini that the shell wrote into the configuration folder from start_shell,
// whose path already ends in "/".
std::string settings_file() { return read_file(start_shell() + "settings.ini"); }

class ViewMenuTest : public ::testing::Test {
protected:
    // The shell starts once per test process, and start_shell waits until the start-up connect
    // dialog is cancelled, so no dialog can open mid-test and take the key presses.
    static void SetUpTestSuite() { start_shell(); }
};

TEST_F(ViewMenuTest, ScrollbackChoiceIsAppliedAndStoredAtOnce)
{
    // Runs once the ScrollbackDialog is up: it picks 500000 with that button, then answers the
    // dialog with Enter as a key event.
    Step<ScrollbackDialog> step{[](ScrollbackDialog *d) {
        d->button("500000")->do_callback();
        set_key_event(FL_Enter, "\r");
        Fl::handle(FL_KEYBOARD, d);
    }};
    step.arm();
    run_menu_item(MENU_SCROLLBACK);
    ASSERT_TRUE(step.ran);
    EXPECT_EQ(app.scrollback, 500000);
    EXPECT_EQ(app.view->scrollback().line_limit(), 500000u);
    EXPECT_NE(settings_file().find("scrollback=500000"), std::string::npos) << settings_file();
    // After the answer, the focus must be back on the input line.
    EXPECT_EQ(Fl::focus(), app.input);

    // Types 5000 into the field and then cancels, so the 500000 stored above must stay.
    Step<ScrollbackDialog> cancel{[](ScrollbackDialog *d) {
        d->field()->value("5000");
        d->button("Cancel")->do_callback();
    }};
    cancel.arm();
    run_menu_item(MENU_SCROLLBACK);
    EXPECT_EQ(app.scrollback, 500000);
}

TEST_F(ViewMenuTest, FontChoiceReachesTheViewAndCancelKeepsIt)
{
    int size_before = app.font_size;
    // The spinner callback runs with 30 before Cancel, so a size the dialog has taken must still
    // reach neither the app nor the view.
    Step<FontDialog> cancel{[](FontDialog *d) {
        d->size_spinner()->value(30);
        d->size_spinner()->do_callback();
        d->cancel_button()->do_callback();
    }};
    cancel.arm();
    run_menu_item(MENU_FONT);
    ASSERT_TRUE(cancel.ran);
    EXPECT_EQ(app.font_size, size_before);
    EXPECT_EQ(app.view->font_size(), size_before);

    std::string family;
    Step<FontDialog> use{[&](FontDialog *d) {
        EXPECT_FALSE(d->chosen_family().empty());  // the default family is preset
        family = d->chosen_family();
        d->size_spinner()->value(20);
        d->size_spinner()->do_callback();
        d->use_button()->do_callback();
    }};
    use.arm();
    run_menu_item(MENU_FONT);
    EXPECT_EQ(app.font_size, 20);
    EXPECT_EQ(app.view->font_size(), 20);
    EXPECT_EQ(app.font_name, family);
    // The input line's height follows the chosen font size of 20.
    EXPECT_EQ(app.input->h(), 46);
    // Puts the size back to 14 and applies it, so tests that follow see the usual font size.
    app.font_size = 14;
    apply_font();
}

TEST_F(ViewMenuTest, AboutOpensFromTheHelpMenu)
{
    // Runs when the About window opens: it checks the title, then closes the window.
    Step<Fl_Double_Window> step{[](Fl_Double_Window *w) {
        EXPECT_STREQ(w->label(), "About Brackle");
        w->hide();
    }};
    step.arm();
    run_menu_item(MENU_ABOUT);
    EXPECT_TRUE(step.ran);
}

}  // namespace
