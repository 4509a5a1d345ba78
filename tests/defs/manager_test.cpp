// The definitions managers inside the real program: this process starts
// the shell as the executable does (its own configuration folder, the core
// on the shell's callbacks, the definitions file default.wdl), opens the
// managers from the Scripts menu and drives them with clicks and key
// presses, then reads the definitions file the core wrote.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/window/main_window.h"
#include "app/window/menu.h"
#include "app/window/managers.h"
#include "core/kinds/alias.h"
#include "core/core.h"
#include "ui/encoding.h"
#include "ui/input_line.h"
#include "ui/key_capture.h"
#include "ui/manager.h"
#include "ui/mud_view.h"
#include "ui/scrollback.h"
#include "ui/theme.h"

#include "tests/app/loopback_server.h"
#include "tests/app/temp_folder.h"
#include "tests/defs/shell.h"
#include "tests/ui/key_event.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// The definitions file the core writes, read whole from the shell's configuration folder.
std::string definitions() { return read_file(start_shell() + "default.wdl"); }

bool has_line(const std::string &text, const std::string &line)
{
    // Both sides are wrapped in newlines so only a whole line matches: the first line counts, a
    // line that is just the start of a longer one does not, and the last line must end with a
    // newline.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A left click in the middle of a widget, as the toolkit delivers one.
void click_at(Fl_Window *window, int x, int y)
{
    // The toolkit's event globals are set by hand, then a push and a release go to the window; the
    // root position adds the window's own place on screen.
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = window->x() + x;
    Fl::e_y_root = window->y() + y;
    Fl::e_keysym = FL_Button + 1;
    Fl::e_state = FL_BUTTON1;
    Fl::e_clicks = 0;
    Fl::e_is_click = 1;
    Fl::handle(FL_PUSH, window);
    // The button state is cleared before the release, as after a real button is let go.
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, window);
}

void click(Fl_Widget *widget)
{
    ASSERT_NE(widget, nullptr);
    // The click lands in the widget's centre, in its window's coordinates.
    click_at(widget->window(), widget->x() + widget->w() / 2, widget->y() + widget->h() / 2);
}

// A click on list line `line` (from 1, counted from the top line shown).
void click_line(Fl_Hold_Browser *list, int line)
{
    fl_font(list->textfont(), list->textsize());
    int row = fl_height();
    int top = list->y() + Fl::box_dy(list->box());
    // The list finds the line under the pointer from what it last drew,
    // which may take a moment on a loaded machine.
    for (int tries = 0; tries < 100 && list->value() != line; tries++) {
        // Up to 100 tries 20 ms apart, about two seconds, stopping once the list reports the line
        // selected.
        pump_events_for(0.02);
        click_at(list->window(), list->x() + 40, top + (line - list->topline()) * row + row / 2);
    }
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

Fl_Button *button(Manager *m, const char *label)
{
    // Only the manager's direct children are searched, and only a button with exactly that label
    // matches; otherwise the result is null.
    for (int i = 0; i < m->children(); i++) {
        Fl_Widget *w = m->child(i);
        if (w->label() && std::string(w->label()) == label && dynamic_cast<Fl_Button *>(w))
            return static_cast<Fl_Button *>(w);
    }
    return nullptr;
}

class ManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_shell(); }

    void SetUp() override
    {
        // The shell is shared by the whole suite, so each test hides every manager, lifts the
        // file's protection, resets all definitions and saves, starting from a file with no
        // definitions.
        ASSERT_TRUE(app.window && app.window->shown());
        for (Manager *m : app.managers)
            if (m)
                m->hide();
        core_set_protected_file(nullptr);
        apply_commands("#reset all");
        apply_commands("#save");
    }

    void TearDown() override
    {
        // Managers outlive a test, so their search is cleared and they are hidden for the next
        // one.
        core_set_protected_file(nullptr);
        for (Manager *m : app.managers)
            if (m) {
                m->set_search("");
                m->hide();
            }
    }

    static Manager *open(int menu_item, int kind)
    {
        run_menu_item(menu_item);
        Manager *m = manager_of(kind);
        // EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT;
        // callers assert on the null it may return.
        EXPECT_NE(m, nullptr);
        if (m) {
            EXPECT_TRUE(m->shown());
        }
        return m;
    }
};

