// Reader mode in the dialogs of the running shell, against speech-dispatcher
// itself: the field that gets focus is spoken with its label and value, and
// the certificate question is read out with its buttons when it opens.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/window/connect_dialog.h"
#include "app/window/main_window.h"
#include "app/window/menu.h"
#include "app/window/managers.h"
#include "app/window/reader.h"
#include "core/core.h"
#include "ui/manager.h"
#include "ui/trust_dialog.h"

#include "speech_daemon.h"
#include "tests/defs/shell.h"
#include "tests/ui/dialog_step.h"
#include "tests/ui/key_event.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ReaderDialogs : public ::testing::Test {
protected:
    static SpeechDaemon *daemon;

    static void SetUpTestSuite()
    {
        daemon = new SpeechDaemon();
        start_shell();
        core_run_command("#tts on");
        core_round();
        pump_events_until([] { return core_reader_mode() != 2; }, 5.0);
    }
    static void TearDownTestSuite()
    {
        core_run_command("#tts off");
        core_round();
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(daemon->running());
        ASSERT_EQ(core_reader_mode(), 1);
        heard();
        daemon->clear();
    }
    // Runs the event loop until nothing new was said for a while.
    static Lines heard()
    {
        Lines lines = daemon->said();
        auto last_change = std::chrono::steady_clock::now();
        auto start = last_change;
        while (seconds_since(start) < 8 && seconds_since(last_change) < 0.6) {
            Fl::wait(0.02);
            Lines now = daemon->said();
            if (now != lines) {
                lines = now;
                last_change = std::chrono::steady_clock::now();
            }
        }
        return lines;
    }
    // A Tab key in the window, as the toolkit reports it; the window's first
    // field takes the focus first (there is no window manager to give it).
    static void press_tab(Fl_Window *window)
    {
        if (!Fl::focus() || Fl::focus()->window() != window)
            for (int i = 0; i < window->children() && !window->child(i)->take_focus(); i++) {
            }
        set_key_event(FL_Tab, "\t");
        Fl::handle(FL_KEYBOARD, window);
        pump_events_for(0.1);
    }
    // A left click in the middle of a widget, as the toolkit delivers one.
    static void click(Fl_Widget *widget)
    {
        Fl_Window *window = widget->window();
        Fl::e_x = widget->x() + widget->w() / 2;
        Fl::e_y = widget->y() + widget->h() / 2;
        Fl::e_x_root = window->x() + Fl::e_x;
        Fl::e_y_root = window->y() + Fl::e_y;
        Fl::e_keysym = FL_Button + 1;
        Fl::e_state = FL_BUTTON1;
        Fl::e_clicks = 0;
        Fl::e_is_click = 1;
        Fl::handle(FL_PUSH, window);
        Fl::e_state = 0;
        Fl::handle(FL_RELEASE, window);
        pump_events_for(0.1);
    }
    static std::string joined(const Lines &lines)
    {
        std::string all;
        for (const std::string &l : lines)
            all += l + "|";
        return all;
    }
};

SpeechDaemon *ReaderDialogs::daemon = nullptr;

TEST_F(ReaderDialogs, FocusedFieldsAreSpokenWithLabelAndValue)
{
    // the description of each kind of field, straight from the widgets
    Fl_Window window(300, 200, "Sample");
    Fl_Input name(80, 10, 200, 25, "&Name:");
    name.value("Ann");
    Fl_Input empty(80, 40, 200, 25, "Host");
    Fl_Button go(80, 80, 80, 25, "Con&nect");
    window.end();
    EXPECT_EQ(reader_describe(&name), "Name, edit, Ann");
    EXPECT_EQ(reader_describe(&empty), "Host, edit, empty");
    EXPECT_EQ(reader_describe(&go), "Connect, button");
}

TEST_F(ReaderDialogs, CertificateDialogReadsItsQuestionAndButtons)
{
    TrustDialog dialog("mud.example.org", 4000, "AB:CD:EF", "the certificate is self-signed");
    std::string intro = reader_introduce(&dialog);
    EXPECT_EQ(intro.rfind(dialog.headline_text(), 0), 0u) << intro;
    EXPECT_NE(intro.find(dialog.reason_text()), std::string::npos) << intro;
    EXPECT_NE(intro.find("Buttons: Don't connect, Connect once, Always trust"), std::string::npos) << intro;
    dialog.show();
    pump_events_for(0.2);
    Lines said = heard();
    ASSERT_FALSE(said.empty());
    // the module speaks a message sentence by sentence
    std::string all = joined(said);
    EXPECT_NE(all.find("self-signed"), std::string::npos) << all;
    EXPECT_NE(all.find("Don't connect, Connect once, Always trust"), std::string::npos) << all;
    dialog.hide();
}

TEST_F(ReaderDialogs, ManagerFieldsAreSpokenAsTheFocusMoves)
{
    run_menu_item(MENU_ALIASES);
    Manager *m = manager_of(1);
    ASSERT_NE(m, nullptr);
    Lines said = heard();
    EXPECT_FALSE(said.empty());
    daemon->clear();
    // the search field, clicked: its label and what it holds
    Fl_Input *search = nullptr;
    for (int i = 0; i < m->children() && !search; i++)
        search = dynamic_cast<Fl_Input *>(m->child(i));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(Fl::focus(), search);
    click(search);
    ASSERT_EQ(Fl::focus(), search);
    said = heard();
    ASSERT_EQ(said.size(), 1u) << joined(said);
    EXPECT_EQ(said[0], reader_describe(Fl::focus()));
    m->hide();
}

TEST_F(ReaderDialogs, ConnectDialogFieldsAreSpoken)
{
    Lines in_dialog;
    std::string expected;
    Step<ConnectDialog> step{[&](ConnectDialog *d) {
        heard();
        daemon->clear();
        Fl_Widget *before = Fl::focus();
        press_tab(d);
        for (int i = 0; i < 8 && !dynamic_cast<Fl_Input *>(Fl::focus()); i++)
            press_tab(d);
        EXPECT_NE(Fl::focus(), before);
        expected = reader_describe(Fl::focus());
        in_dialog = heard();
        d->hide();
    }};
    step.arm();
    run_menu_item(MENU_CONNECT);
    ASSERT_TRUE(step.ran);
    ASSERT_FALSE(in_dialog.empty());
    EXPECT_EQ(in_dialog.back(), expected);
    EXPECT_NE(expected.find(", edit, "), std::string::npos) << expected;
}

}  // namespace
