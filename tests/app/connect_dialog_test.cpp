// The connect dialog on a real window of this test process: what it shows
// for the saved servers, how it checks the fields, and what Save, Delete,
// Connect and the list do to profiles.ini. The main flows are driven with
// real clicks and typing from the X server (xdotool).
#include "app/window/connect_dialog.h"

#include "app_window.h"
#include "event_pump.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/x.H>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// Runs xdotool with these arguments.
bool xdotool(const std::string &arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

class ConnectDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app_window();
        store_.path = folder_ / "profiles.ini";
    }

    std::unique_ptr<ConnectDialog> open(const std::string &last_profile = "")
    {
        return std::unique_ptr<ConnectDialog>(new ConnectDialog(store_, folder_.path(), last_profile));
    }

    // Where a widget's centre is on the screen.
    static std::string centre_of(const Fl_Widget *widget)
    {
        const Fl_Window *window = widget->window();
        return std::to_string(window->x_root() + widget->x() + widget->w() / 2) + " " +
               std::to_string(window->y_root() + widget->y() + widget->h() / 2);
    }

    // Clicks a widget with the keyboard focus on its window, so what is
    // typed next goes there (without a window manager the focus would stay
    // wherever the last window shown took it).
    static bool click(const Fl_Widget *widget, int repeat = 1)
    {
        std::string window = std::to_string(fl_xid(widget->window()));
        bool ok = xdotool("windowfocus --sync " + window + " mousemove " + centre_of(widget) +
                          " click --repeat " + std::to_string(repeat) + " --delay 80 1");
        for (int i = 0; i < 20; i++)
            Fl::wait(0.01);
        return ok;
    }

    TempFolder folder_;
    ServerStore store_;
};

TEST_F(ConnectDialogTest, EmptyStoreShowsTheDefaults)
{
    auto dialog = open();
    EXPECT_EQ(dialog->w(), 620);
    EXPECT_EQ(dialog->h(), 516);
    EXPECT_STREQ(dialog->label(), "Connect");
    EXPECT_EQ(dialog->list()->size(), 0);
    EXPECT_STREQ(dialog->name_field()->value(), "");
    EXPECT_STREQ(dialog->host_field()->value(), "");
    EXPECT_STREQ(dialog->port_field()->value(), "4000");
    EXPECT_EQ(dialog->tls_box()->value(), 0);
    EXPECT_STREQ(dialog->charset_choice()->text(), "UTF-8");
    EXPECT_STREQ(dialog->deffile_field()->value(), "");
    EXPECT_EQ(dialog->message(), "");
}

TEST_F(ConnectDialogTest, LastProfileIsSelectedElseTheFirst)
{
    write_file(store_.path, "[One]\nhost=one.example\n"
                            "[Two]\nhost=two.example\nport=4243\ntls=1\ncharset=Latin-1\ndeffile=two.wdl\n");
    struct Case {
        const char *last;
        int line;
        const char *host;
    };
    for (const Case &c : {Case{"Two", 2, "two.example"}, Case{"Gone", 1, "one.example"}, Case{"", 1, "one.example"}}) {
        auto dialog = open(c.last);
        EXPECT_EQ(dialog->list()->size(), 2) << c.last;
        EXPECT_EQ(dialog->list()->value(), c.line) << c.last;
        EXPECT_STREQ(dialog->host_field()->value(), c.host) << c.last;
    }
    auto dialog = open("Two");
    EXPECT_STREQ(dialog->name_field()->value(), "Two");
    EXPECT_STREQ(dialog->port_field()->value(), "4243");
    EXPECT_EQ(dialog->tls_box()->value(), 1);
    EXPECT_STREQ(dialog->charset_choice()->text(), "Latin-1");
    EXPECT_STREQ(dialog->deffile_field()->value(), "two.wdl");
}

// Every field check, in order; nothing is saved while one fails.
TEST_F(ConnectDialogTest, FieldsAreCheckedBeforeAnythingIsSaved)
{
    const std::string host_message = "Enter the server's host name or address.";
    const std::string port_message = "The port must be a number from 1 to 65535.";
    struct Case {
        const char *host;
        const char *port;
        std::string message;
    };
    const Case cases[] = {
        {"", "4000", host_message},        {"   ", "4000", host_message},
        {"", "0", host_message},           {"bad host", "4000", host_message},
        {"x;#quit", "4000", host_message}, {"mud.example", "0", port_message},
        {"mud.example", "65536", port_message}, {"mud.example", "abc", port_message},
        {"mud.example", "", port_message}, {"mud.example", "-1", port_message},
        {"mud.example", "99999999999999999999", port_message},
    };
    for (const Case &c : cases) {
        auto dialog = open();
        dialog->host_field()->value(c.host);
        dialog->port_field()->value(c.port);
        dialog->button(ConnectDialog::SAVE)->do_callback();
        EXPECT_EQ(dialog->message(), c.message) << c.host << " " << c.port;
        dialog->button(ConnectDialog::CONNECT)->do_callback();
        EXPECT_EQ(dialog->message(), c.message) << c.host << " " << c.port;
        EXPECT_FALSE(dialog->confirmed());
        EXPECT_FALSE(path_exists(store_.path)) << c.host << " " << c.port;
    }
}