TEST_F(ManagerTest, EmptyListThenNewAndApplyAddsTheTemplateAndSaves)
{
    Manager *m = open(MENU_ALIASES, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->w(), 720);
    EXPECT_EQ(m->h(), 560);
    EXPECT_STREQ(m->label(), "Aliases");
    // An empty manager still shows one line, the hint, so line_count is 1 while the count says 0;
    // the editor has the focus at once.
    ASSERT_EQ(m->line_count(), 1);
    EXPECT_EQ(m->line_text(1), "Nothing here yet. Write a definition below and press Apply.");
    EXPECT_EQ(m->count_text(), "0 in all");
    EXPECT_EQ(Fl::focus(), m->editor());

    click(button(m, "New"));
    // New fills the editor with the kind's template and selects no row, which selected_line
    // reports as 0.
    EXPECT_EQ(m->editor_text(), "#alias name=command $1");
    EXPECT_EQ(m->selected_line(), 0);
    click(button(m, "Apply"));
    // Apply adds, saves at once and selects the new row, shown as the name, a tab and the whole
    // command.
    EXPECT_EQ(m->status_text(), "Added name.  Saved.");
    EXPECT_EQ(m->count_text(), "1 in all");
    EXPECT_EQ(m->line_text(m->selected_line()), "name\t#alias name=command $1");
    EXPECT_TRUE(has_line(definitions(), "#alias name=command $1"));
    EXPECT_EQ(m->editor_text(), "#alias name=command $1");  // the editor keeps its text
}

TEST_F(ManagerTest, EditingTheSelectedRowChangesOrRenamesIt)
{
    apply_commands("#alias kill=kill $1");
    apply_commands("#alias heal=cast heal");
    Manager *m = open(MENU_ALIASES, 1);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->line_count(), 2);
    click_line(m->list(), 2);
    ASSERT_EQ(m->selected_line(), 2);
    EXPECT_EQ(m->editor_text(), "#alias kill=kill $1");

    // The same command again changes no row; the core's own words remain.
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text().compare(0, 8, "#changed"), 0) << m->status_text();

    m->set_editor_text("#alias kill=kill $1 quickly");
    press(m, FL_Enter, "\r");  // Enter in the editor applies
    EXPECT_EQ(m->status_text(), "Changed kill.  Saved.");
    EXPECT_TRUE(has_line(definitions(), "#alias kill=kill $1 quickly"));

    // With kill selected, a command for another name replaces it instead of adding, so the count
    // stays 2 and the file loses kill.
    m->set_editor_text("#alias slay=kill $1 quickly");
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text(), "Replaced kill with slay.  Saved.");
    std::string file = definitions();
    EXPECT_TRUE(has_line(file, "#alias slay=kill $1 quickly"));
    EXPECT_EQ(file.find("#alias kill="), std::string::npos);
    EXPECT_EQ(m->line_count(), 2);
    EXPECT_EQ(m->line_text(m->selected_line()), "slay\t#alias slay=kill $1 quickly");
}

TEST(ApplyOutput, TerminalControlIsDropped)
{
    struct Case {
        std::string printed, kept;
    };
    // The core's printed answer is cleaned before it is shown: a carriage return before a newline
    // goes, a bracketed sequence goes up to its final byte, another escape takes one byte with it,
    // a cut-off sequence or trailing escape leaves nothing, and UTF-8 passes unchanged.
    const Case cases[] = {
        {"#new alias\r\n", "#new alias\n"},
        {"\033[1;31mred\033[0m text", "red text"},
        {"\033[2K\033[?25lgone", "gone"},
        {"a\033(Bb", "aBb"},     // ESC and the one byte after it only
        {"\033[12", ""},         // cut off before its final byte
        {"end\033", "end"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strip_terminal_control(c.printed), c.kept);
}

TEST_F(ManagerTest, Latin1SessionsShowAndTakeUtf8)
{
    // In a Latin-1 session, UTF-8 typed text is converted for the core, and what the core prints
    // and exports comes back in UTF-8.
    app.encoding = ENCODING_LATIN1;
    std::string answer = apply_commands("#alias caf\xC3\xA9=say ol\xC3\xA9");
    EXPECT_NE(answer.find("caf\xC3\xA9"), std::string::npos) << answer;  // the core's message, shown in UTF-8
    std::vector<DefRow> rows = export_rows(1);
    // The encoding is restored before the assertions, so an ASSERT that returns early cannot leave
    // later tests in Latin-1.
    app.encoding = ENCODING_UTF8;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "caf\xC3\xA9");
    EXPECT_EQ(rows[0].command, "#alias caf\xC3\xA9=say ol\xC3\xA9");
    // The core holds the session's bytes.
    EXPECT_NE(alias_find("caf\xE9"), nullptr);
}

