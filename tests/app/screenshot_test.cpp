// Screenshot mode: the step and key-name rules on their own, the PNG
// writer, and the real executable playing steps on this test's X server,
// leaving its state line, saved text, settings and picture behind.
#include <gtest/gtest.h>

#include "app/screenshot.h"
#include "app/store/settings.h"

#include "shot_run.h"

#include <FL/Enumerations.H>

#include "loopback_server.h"

#include <sys/socket.h>

namespace {

// ---- the rules -------------------------------------------------------------

TEST(ShotSteps, SplitAtEveryBarKeepingEmptySteps)
{
    struct Case {
        std::string input;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"look", {"look"}},
        {"#var x 1|@sleep|@press C-Up", {"#var x 1", "@sleep", "@press C-Up"}},
        {"north|", {"north", ""}},
        {"a||b", {"a", "", "b"}},
        {"", {""}},
        {"|", {"", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split_steps(c.input), c.steps) << c.input;
}

TEST(ShotKeys, NamesPrefixesAndCharacters)
{
    struct Case {
        std::string name;
        int key;
        int state;
        std::string text;
    };
    const Case cases[] = {
        {"Enter", FL_Enter, 0, "\r"},
        {"Tab", FL_Tab, 0, "\t"},
        {"S-Tab", FL_Tab, FL_SHIFT, "\t"},
        {"C-Up", FL_Up, FL_CTRL, ""},
        {"C-M-S-F5", FL_F + 5, FL_CTRL | FL_ALT | FL_SHIFT, ""},
        {"KP8", FL_KP + '8', 0, ""},
        {"Esc", FL_Escape, 0, ""},
        {"PgUp", FL_Page_Up, 0, ""},
        {"BackSpace", FL_BackSpace, 0, ""},
        {"x", 'x', 0, "x"},
        {"A", 'a', 0, "A"},               // the key code is the lower-case letter
        {"M-x", 'x', FL_ALT, ""},         // no text with Alt or Ctrl
        {"C-=", '=', FL_CTRL, ""},
        {"\xC3\xA9", 'q', 0, "\xC3\xA9"},  // beyond ASCII: any key code, the bytes as text
        {"S-", 's', 0, "S-"},             // too short for a prefix
        {"X-a", 'a', 0, "a"},             // an unknown prefix letter adds nothing
        {"C-", 'c', 0, "C-"},
        {"abcdefghij", 'a', 0, "abcdefg"},  // at most 7 bytes of text
        {"S-up", 'u', FL_SHIFT, "up"},     // names are case-sensitive
    };
    for (const Case &c : cases) {
        ShotKey press = parse_key_name(c.name);
        EXPECT_EQ(press.key, c.key) << c.name;
        EXPECT_EQ(press.state, c.state) << c.name;
        EXPECT_EQ(press.text, c.text) << c.name;
    }
}

TEST(ShotPng, WrittenPixelsReadBack)
{
    TempFolder folder;
    // Two rows of three pixels, with padding at the end of each row.
    const unsigned char rgb[] = {
        255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9,
        1, 2, 3, 250, 251, 252, 128, 64, 32, 9, 9,
    };
    ASSERT_TRUE(write_png(folder / "t.png", rgb, 3, 2, 3, 11));
    Picture picture;
    ASSERT_TRUE(read_png(folder / "t.png", picture));
    ASSERT_EQ(picture.w, 3);
    ASSERT_EQ(picture.h, 2);
    EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x010203,
                                                     0xFAFBFC, 0x804020}));

    EXPECT_FALSE(write_png(folder / "missing/t.png", rgb, 3, 2, 3, 11));
    EXPECT_FALSE(write_png(folder / "t2.png", rgb, 3, 2, 2, 11));  // no such pixel format
    EXPECT_FALSE(path_exists(folder / "t2.png"));
}

// ---- the real executable ---------------------------------------------------

// Colours of the default and white themes the pictures are checked against.
const uint32_t kDefaultText = 0x141A24, kDefaultWindow = 0x1C2431, kDefaultBorder = 0x2A3445;
const uint32_t kDefaultAccent = 0xE9B44C, kDefaultDim = 0x8592A6;
const uint32_t kWhiteText = 0xFFFFFF, kWhiteWindow = 0xF3F4F6, kWhiteBorder = 0xD5D9E0;

// Places in a 1000 x 700 picture: the empty right end of the menu bar, the
// empty lower half of the view, the status bar's top line, the empty
// right end of the status bar, and the centre of its state mark.
struct Spots {
    int menu_x = 990, menu_y = 14;
    int view_x = 600, view_y = 450;
    int status_line_y = 700 - 26;
    int status_x = 995, status_y = 690;
    int mark_x = 18, mark_y = 700 - 13 + 1;
};