TEST_F(ConnectDialogTest, SavedServerTakesItsHostAsNameAndLosesTrailingBlanks)
{
    auto dialog = open();
    dialog->host_field()->value("  mud.example.org  \t");
    dialog->port_field()->value("4000abc");  // read like atoi: 4000
    dialog->charset_choice()->value(1);
    dialog->tls_box()->value(1);
    dialog->button(ConnectDialog::SAVE)->do_callback();
    EXPECT_EQ(dialog->message(), "");
    EXPECT_EQ(read_file(store_.path), "[  mud.example.org]\ncharset=Latin-1\ndeffile=\n"
                                      "host=  mud.example.org\nport=4000\ntls=1\n\n");
    EXPECT_EQ(dialog->list()->size(), 1);
    EXPECT_EQ(dialog->list()->value(), 1);
}

TEST_F(ConnectDialogTest, MessageClearsWhenTheFieldsAreRight)
{
    auto dialog = open();
    dialog->button(ConnectDialog::SAVE)->do_callback();
    EXPECT_NE(dialog->message(), "");
    dialog->host_field()->value("mud.example");
    dialog->button(ConnectDialog::SAVE)->do_callback();
    EXPECT_EQ(dialog->message(), "");
}

// Save, Delete and Connect re-read the file first: a server another window
// saved meanwhile is kept.
TEST_F(ConnectDialogTest, ChangesKeepWhatAnotherWindowSaved)
{
    write_file(store_.path, "[Old]\nhost=old.example\n");
    auto dialog = open();
    write_file(store_.path, "[Old]\nhost=old.example\n[Theirs]\nhost=theirs.example\n");
    dialog->button(ConnectDialog::NEW_SERVER)->do_callback();
    EXPECT_EQ(dialog->list()->value(), 0);
    dialog->name_field()->value("Mine");
    dialog->host_field()->value("mine.example");
    dialog->button(ConnectDialog::SAVE)->do_callback();
    EXPECT_EQ(dialog->list()->size(), 3);
    EXPECT_EQ(dialog->list()->value(), 3);

    // Delete removes the server named in the Name field, then shows the first.
    dialog->name_field()->value("Old");
    dialog->button(ConnectDialog::DELETE)->do_callback();
    ServerStore check;
    check.path = store_.path;
    servers_load(check);
    ASSERT_EQ(check.servers.size(), 2u);
    EXPECT_EQ(check.servers[0].name, "Theirs");
    EXPECT_EQ(check.servers[1].name, "Mine");
    EXPECT_EQ(dialog->list()->value(), 1);
    EXPECT_STREQ(dialog->name_field()->value(), "Theirs");

    dialog->button(ConnectDialog::DELETE)->do_callback();
    dialog->button(ConnectDialog::DELETE)->do_callback();
    EXPECT_EQ(dialog->list()->size(), 0);
    EXPECT_STREQ(dialog->port_field()->value(), "4000");
    EXPECT_EQ(read_file(store_.path), "");
}

// A port out of range in profiles.ini is shown as it is and refused when
// the server is used.
TEST_F(ConnectDialogTest, OutOfRangePortFromTheFileIsShownAndRefused)
{
    write_file(store_.path, "[Far]\nhost=far.example\nport=99999\n");
    auto dialog = open("Far");
    EXPECT_STREQ(dialog->port_field()->value(), "99999");
    dialog->button(ConnectDialog::CONNECT)->do_callback();
    EXPECT_EQ(dialog->message(), "The port must be a number from 1 to 65535.");
    EXPECT_FALSE(dialog->confirmed());
}