TEST_F(ManagerTest, ALineTypedInTheMainWindowShowsInAnOpenManager)
{
    Manager *m = open(MENU_ALIASES, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count_text(), "0 in all");
    app.input->take_focus();
    // A line entered in the main window refreshes an open manager at once, with no events pumped.
    type(app.window, "#alias typed=look");
    press(app.window, FL_Enter, "\r");
    EXPECT_EQ(m->count_text(), "1 in all");
    EXPECT_EQ(m->line_text(1), "typed\t#alias typed=look");
}

TEST_F(ManagerTest, GrowingTheWindowGrowsTheListAndKeepsTheButtons)
{
    Manager *m = open(MENU_ACTIONS, 2);
    ASSERT_NE(m, nullptr);
    int list_h = m->list()->h();
    // Growing by 200 each way gives the list all the new width and height, moves Apply right by
    // 200 at the same width, and leaves New at the left edge.
    m->resize(m->x(), m->y(), 920, 760);
    pump_events_for(0.05);
    EXPECT_EQ(m->list()->w(), 872);
    EXPECT_EQ(m->list()->h(), list_h + 200);
    Fl_Button *apply = button(m, "Apply");
    EXPECT_EQ(apply->x(), 786);
    EXPECT_EQ(apply->y(), 704);
    EXPECT_EQ(apply->w(), 110);
    EXPECT_EQ(button(m, "New")->x(), 24);
    EXPECT_EQ(button(m, "New")->w(), 70);
    EXPECT_EQ(m->editor()->y(), 576);
    // Shrinking back puts Apply at 586 again.
    m->resize(m->x(), m->y(), 720, 560);
    EXPECT_EQ(apply->x(), 586);
}

TEST_F(ManagerTest, ShiftEnterBreaksTheLineAndApplyJoinsIt)
{
    Manager *m = open(MENU_ALIASES, 1);
    ASSERT_NE(m, nullptr);
    m->set_editor_text("#alias go=walk north");
    m->editor()->take_focus();
    // Shift+Enter breaks the line without applying; keypad Enter then applies, joining the two
    // lines with a space into one definition.
    press(m, FL_Enter, "\r", FL_SHIFT);
    type(m, "east");
    EXPECT_EQ(m->editor_text(), "#alias go=walk north\neast");
    EXPECT_EQ(export_rows(1).size(), 0u);  // nothing applied yet
    press(m, FL_KP_Enter, "\r");
    EXPECT_EQ(m->status_text(), "Added go.  Saved.");
    EXPECT_TRUE(has_line(definitions(), "#alias go=walk north east")) << definitions();
}

TEST_F(ManagerTest, SearchFiltersAndEscapeClearsItThenClosesTheWindow)
{
    apply_commands("#var @hp = 100");
    apply_commands("#var @maxhp = 120");
    apply_commands("#var $target = orc");
    Manager *m = open(MENU_VARIABLES, 5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count_text(), "3 in all");
    m->focus_search();
    ASSERT_EQ(Fl::focus(), m->search_field());
    // The search ignores case: "HP" shows @hp and @maxhp but not $target, and the count gives both
    // numbers.
    type(m, "HP");
    EXPECT_EQ(m->count_text(), "2 of 3 match");
    EXPECT_EQ(m->line_text(1), "@hp\t#var @hp = 100");
    EXPECT_EQ(m->line_text(2), "@maxhp\t#var @maxhp = 120");

    // Typed characters add to the search, making "HPzz", which matches nothing and leaves only the
    // hint line.
    type(m, "zz");
    EXPECT_EQ(m->count_text(), "0 of 3 match");
    EXPECT_EQ(m->line_text(1), "Nothing matches the search. Press Esc in the search box to show all.");

    // Enter in the field picks the first shown row.
    m->set_search("hp");
    press(m, FL_Enter, "\r");
    EXPECT_EQ(m->selected_line(), 1);
    EXPECT_EQ(m->editor_text(), "#var @hp = 100");
    // Picking the first row also moves the focus to the list.
    EXPECT_EQ(Fl::focus(), m->list());

    // A new definition the search would hide clears the search.
    click(button(m, "New"));
    m->set_editor_text("#var $gold = plenty");
    // $gold would not match "hp", so applying it clears the search to show it.
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text(), "Added $gold.  Saved.");
    EXPECT_EQ(m->search_text(), "");
    EXPECT_EQ(m->count_text(), "4 in all");

    m->set_search("orc");
    m->search_field()->take_focus();
    // The first Escape in the field clears the search and keeps the window; the second closes it.
    press(m, FL_Escape, "\033");
    EXPECT_EQ(m->search_text(), "");
    EXPECT_EQ(m->count_text(), "4 in all");
    EXPECT_TRUE(m->shown());
    press(m, FL_Escape, "\033");
    EXPECT_FALSE(m->shown());
}