TEST(ShotRunTest, PlainRunPicturesTheMainWindowAfterTheDelay)
{
    ShotRun shot;
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    // 0.8 s after start-up, then the default 2 s.
    EXPECT_GE(shot.seconds(), 2.8);
    EXPECT_EQ(shot.standard_output(), "");  // without BRACKLE_SHOT_DUMP nothing at all

    Picture picture;
    ASSERT_TRUE(shot.picture(picture));
    ASSERT_EQ(picture.w, 1000);
    ASSERT_EQ(picture.h, 700);
    Spots at;
    EXPECT_EQ(picture.at(at.menu_x, at.menu_y), kDefaultWindow);
    EXPECT_EQ(picture.at(at.view_x, at.view_y), kDefaultText);
    EXPECT_EQ(picture.at(at.view_x, at.status_line_y), kDefaultBorder);
    EXPECT_EQ(picture.at(at.status_x, at.status_y), kDefaultWindow);
    EXPECT_EQ(picture.at(at.mark_x, at.mark_y), kDefaultDim);  // not connected
    // The start-up text is in the view's top rows.
    bool drawn = false;
    for (int x = 14; x < 400 && !drawn; x++)
        drawn = picture.at(x, 44) != kDefaultText;
    EXPECT_TRUE(drawn);

    // The mode ends without saving the settings.
    EXPECT_FALSE(path_exists(shot / "settings.ini"));
}

TEST(ShotRunTest, StepsTypeAndPressKeysThenTheStateLineIsPrinted)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] =
        "#print hello|@chars h\xC3\xA9llo|@press Left|@save " + (shot / "view.txt");
    shot.env["BRACKLE_SHOT_DUMP"] = "1";
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    // The two-byte character is one key press; Left moves back over "o".
    EXPECT_EQ(shot.standard_output(), "[input h\xC3\xA9llo|5] [view bottom]\n");
    std::string saved = read_file(shot / "view.txt");
    EXPECT_NE(saved.find("\n#print hello\nhello\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.back(), '\n');
    EXPECT_TRUE(path_exists(shot.picture_path()));
}

TEST(ShotRunTest, EnterSubmitsAndTypedTextIsLeftInTheLine)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] =
        "@chars #print typed here|@press Enter|@save " + (shot / "view.txt");
    shot.env["BRACKLE_SHOT_TYPE"] = "look";
    shot.env["BRACKLE_SHOT_DUMP"] = "";
    shot.env["BRACKLE_SHOT_DELAY"] = "0.1";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_EQ(shot.standard_output(), "[input look|4] [view bottom]\n");
    std::string saved = read_file(shot / "view.txt");
    EXPECT_NE(saved.find("\ntyped here\n"), std::string::npos) << saved;
}

TEST(ShotRunTest, ThemeStepRecoloursTheWindow)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "@theme white";
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    Picture picture;
    ASSERT_TRUE(shot.picture(picture));
    Spots at;
    EXPECT_EQ(picture.at(at.menu_x, at.menu_y), kWhiteWindow);
    EXPECT_EQ(picture.at(at.view_x, at.view_y), kWhiteText);
    EXPECT_EQ(picture.at(at.view_x, at.status_line_y), kWhiteBorder);
    EXPECT_EQ(picture.at(at.status_x, at.status_y), kWhiteWindow);
}

TEST(ShotRunTest, ScrollbackStepLimitsTheLinesKept)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] =
        "@scrollback 1000|#do (1200) #print numbered|@save " + (shot / "view.txt");
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    std::string saved = read_file(shot / "view.txt");
    size_t lines = 0;
    for (char c : saved)
        lines += c == '\n';
    EXPECT_EQ(lines, 1000u);  // 1000 kept lines; the empty unfinished one adds nothing
    EXPECT_EQ(saved.rfind("numbered\n", 0), 0u) << saved.substr(0, 80);
}

TEST(ShotRunTest, EscapeAndAltKeysDoNotCloseTheWindow)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "@press Esc|@press M-x|@press S-Tab";
    shot.env["BRACKLE_SHOT_DUMP"] = "1";
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_EQ(shot.standard_output(), "[input |0] [view bottom]\n");
    EXPECT_TRUE(path_exists(shot.picture_path()));
}

