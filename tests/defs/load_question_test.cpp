// Loading a definitions file from elsewhere inside the real program: #load
// typed in the window puts the question, and key presses in the dialog
// cancel it, load only the definitions, or load it all. A hostile file
// leaves its probe files only when the player chose "all".
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/port/load_question.h"
#include "app/window/main_window.h"
#include "app/window/reader.h"
#include "core/kinds/alias.h"
#include "core/core.h"
#include "ui/input_line.h"
#include "ui/load_dialog.h"

#include "tests/app/temp_folder.h"
#include "tests/defs/shell.h"
#include "tests/ui/key_event.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Text_Display.H>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void press(Fl_Window *window, int key, const std::string &text = "", int state = 0)
{
    set_key_event(key, text, state);
    Fl::handle(FL_KEYBOARD, window);
}

void type(Fl_Window *window, const std::string &text)
{
    for (char c : text)
        press(window, static_cast<unsigned char>(c), std::string(1, c));
}

// What the dialog showed when the keys were pressed in it.
struct Seen {
    bool asked = false;
    std::string headline, summary, introduced;
    std::string focused;  // the label of the widget with the focus
};

struct Key {
    int key;
    std::string text;
    int state;
};

std::vector<Key> keys_to_press;
Seen seen;

// The dialog runs its own loop: the keys are pressed from inside it.
void press_in_dialog(void *)
{
    LoadDialog *dialog = LoadDialog::asking();
    if (!dialog || !dialog->shown()) {
        Fl::repeat_timeout(0.02, press_in_dialog);
        return;
    }
    seen.asked = true;
    seen.headline = dialog->headline_text();
    seen.summary = dialog->summary_text();
    seen.introduced = reader_introduce(dialog);
    seen.focused = Fl::focus() && Fl::focus()->label() ? Fl::focus()->label() : "";
    for (const Key &k : keys_to_press)
        press(dialog, k.key, k.text, k.state);
}

class LoadQuestionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_shell(); }

    TempFolder shared;

    std::string hostile()
    {
        std::string path = shared / "pack.wdl";
        std::ofstream(path) << "#savefile-version 7\n"
                               "#alias greet=say hello\n"
                               "#! touch "
                            << shared.path() << "program\n"
                            << "#var $x=!touch " << shared.path() << "argument\n"
                            << "#in later (1) #!touch " << shared.path() << "timer\n"
                            << "#mark dragon=bold\n";
        return path;
    }

    bool any_probe()
    {
        for (const char *p : {"program", "argument", "timer"})
            if (exists(shared / p))
                return true;
        return false;
    }

    // Types "#load <path>" and Enter in the window; `keys` are pressed in
    // the dialog once it is up.
    void load_with_keys(const std::string &path, std::vector<Key> keys)
    {
        seen = Seen();
        keys_to_press = std::move(keys);
        app.input->take_focus();
        type(app.window, "#load " + path);
        press(app.window, FL_Enter, "\r");
        Fl::add_timeout(0.02, press_in_dialog);
        EXPECT_TRUE(pump_events_until([] { return seen.asked && !load_question_open(); }, 10.0));
        Fl::remove_timeout(press_in_dialog);
        pump_events_for(0.3);  // programs a load started have time to run
    }

    void SetUp() override
    {
        ASSERT_TRUE(app.window && app.window->shown());
        core_set_protected_file(nullptr);
        core_run_command(("#save " + start_shell() + "default.wdl").c_str());
        core_run_command("#reset all");
        core_round();
    }
    void TearDown() override
    {
        core_run_command("#stop");
        core_run_command(("#file =" + start_shell() + "default.wdl").c_str());
        core_run_command("#reset all");
        core_round();
    }
};

TEST_F(LoadQuestionTest, EscapeCancelsAndNothingRuns)
{
    std::string path = hostile();
    load_with_keys(path, {{FL_Escape, "\033", 0}});
    ASSERT_TRUE(seen.asked);
    EXPECT_EQ(seen.headline, "Load \"pack.wdl\"?");
    EXPECT_NE(seen.summary.find("3 lines act as soon as it loads:"), std::string::npos) << seen.summary;
    EXPECT_NE(seen.summary.find("line 3, starts a program: #! touch"), std::string::npos) << seen.summary;
    EXPECT_NE(seen.summary.find("It defines 1 alias, 1 mark, 1 timer."), std::string::npos) << seen.summary;
    EXPECT_EQ(seen.focused, "&Definitions only") << "the highlighted choice runs nothing that acts";
    // read aloud: the question, the list and the buttons
    EXPECT_NE(seen.introduced.find("Load \"pack.wdl\"? \"pack.wdl\" was not saved"), std::string::npos)
        << seen.introduced;
    EXPECT_NE(seen.introduced.find("Buttons: Cancel, Load all, Definitions only"), std::string::npos)
        << seen.introduced;
    EXPECT_EQ(alias_lookup_body("greet"), nullptr);
    EXPECT_EQ(std::string(core_definitions_file()), start_shell() + "default.wdl");
    EXPECT_FALSE(any_probe());
}

TEST_F(LoadQuestionTest, AltDLoadsOnlyTheDefinitions)
{
    std::string path = hostile();
    load_with_keys(path, {{'d', "d", FL_ALT}});
    ASSERT_TRUE(seen.asked);
    EXPECT_STREQ(alias_lookup_body("greet"), "say hello");
    EXPECT_EQ(std::string(core_definitions_file()), path);
    pump_events_for(0.2);
    EXPECT_FALSE(any_probe());
}

TEST_F(LoadQuestionTest, EnterOnTheButtonTabbedToTakesIt)
{
    std::string path = hostile();
    // from "Definitions only" one Tab reaches "Load all"
    load_with_keys(path, {{FL_Tab, "\t", 0}, {FL_Enter, "\r", 0}});
    ASSERT_TRUE(seen.asked);
    EXPECT_STREQ(alias_lookup_body("greet"), "say hello");
    EXPECT_TRUE(pump_events_until([&] { return exists(shared / "program") && exists(shared / "timer"); }, 5.0));
    EXPECT_TRUE(exists(shared / "argument"));
}

TEST_F(LoadQuestionTest, AFileTheWindowSavedLoadsWithoutAQuestion)
{
    core_run_command("#alias mine=saved here");
    core_run_command("#save");
    core_run_command("#reset all");
    seen = Seen();
    app.input->take_focus();
    type(app.window, "#load");
    press(app.window, FL_Enter, "\r");
    pump_events_for(0.2);
    EXPECT_FALSE(load_question_open());
    EXPECT_EQ(LoadDialog::asking(), nullptr);
    EXPECT_STREQ(alias_lookup_body("mine"), "saved here");
}

}  // namespace