TEST_F(ManagerTest, ActionsTurnOffAndOnAndDeleteWithTheFileFollowing)
{
    apply_commands("#act hunger: You are hungry. = eat bread");
    Manager *m = open(MENU_ACTIONS, 2);
    ASSERT_NE(m, nullptr);
    click_line(m->list(), 1);
    // Turning off rewrites the action with a minus before its name, in the list with "(off)" in
    // front and in the file, and the button's label follows the state.
    EXPECT_STREQ(m->toggle_button()->label(), "Turn off");
    click(m->toggle_button());
    EXPECT_EQ(m->status_text(), "Turned off.  Saved.");
    EXPECT_EQ(m->line_text(1), "(off) hunger\t#act -hunger: You are hungry. = eat bread");
    EXPECT_STREQ(m->toggle_button()->label(), "Turn on");
    EXPECT_TRUE(has_line(definitions(), "#act -hunger: You are hungry. = eat bread"));

    click(m->toggle_button());
    EXPECT_EQ(m->status_text(), "Turned on.  Saved.");
    click(m->toggle_button());  // off again, then delete the disabled action

    // Delete works on the disabled form: the list falls back to its hint, the editor empties, and
    // no trace of hunger stays in the file.
    click(button(m, "Delete"));
    EXPECT_EQ(m->status_text(), "Deleted.  Saved.");
    EXPECT_EQ(m->line_text(1), "Nothing here yet. Write a definition below and press Apply.");
    EXPECT_EQ(m->editor_text(), "");
    EXPECT_EQ(definitions().find("hunger"), std::string::npos);
}

TEST_F(ManagerTest, DeletingANameWithSyntaxCharactersDeletesOnlyIt)
{
    struct Case {
        int menu, kind;
        const char *define;
    };
    // Each name contains characters with meaning in the command's syntax; deleting its row must
    // leave that kind with no definitions.
    const Case cases[] = {
        {MENU_ALIASES, 1, "#alias a\\=b=say eq"},
        {MENU_ALIASES, 1, "#alias f\\(x\\)=say paren"},
        {MENU_MARKS, 3, "#mark x\\=y=bold"},
        {MENU_MARKS, 3, "#mark ^%a=b=red"},
    };
    for (const Case &c : cases) {
        apply_commands(c.define);
        Manager *m = open(c.menu, c.kind);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->rows().size(), 1u) << c.define;
        m->select_row(1);
        click(button(m, "Delete"));
        EXPECT_EQ(m->status_text(), "Deleted.  Saved.") << c.define;
        // The failure message reads the first row, and is evaluated only when the expectation
        // fails, that is, when a row is left.
        EXPECT_TRUE(export_rows(c.kind).empty()) << c.define << ": " << export_rows(c.kind)[0].command;
        m->hide();
    }
}

TEST_F(ManagerTest, PromptsSwitchWithTheirSign)
{
    apply_commands("#prompt >+hp HP:=#isprompt");
    Manager *m = open(MENU_PROMPTS, 7);
    ASSERT_NE(m, nullptr);
    m->select_row(1);
    // Switching writes >- in place of >+, in the file and in the list.
    click(m->toggle_button());
    EXPECT_EQ(m->status_text(), "Turned off.  Saved.");
    EXPECT_TRUE(has_line(definitions(), "#prompt >-hp HP:=#isprompt"));
    EXPECT_EQ(m->line_text(1), "(off) hp\t#prompt >-hp HP:=#isprompt");
}

TEST_F(ManagerTest, HandlersAndGaugesAreKindsOfTheirOwn)
{
    struct Case {
        int menu, kind;
        const char *name, *command;
    } cases[] = {
        {MENU_GMCP_HANDLERS, DEF_KIND_GMCP, "Char.Vitals", "#gmcp Char.Vitals=#print $1"},
        {MENU_MSDP_HANDLERS, DEF_KIND_MSDP, "HEALTH", "#msdp HEALTH=#print $1"},
        {MENU_GAUGES, DEF_KIND_GAUGES, "hp", "#gauge hp=HP @gmcp_Char_Vitals_hp"},
    };
    // Handlers and gauges go through the same New, Apply, select and Delete cycle under their own
    // kind numbers; SCOPED_TRACE names the case in any failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Manager *m = open(c.menu, c.kind);
        ASSERT_NE(m, nullptr);
        click(button(m, "New"));
        m->set_editor_text(c.command);
        click(button(m, "Apply"));
        EXPECT_EQ(m->status_text(), std::string("Added ") + c.name + ".  Saved.");
        EXPECT_TRUE(has_line(definitions(), c.command));
        m->select_row(1);
        click(button(m, "Delete"));
        EXPECT_EQ(m->status_text(), "Deleted.  Saved.");
        EXPECT_FALSE(has_line(definitions(), c.command));
        m->hide();
    }
}