// Pressed keys take the input line's road: the view's scrolling keys, the
// Scroll to bottom shortcut, and the player's own binding.
TEST(ShotRunTest, PressedKeysScrollTheViewAndRunBindings)
{
    struct Case {
        std::string steps;
        std::string state;
    };
    const std::string fill = "#do (120) #print filler|";
    const Case cases[] = {
        {fill + "@press S-Up", "[input |0] [view scrolled]\n"},
        {fill + "@press PgUp|@press Esc", "[input |0] [view bottom]\n"},
        {fill + "@press PgUp|@press C-End", "[input |0] [view bottom]\n"},
    };
    for (const Case &c : cases) {
        ShotRun shot;
        shot.env["BRACKLE_SHOT_INPUT"] = c.steps;
        shot.env["BRACKLE_SHOT_DUMP"] = "1";
        shot.env["BRACKLE_SHOT_DELAY"] = "0";
        ASSERT_EQ(shot.run(), 0) << c.steps << "\n" << shot.standard_error();
        EXPECT_EQ(shot.standard_output(), c.state) << c.steps;
    }

    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#bind cup ^[[1\\;5A=#print bound to ctrl up|@sleep|@press C-Up|@save " +
                                     (shot / "view.txt");
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    std::string saved = read_file(shot / "view.txt");
    EXPECT_NE(saved.find("\nbound to ctrl up\n"), std::string::npos) << saved;
}

// Quitting through the menu's shortcut and through the close-window step:
// the settings are saved and the core ends the process; no picture.
TEST(ShotRunTest, MenuShortcutsAndCloseWindowQuitThroughTheCore)
{
    struct Case {
        std::string steps;
        std::string theme;
        std::string size;
    };
    const Case cases[] = {
        {"@press C-=|@press C-=|@press C-q", "default", "16"},
        {"@theme black|@press C--|@closewindow", "black", "13"},
    };
    for (const Case &c : cases) {
        ShotRun shot;
        shot.env["BRACKLE_SHOT_INPUT"] = c.steps;
        shot.env["BRACKLE_SHOT_DELAY"] = "5";
        ASSERT_EQ(shot.run(), 0) << c.steps << "\n" << shot.standard_error();
        EXPECT_LT(shot.seconds(), 5.0) << c.steps;
        EXPECT_FALSE(path_exists(shot.picture_path())) << c.steps;
        IniFile settings;
        ASSERT_TRUE(settings.ini_read(shot / "settings.ini")) << c.steps;
        EXPECT_EQ(settings.ini_get("view", "theme", ""), c.theme) << c.steps;
        EXPECT_EQ(settings.ini_get("view", "size", ""), c.size) << c.steps;
        EXPECT_EQ(settings.ini_get("window", "w", ""), "1000") << c.steps;
    }
}

// The picture is of the frontmost window: a dialog left open by the open
// step, else the main window.
TEST(ShotRunTest, OpenStepDecidesWhichWindowIsPictured)
{
    struct Case {
        const char *open;
        int w, h;
    };
    const Case cases[] = {
        {"trust", 540, 330},
        {"connect", 620, 516},
        {"nothing-by-that-name", 1000, 700},
        {"aliases", 720, 560},
        {"actions", 720, 560},
        {"marks", 720, 560},
        {"binds", 720, 560},
        {"font", 520, 420},
        {"scrollback", 440, 240},
        {"find", 1000, 700},
    };
    for (const Case &c : cases) {
        ShotRun shot;
        shot.env["BRACKLE_SHOT_OPEN"] = c.open;
        shot.env["BRACKLE_SHOT_DELAY"] = "0.3";
        ASSERT_EQ(shot.run(), 0) << c.open << "\n" << shot.standard_error();
        Picture picture;
        ASSERT_TRUE(shot.picture(picture)) << c.open;
        EXPECT_EQ(picture.w, c.w) << c.open;
        EXPECT_EQ(picture.h, c.h) << c.open;
    }
}

const uint32_t kDefaultSelection = 0x3B4A63;

// Pixels of a colour inside a rectangle of the picture.
int count_colour(const Picture &p, int x, int y, int w, int h, uint32_t colour)
{
    int n = 0;
    for (int j = y; j < y + h && j < p.h; j++)
        for (int i = x; i < x + w && i < p.w; i++)
            n += p.at(i, j) == colour;
    return n;
}