// The whole dialog as a player meets it: typed fields, a click on Save, a
// click on a line of the list, a double click that connects.
TEST_F(ConnectDialogTest, PlayerSavesAServerAndConnectsWithADoubleClick)
{
    if (!have_xdotool())
        GTEST_SKIP() << "xdotool is not installed";
    write_file(store_.path, "[First]\nhost=first.example\nport=5000\n");
    SavedServer chosen;
    bool connected = false;
    bool done = false;
    struct Steps {
        ConnectDialogTest *test;
        bool ok = true;
        bool shown_after_one_click = false;
    } steps{this};
    Fl::add_timeout(0.3, [](void *data) {
        Steps *s = static_cast<Steps *>(data);
        ConnectDialog *d = ConnectDialog::running();
        if (!d) {
            s->ok = false;
            return;
        }
        pump_events_until([d] { return d->visible() != 0; }, 5.0);
        click(d->button(ConnectDialog::NEW_SERVER));
        click(d->name_field());
        xdotool("type --delay 20 'Latin MUD'");
        click(d->host_field());
        xdotool("type --delay 20 'latin.example   '");
        click(d->port_field());
        xdotool("key --delay 20 ctrl+a BackSpace");
        xdotool("type --delay 20 4243");
        for (int i = 0; i < 20; i++)
            Fl::wait(0.01);
        d->charset_choice()->value(1);  // a pull-down menu: picked directly
        click(d->tls_box());
        click(d->button(ConnectDialog::SAVE));
        // One click on the first server shows it; a double click connects.
        Fl_Hold_Browser *list = d->list();
        int line_y = d->y_root() + list->y() + (list->textsize() + 4) / 2 + 1;
        auto on_line = [&](int dx) { return std::to_string(d->x_root() + list->x() + dx) + " " + std::to_string(line_y); };
        s->ok = xdotool("mousemove " + on_line(30) + " click 1") && s->ok;
        for (int i = 0; i < 30; i++)
            Fl::wait(0.01);
        s->shown_after_one_click = d->shown() && std::string(d->name_field()->value()) == "First";
        // Far enough from the first click that it does not count towards the double click.
        s->ok = xdotool("mousemove " + on_line(120) + " click --repeat 2 --delay 60 1") && s->ok;
    }, &steps);
    connected = run_connect_dialog(store_, folder_.path(), "", chosen);
    done = true;
    ASSERT_TRUE(steps.ok);
    EXPECT_TRUE(steps.shown_after_one_click);
    EXPECT_TRUE(done);
    EXPECT_TRUE(connected);
    EXPECT_EQ(chosen.name, "First");
    EXPECT_EQ(chosen.host, "first.example");
    EXPECT_EQ(chosen.port, 5000);
    EXPECT_EQ(read_file(store_.path),
              "[First]\ncharset=UTF-8\ndeffile=\nhost=first.example\nport=5000\ntls=0\n\n"
              "[Latin MUD]\ncharset=Latin-1\ndeffile=\nhost=latin.example\nport=4243\ntls=1\n\n");
}

TEST_F(ConnectDialogTest, CancelAndTheCloseBoxConnectNowhere)
{
    write_file(store_.path, "[First]\nhost=first.example\n");
    for (int how = 0; how < 2; how++) {
        Fl::add_timeout(0.2, [](void *data) {
            ConnectDialog *d = ConnectDialog::running();
            if (!d)
                return;
            if (data)
                d->do_callback();  // what the window's close box does
            else
                d->button(ConnectDialog::CANCEL)->do_callback();
        }, how ? reinterpret_cast<void *>(1) : nullptr);
        SavedServer chosen;
        EXPECT_FALSE(run_connect_dialog(store_, folder_.path(), "", chosen)) << how;
        EXPECT_EQ(chosen.name, "") << how;
    }
}

// Enter in a field connects, as the Connect button does.
TEST_F(ConnectDialogTest, EnterKeyConnects)
{
    if (!have_xdotool())
        GTEST_SKIP() << "xdotool is not installed";
    Fl::add_timeout(0.3, [](void *) {
        ConnectDialog *d = ConnectDialog::running();
        if (!d)
            return;
        pump_events_until([d] { return d->visible() != 0; }, 5.0);
        click(d->host_field());
        xdotool("type --delay 20 enter.example");
        xdotool("key Return");
    });
    SavedServer chosen;
    ASSERT_TRUE(run_connect_dialog(store_, folder_.path(), "", chosen));
    EXPECT_EQ(chosen.name, "enter.example");
    EXPECT_EQ(chosen.port, 4000);
}

// "Choose…" asks the system's file chooser; the path picked (a new file
// may be named) fills the Definitions file field. The chooser runs its own
// loop, so another thread plays the player there.
TEST_F(ConnectDialogTest, ChooseFillsTheDefinitionsFileField)
{
    if (!have_xdotool())
        GTEST_SKIP() << "xdotool is not installed";
    auto dialog = open();
    dialog->show();
    pump_events_until([&] { return dialog->visible() != 0; }, 5.0);
    const std::string picked = folder_ / "new-server.wdl";
    std::thread player([picked] {
        const std::string find = "xdotool search --onlyvisible --name 'Choose a definitions file' 2>/dev/null";
        std::string window;
        for (int i = 0; i < 400 && window.empty(); i++) {
            if (FILE *out = popen(find.c_str(), "r")) {
                char line[64] = "";
                if (std::fgets(line, sizeof line, out))
                    window = std::string(line, std::strcspn(line, "\n"));
                pclose(out);
            }
            if (window.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (window.empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        xdotool("windowfocus --sync " + window + " key --delay 30 ctrl+a");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("type --delay 15 '" + picked + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("key Return");
    });
    dialog->button(ConnectDialog::CHOOSE)->do_callback();
    player.join();
    EXPECT_EQ(std::string(dialog->deffile_field()->value()), picked);
    EXPECT_FALSE(path_exists(picked));  // only named; the core makes it when it is used
}

}  // namespace