TEST_F(ManagerTest, EveryKindOpensWithItsTitleAndButtons)
{
    struct Expected {
        int menu, kind;
        const char *title;
        bool toggle, record;
    };
    const Expected kinds[] = {
        {MENU_ALIASES, 1, "Aliases", false, false},    {MENU_ACTIONS, 2, "Actions", true, false},
        {MENU_MARKS, 3, "Marks", false, false},        {MENU_KEY_BINDINGS, 4, "Key bindings", false, true},
        {MENU_VARIABLES, 5, "Variables", false, false}, {MENU_TIMERS, 6, "Timers", false, false},
        {MENU_PROMPTS, 7, "Prompts", true, false},     {MENU_SUBSTITUTIONS, 8, "Substitutions", false, false},
        {MENU_GMCP_HANDLERS, 9, "GMCP handlers", false, false},
        {MENU_MSDP_HANDLERS, 10, "MSDP handlers", false, false},
        {MENU_GAUGES, 11, "Status gauges", false, false},
    };
    // Only actions and prompts have an on/off button and only key bindings have the record button;
    // running the menu item again gives back the same window.
    for (const Expected &e : kinds) {
        Manager *m = open(e.menu, e.kind);
        ASSERT_NE(m, nullptr) << e.title;
        EXPECT_STREQ(m->label(), e.title);
        EXPECT_EQ(m->toggle_button() != nullptr, e.toggle) << e.title;
        EXPECT_EQ(button(m, "Record key\xE2\x80\xA6") != nullptr, e.record) << e.title;
        // Opening again shows the same window.
        run_menu_item(e.menu);
        EXPECT_EQ(manager_of(e.kind), m);
        m->hide();
    }
}

TEST_F(ManagerTest, ACommandTheCoreRejectsShowsItsErrorAndSavesNothing)
{
    Manager *m = open(MENU_ACTIONS, 2);
    ASSERT_NE(m, nullptr);
    std::string before = definitions();
    // A pattern the core rejects leaves its error as the status and the file unchanged.
    m->set_editor_text("#act broken: /(unclosed/ = say x");
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text().compare(0, 14, "#regexp error:"), 0) << m->status_text();
    EXPECT_EQ(definitions(), before);

    m->set_editor_text("");
    click(button(m, "Apply"));  // nothing to apply
    EXPECT_EQ(definitions(), before);

    // A plain line is run by the core and its answer becomes the status.
    m->set_editor_text("say hello");  // not a definition: the core's answer
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text().compare(0, 20, "#no open connections"), 0) << m->status_text();

    // A command that prints nothing and changes no definition gives "No change." and no save.
    m->set_editor_text("#if (0) {say x}");  // prints nothing, changes nothing
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text(), "No change.");
    EXPECT_EQ(definitions(), before);
}

TEST_F(ManagerTest, AFileOpenInAnotherWindowIsNotSaved)
{
    // With the current file protected, the mark is still added but not saved.
    core_set_protected_file(core_definitions_file());
    std::string before = definitions();
    Manager *m = open(MENU_MARKS, 3);
    ASSERT_NE(m, nullptr);
    m->set_editor_text("#mark dragon=bold red");
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text(), "Added dragon.  Not saved: the file is open in another Brackle window.");
    EXPECT_EQ(definitions(), before);
}

// Runs `act` from inside the loop the core runs while it waits for a key.
struct WhileCapturing {
    std::function<void()> act;
    bool ran = false;
};

void run_while_capturing(void *data)
{
    WhileCapturing *w = static_cast<WhileCapturing *>(data);
    // Polls every 20 ms until the core's key capture is on, then runs act once; ran shows whether
    // it got that far.
    if (!app.key_capture) {
        Fl::repeat_timeout(0.02, run_while_capturing, data);
        return;
    }
    w->ran = true;
    w->act();
}

TEST_F(ManagerTest, ApplyWaitsWhileTheCoreCapturesAKeyForBind)
{
    Manager *m = open(MENU_ALIASES, 1);
    ASSERT_NE(m, nullptr);
    m->set_editor_text("#alias never=made");
    WhileCapturing w;
    // Inside the capture Apply is refused with a status, then F9 ends the capture #bind waits for.
    w.act = [m] {
        m->apply();
        press(app.window, FL_F + 9);  // the key #bind waits for
    };
    Fl::add_timeout(0.05, run_while_capturing, &w);
    app.input->take_focus();
    // The test expects act to have run by the time this call returns.
    core_run_command("#bind F9=look");
    EXPECT_TRUE(w.ran);
    EXPECT_EQ(m->status_text(), "Finish the key capture first (press the key to bind).");
    EXPECT_EQ(definitions().find("never"), std::string::npos);
    EXPECT_EQ(export_rows(1).size(), 0u);
    // The binding still went through, while the alias was neither added nor saved.
    EXPECT_EQ(core_key_binding_kind("\033[20~", 5, nullptr), 1);  // the capture itself went on
}