TEST(ShotRunTest, ManagerPictureSelectsTheRowAndFillsTheEditor)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#bind F5 ^[[15~=look";
    shot.env["BRACKLE_SHOT_OPEN"] = "binds";
    shot.env["BRACKLE_SHOT_ROW"] = "2";
    shot.env["BRACKLE_SHOT_EDIT"] = "#bind F6 ^[[17~=score";
    shot.env["BRACKLE_SHOT_DELAY"] = "0.3";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    Picture picture;
    ASSERT_TRUE(shot.picture(picture));
    ASSERT_EQ(picture.w, 720);
    // The list starts at y 130; its lines are under 20 pixels high. Far
    // right on the second line is selection, on the first and third not.
    int selected_rows = 0, first_selected = -1;
    for (int y = 131; y < 190; y++)
        if (picture.at(650, y) == kDefaultSelection) {
            selected_rows++;
            if (first_selected < 0)
                first_selected = y;
        }
    EXPECT_GT(selected_rows, 8);
    EXPECT_GT(first_selected, 140) << "the first line is selected, not the second";
    EXPECT_LT(first_selected, 160);
    // The editor (24, 376, 672, 100) shows text: many pixels off its background.
    int background = count_colour(picture, 30, 380, 300, 20, kDefaultText);
    EXPECT_LT(background, 300 * 20 - 100) << "the editor is empty";
}

TEST(ShotRunTest, FindPictureSearchesBackwardsForDragon)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#print a dragon sleeps|#print nothing here|#print another DRAGON";
    shot.env["BRACKLE_SHOT_OPEN"] = "find";
    shot.env["BRACKLE_SHOT_DELAY"] = "0.3";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    Picture picture;
    ASSERT_TRUE(shot.picture(picture));
    // The bar sits under the menu bar, between its field and Previous.
    EXPECT_EQ(picture.at(728, 50), kDefaultWindow);
    // The last dragon, found backwards, is selected in the view.
    EXPECT_GT(count_colour(picture, 0, 72, 1000, 500, kDefaultSelection), 100);
}

TEST(ShotRunTest, PictureThatCannotBeWrittenEndsWithStatusOne)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT"] = shot / "no/such/folder/shot.png";
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    EXPECT_EQ(shot.run(), 1) << shot.standard_error();
}

// A one-connection server on 127.0.0.1 that greets and records what it
// receives until the program closes the connection.
class TestServer {
public:
    TestServer() : server_([this](int peer, const std::atomic<bool> &) { talk(peer); }) {}

    int port() const { return server_.port(); }
    // Waits until the program has closed the connection (or never came).
    const std::string &finish()
    {
        server_.finish();
        return received_;
    }

private:
    void talk(int peer)
    {
        const char greeting[] = "Welcome to the test MUD\r\n";
        send(peer, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
        char buffer[256];
        ssize_t got;
        while ((got = recv(peer, buffer, sizeof buffer, 0)) > 0)
            received_.append(buffer, static_cast<size_t>(got));
    }

    std::string received_;
    OneClientServer server_;  // last: its thread ends before the rest goes
};

// A connection from a step: the status bar shows it, typed lines and the
// empty step after a final bar reach the server.
TEST(ShotRunTest, ConnectionShowsInTheStatusBarAndLinesReachTheServer)
{
    TestServer server;
    ASSERT_GT(server.port(), 0);
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#connect main 127.0.0.1 " + std::to_string(server.port()) +
                                     "|@sleep|@sleep|north|@save " + (shot / "view.txt") + "|";
    shot.env["BRACKLE_SHOT_DELAY"] = "0.3";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();

    EXPECT_EQ(server.finish(), "north\n\n");
    EXPECT_NE(read_file(shot / "view.txt").find("Welcome to the test MUD\n"), std::string::npos);
    Picture picture;
    ASSERT_TRUE(shot.picture(picture));
    Spots at;
    EXPECT_EQ(picture.at(at.mark_x, at.mark_y), kDefaultAccent);  // connected
}

// Ctrl+Shift+D: nothing without a connection; with one, the core closes it
// and the status bar returns to the disconnected state.
TEST(ShotRunTest, DisconnectShortcutClosesTheDefaultConnection)
{
    TestServer server;
    ASSERT_GT(server.port(), 0);
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "@save " + (shot / "before.txt") + "|@press C-S-d|@save " +
                                     (shot / "unchanged.txt") + "|#connect main 127.0.0.1 " +
                                     std::to_string(server.port()) +
                                     "|@sleep|@sleep|@press C-S-d|@sleep|@save " + (shot / "after.txt");
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_EQ(server.finish(), "");

    EXPECT_EQ(read_file(shot / "before.txt"), read_file(shot / "unchanged.txt"));
    std::string after = read_file(shot / "after.txt");
    EXPECT_NE(after.find("#connection on \"main\" closed."), std::string::npos) << after;
    Picture picture;
    ASSERT_TRUE(shot.picture(picture));
    Spots at;
    EXPECT_EQ(picture.at(at.mark_x, at.mark_y), kDefaultDim);
}

}  // namespace