// Presses a key into the capture window once it shows.
struct CaptureKey {
    int key, state;
    std::string text;
    int tries = 0;
};

void press_into_capture(void *data)
{
    CaptureKey *k = static_cast<CaptureKey *>(data);
    CaptureWindow *window = capture_window_shown();
    // Polls every 20 ms for up to 300 tries, about six seconds, then gives up quietly and leaves
    // the test's checks to fail.
    if (!window) {
        if (++k->tries < 300)
            Fl::repeat_timeout(0.02, press_into_capture, data);
        return;
    }
    press(window, FL_Shift_L, "", FL_SHIFT);  // a modifier alone changes nothing
    EXPECT_TRUE(window->shown());
    press(window, k->key, k->text, k->state);
}

TEST_F(ManagerTest, RecordKeyPutsTheCapturedKeyIntoABindCommand)
{
    Manager *m = open(MENU_KEY_BINDINGS, 4);
    ASSERT_NE(m, nullptr);
    // Ctrl+Shift+F5 is pressed once the capture window shows, and the editor holds the result as
    // soon as the click returns.
    CaptureKey k{FL_F + 5, FL_CTRL | FL_SHIFT, ""};
    Fl::add_timeout(0.05, press_into_capture, &k);
    click(button(m, "Record key\xE2\x80\xA6"));
    // The ; is escaped, or the command would end there.
    EXPECT_EQ(m->editor_text(), "#bind C-S-F5 ^[[15\\;6~=");
    EXPECT_EQ(Fl::focus(), m->editor());

    // The command typed after the capture follows the =.
    type(m, "flee");
    click(button(m, "Apply"));
    EXPECT_EQ(m->status_text(), "Added C-S-F5.  Saved.");
    EXPECT_TRUE(has_line(definitions(), "#bind C-S-F5 ^[[15\\;6~=flee"));
    // The key is bound to the sequence with its ; unescaped.
    EXPECT_EQ(core_key_binding_kind("\033[15;6~", 7, nullptr), 1);

    // Escape cancels and leaves the editor alone.
    CaptureKey escape{FL_Escape, 0, "\033"};
    Fl::add_timeout(0.05, press_into_capture, &escape);
    click(button(m, "Record key\xE2\x80\xA6"));
    EXPECT_EQ(m->editor_text(), "#bind C-S-F5 ^[[15\\;6~=flee");
}

TEST_F(ManagerTest, ThemeChangeRebuildsTheManagersThatWereShown)
{
    Manager *actions = open(MENU_ACTIONS, 2);
    Manager *marks = open(MENU_MARKS, 3);
    Manager *hidden = open(MENU_TIMERS, 6);
    ASSERT_TRUE(actions && marks && hidden);
    // Hidden before the theme changes, this manager is dropped instead of rebuilt.
    hidden->hide();
    apply_theme(1);
    pump_events_for(0.05);
    EXPECT_NE(manager_of(2), nullptr);
    EXPECT_NE(manager_of(3), nullptr);
    EXPECT_EQ(manager_of(6), nullptr);  // made again only when next opened
    EXPECT_TRUE(manager_of(2)->shown());
    EXPECT_TRUE(manager_of(3)->shown());
    EXPECT_EQ(manager_of(2)->color(), theme_fl_colour(THEME_WINDOW_BG));
    // The default theme is put back for later tests.
    apply_theme(0);
    pump_events_for(0.05);
}

TEST_F(ManagerTest, FindGoesToTheFrontManagerElseToTheFindBar)
{
    Manager *m = open(MENU_ALIASES, 1);
    ASSERT_NE(m, nullptr);
    m->show();  // in front
    pump_events_for(0.05);
    // Ctrl+F is routed by the front window, so the test cannot run when the window manager keeps
    // another in front.
    if (Fl::first_window() != m)
        GTEST_SKIP() << "the window manager did not put the manager in front";
    m->set_search("abc");
    m->editor()->take_focus();
    press(m, 'f', "", FL_CTRL);  // Ctrl+F in the manager reaches the main menu
    EXPECT_EQ(Fl::focus(), m->search_field());
    // The whole search text, "abc", is selected: mark at 0 and cursor at 3.
    EXPECT_EQ(m->search_field()->mark(), 0);  // its text selected
    EXPECT_EQ(m->search_field()->position(), 3);
    EXPECT_FALSE(app.find_bar->visible());
    m->hide();
    pump_events_for(0.05);
    // With no manager in front, the Find menu item opens the find bar, hidden again afterwards.
    run_menu_item(MENU_FIND);
    EXPECT_TRUE(app.find_bar->visible());
    hide_find_bar();
}


// A server that greets and then shows its prompt (ended by GA, as a
// prompt may be) and says nothing more until the test is over.
struct PromptServer {
    OneClientServer server{[](int peer, const std::atomic<bool> &stop) {
        // The greeting goes out without the string's terminating zero; after that the server only
        // reads, polling every 50 ms so it sees the stop flag, and ends when the client closes.
        const char greeting[] = "Welcome, adventurer.\r\nHP: 100> \xff\xf9";
        if (send(peer, greeting, sizeof greeting - 1, MSG_NOSIGNAL) < 0)
            return;
        char buffer[256];
        while (!stop) {
            pollfd readable{peer, POLLIN, 0};
            if (poll(&readable, 1, 50) == 1 && recv(peer, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }};
};

std::string view_text()
{
    const Scrollback &lines = app.view->scrollback();
    // The whole scrollback as text, with line_count() + 1 as the end bound.
    return lines.text(0, lines.line_count() + 1);
}

TEST_F(ManagerTest, TheStatusReportsTheSaveWhileAPromptIsShown)
{
    PromptServer prompt;
    ASSERT_NE(prompt.server.port(), 0);
    apply_commands("#connect main 127.0.0.1 " + std::to_string(prompt.server.port()));
    // The prompt must be on screen before the manager opens.
    ASSERT_TRUE(pump_events_until([] { return view_text().find("HP: 100> ") != std::string::npos; }, 10.0))
        << view_text();
    Manager *m = open(MENU_ALIASES, 1);
    ASSERT_NE(m, nullptr);

    struct Case {
        const char *options;  // the prompt is drawn again after messages either way
        const char *apply;
        bool protect;
        const char *status;  // the whole status, or its start when it ends in "*"
    };
    // Each case sets the info and compact options, prints a line so the prompt is drawn again,
    // then applies a new definition.
    const Case cases[] = {
        {"#option +info -compact", "#alias hp=say hp", false, "Added hp.  Saved."},
        {"#option +info +compact", "#alias mp=say mp", false, "Added mp.  Saved."},
        {"#option -info -compact", "#alias sp=say sp", false, "Added sp.  Saved."},
        {"#option +info -compact", "#alias xp=say xp", true,
         "Added xp.  Not saved: the file is open in another Brackle window."},
        {"#option +info -compact", "#act broken: /(unclosed/ = say x", false, "#regexp error:*"},
        {"#option +info -compact", "#if (0) {say x}", false, "No change."},
    };
    for (const Case &c : cases) {
        apply_commands(c.options);
        // Something printed while the prompt is up, so that it is drawn again.
        apply_commands("#print dusk falls");
        core_set_protected_file(c.protect ? core_definitions_file() : nullptr);
        click(button(m, "New"));  // a new definition, not a changed selected one
        m->set_editor_text(c.apply);
        click(button(m, "Apply"));
        std::string status = m->status_text(), want = c.status;
        // A status ending in * is compared only up to the star, so "#regexp error:*" checks that
        // the status begins with "#regexp error:".
        if (want.back() == '*')
            EXPECT_EQ(status.compare(0, want.size() - 1, want, 0, want.size() - 1), 0) << c.apply << ": " << status;
        else
            EXPECT_EQ(status, want) << c.apply;
        // Whatever the options, the redrawn prompt must never end up in the status.
        EXPECT_EQ(status.find("HP: 100"), std::string::npos) << c.apply << ": " << status;
    }
    core_set_protected_file(nullptr);
    // sp reached the file, while xp, applied while the file was protected, did not.
    EXPECT_TRUE(has_line(definitions(), "#alias sp=say sp"));
    EXPECT_FALSE(has_line(definitions(), "#alias xp=say xp"));

    // Deleting and switching report their saves the same way.
    m->refresh_rows();
    m->set_search("say hp");
    m->select_row(1);
    click(button(m, "Delete"));
    EXPECT_EQ(m->status_text(), "Deleted.  Saved.");
    // Options are restored and the connection closed for later tests.
    apply_commands("#option +info -compact");
    apply_commands("#zap main");
    pump_events_for(0.1);
}

// Timers listed with their remaining time: what moved on by itself, or
// fired, between the lists made before and after an Apply is no change.
TEST_F(ManagerTest, RunningTimersAreNoChangeToTheTimersManager)
{
    // Two long timers and one due in 40 ms that sets @rang; with info off its firing prints
    // nothing that could become a status.
    apply_commands("#in first (600000) say one");
    apply_commands("#in second (700000) say two");
    apply_commands("#option -info");  // a timer firing says nothing: only the rows count here
    apply_commands("#var @rang = 0");
    apply_commands("#in soon (40) #(@rang = 1)");
    Manager *m = open(MENU_TIMERS, 6);
    ASSERT_NE(m, nullptr);

    struct Case {
        const char *apply;
        const char *status;
    };
    const Case cases[] = {
        {"#if (0) {say x}", "No change."},  // "soon" comes due and fires meanwhile
        {"#in second (900000) say two", "Changed second.  Saved."},
        {"#in second (900000) say three", "Changed second.  Saved."},
        {"#in third (100000) say three", "Added third.  Saved."},
        {"#if (0) {say x}", "No change."},
    };
    for (const Case &c : cases) {
        // The clock moves on without the event loop: the timers stay due
        // where they were and "soon" fires inside the Apply.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        click(button(m, "New"));
        m->set_editor_text(c.apply);
        click(button(m, "Apply"));
        // The lists made before and after each Apply differ in remaining times, and in "soon"
        // having fired, yet only a real change to a definition is reported.
        EXPECT_EQ(m->status_text(), c.status) << c.apply;
    }
    // The first "No change." held even though "soon" fired during that Apply.
    EXPECT_EQ(apply_commands("#print (@rang)"), "1\n") << "\"soon\" fired";
    apply_commands("#option +info");
}


// Each kind's description, wrapped as the window draws it, ends above the
// search row, and the list starts below that row.
TEST_F(ManagerTest, TheSearchRowSitsBelowTheDescription)
{
    // Only the first eight kinds are checked.
    const int kinds[][2] = {{MENU_ALIASES, 1},   {MENU_ACTIONS, 2}, {MENU_MARKS, 3},   {MENU_KEY_BINDINGS, 4},
                            {MENU_VARIABLES, 5}, {MENU_TIMERS, 6},  {MENU_PROMPTS, 7}, {MENU_SUBSTITUTIONS, 8}};
    for (const auto &k : kinds) {
        Manager *m = open(k[0], k[1]);
        ASSERT_NE(m, nullptr);
        // The description is the second child; fl_measure wraps its label at the widget's width
        // and gives the height it takes.
        Fl_Widget *help = m->child(1);  // below the title
        fl_font(help->labelfont(), help->labelsize());
        int w = help->w(), h = 0;
        fl_measure(help->label(), w, h, 0);
        EXPECT_GT(h, 0) << m->label();
        EXPECT_LE(help->y() + h, m->search_field()->y()) << m->label();
        EXPECT_GE(m->list()->y(), m->search_field()->y() + m->search_field()->h()) << m->label();
        // The list keeps at least 160 pixels however tall the description is.
        EXPECT_GE(m->list()->h(), 160) << m->label();
        m->hide();
    }
}

bool lists(Manager *m, const std::string &text)
{
    // True when any list line contains the text.
    for (int line = 1; line <= m->line_count(); line++)
        if (m->line_text(line).find(text) != std::string::npos)
            return true;
    return false;
}

// What a timer (or an action, or the server) changes shows in the open
// managers a moment later, without anything typed.
TEST_F(ManagerTest, OpenManagersFollowChangesTheyDidNotMake)
{
    Manager *variables = open(MENU_VARIABLES, 5);
    Manager *aliases = open(MENU_ALIASES, 1);
    ASSERT_TRUE(variables && aliases);
    // A row is selected first, to show that the incoming changes do not refill the editor.
    variables->select_row(1);
    apply_commands("#var $colour = blue");
    apply_commands("#in later (50) {#var $colour = red; #alias paint=say red}");
    // Applying through apply_commands does not refresh the managers at once.
    EXPECT_FALSE(lists(variables, "$colour")) << "only typed lines refresh at once";
    // The timer's changes, to a variable and an alias, reach both open managers while events are
    // pumped.
    EXPECT_TRUE(pump_events_until([&] { return lists(variables, "#var $colour = red"); }, 5.0));
    EXPECT_TRUE(pump_events_until([&] { return lists(aliases, "#alias paint=say red"); }, 5.0));
    EXPECT_EQ(variables->editor_text(), "") << "the editor is left as it was";
}

}  // namespace
