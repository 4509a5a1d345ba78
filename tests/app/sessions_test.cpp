// The real executable as players meet it across windows and restarts:
// connecting with a saved server (Reconnect, the dialog), two windows on one
// definitions file, New window, and the command history surviving a restart.
// Servers are loopback servers the tests start; other windows are real
// processes.
#include "app/store/settings.h"

#include "shot_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

// After the test framework: the X headers define None as a macro.
#include "brackle_process.h"
#include "loopback_server.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <climits>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A one-connection server on 127.0.0.1: greets, answers one expected text
// with a reply, and records what it receives until the client goes.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string greeting, std::string expect = "", std::string reply = "")
        : greeting_(std::move(greeting)), expect_(std::move(expect)), reply_(std::move(reply)),
          server_([this](int peer, const std::atomic<bool> &) { talk(peer); })
    {
    }

    int port() const { return server_.port(); }
    bool connected() const { return server_.connected(); }
    // Waits until the client has closed the connection, or gives up.
    std::string finish()
    {
        server_.finish();
        return received_;
    }

private:
    void talk(int peer)
    {
        send(peer, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        bool replied = expect_.empty();
        char buffer[256];
        for (int idle = 0; idle < 600;) {
            pollfd readable{peer, POLLIN, 0};
            if (poll(&readable, 1, 100) != 1) {
                idle++;
                continue;
            }
            ssize_t got = recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            received_.append(buffer, static_cast<size_t>(got));
            if (!replied && received_.find(expect_) != std::string::npos) {
                send(peer, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                replied = true;
            }
        }
    }

    std::string greeting_, expect_, reply_;
    std::string received_;
    OneClientServer server_;  // last: its thread ends before the rest goes
};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

IniFile settings_of(const std::string &folder)
{
    IniFile ini;
    ini.ini_read(folder + "settings.ini");
    return ini;
}

// Pixels near the accent colour in the right half of the status bar of a
// 1000 x 700 picture: only the read-only warning is drawn there in it.
int accent_pixels_right_of_status_bar(const Picture &picture)
{
    int n = 0;
    for (int y = picture.h - 26; y < picture.h; y++)
        for (int x = picture.w / 2; x < picture.w; x++) {
            uint32_t c = picture.at(x, y);
            int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
            if (std::abs(r - 0xE9) < 40 && std::abs(g - 0xB4) < 40 && std::abs(b - 0x4C) < 40)
                n++;
        }
    return n;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- saved servers -------------------------------------------------------

// Ctrl+R with a saved Latin-1 server: "main" is closed and opened again to
// that server, its text shows decoded, and the server's own definitions
// file is made, locked and stored in the settings with the last profile.
TEST(SavedServerSession, ReconnectClosesMainAndOpensTheSavedServer)
{
    ScriptedServer first("first server\r\n");
    ScriptedServer latin("caf\xE9 au lait\r\n");
    ASSERT_GT(first.port(), 0);
    ASSERT_GT(latin.port(), 0);
    ShotRun shot;
    write_file(shot / "profiles.ini",
               "[My MUD!]\nhost=127.0.0.1\nport=" + std::to_string(latin.port()) + "\ncharset=Latin-1\n");
    write_file(shot / "settings.ini", "[app]\nlast_profile=My MUD!\n");
    shot.env["BRACKLE_SHOT_INPUT"] = "#connect main 127.0.0.1 " + std::to_string(first.port()) +
                                     "|@sleep|@sleep|@press C-r|@sleep|@sleep|@save " + (shot / "view.txt");
    shot.env["BRACKLE_SHOT_DELAY"] = "0.2";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();

    first.finish();  // returns once the first connection was closed
    EXPECT_TRUE(first.connected());
    EXPECT_TRUE(latin.connected());
    std::string view = read_file(shot / "view.txt");
    EXPECT_TRUE(contains(view, "first server\n")) << view;
    EXPECT_TRUE(contains(view, "caf\xC3\xA9 au lait\n")) << view;

    IniFile settings = settings_of(shot.folder());
    EXPECT_EQ(settings.ini_get("app", "last_profile", ""), "My MUD!");
    EXPECT_EQ(settings.ini_get("app", "deffile", ""), shot / "My_MUD_.wdl");
    EXPECT_TRUE(path_exists(shot / "My_MUD_.wdl"));
    EXPECT_TRUE(path_exists(shot / ".My_MUD_.wdl.lock"));
}

// A saved server with TLS on connects with "tls:": what reaches the server
// first is a TLS handshake record.
TEST(SavedServerSession, TlsServerIsReachedWithAHandshake)
{
    ScriptedServer server("");
    ASSERT_GT(server.port(), 0);
    ShotRun shot;
    write_file(shot / "profiles.ini",
               "[Secure]\nhost=127.0.0.1\nport=" + std::to_string(server.port()) + "\ntls=1\n");
    write_file(shot / "settings.ini", "[app]\nlast_profile=Secure\n");
    shot.env["BRACKLE_SHOT_INPUT"] = "@press C-r|@sleep|@sleep";
    shot.env["BRACKLE_SHOT_DELAY"] = "0.2";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    std::string received = server.finish();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0], '\x16');  // handshake
    EXPECT_EQ(received[1], '\x03');
}

class WindowSession : public ::testing::Test {
protected:
    // Windows this test program showed for earlier tests would sit over the
    // program's windows and take the pointer's keys: they are put away.
    void SetUp() override
    {
        ASSERT_NE(x_.get(), nullptr) << "no X display (run under with-xvfb)";
        while (Fl_Window *own = Fl::first_window()) {
            hidden_.push_back(own);
            own->hide();
        }
        Fl::flush();
    }
    void TearDown() override
    {
        for (Fl_Window *own : hidden_)
            own->show();
    }

    std::vector<Fl_Window *> hidden_;

    // Closes a window and waits until the process no longer shows it.
    void close_and_wait(pid_t pid, Window w)
    {
        x_.close(w);
        for (int i = 0; i < 400; i++) {
            bool shown = false;
            for (Window other : x_.windows_of(pid))
                shown = shown || other == w;
            if (!shown)
                return;
            sleep_ms(25);
        }
    }

    // Waits for the program's main window and the connect dialog it opens at
    // start; false when either did not come.
    bool main_and_dialog(pid_t pid, Window *main, Window *dialog)
    {
        *main = x_.wait_for_window(pid, 20);
        *dialog = x_.wait_for_titled(pid, "Connect", 20);
        return *main && *dialog;
    }

    // Runs xdotool with these arguments.
    static bool xdotool(const std::string &arguments)
    {
        return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }

    static bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

    // Gives a window the keyboard focus and presses keys there. The focus is
    // set outright: without a window manager it would otherwise stay
    // wherever the last window shown took it.
    static bool keys_to(Window w, const std::string &names)
    {
        return xdotool("windowfocus --sync " + std::to_string(w) + " key --delay 30 " + names);
    }

    TempFolder config_;
    XDisplay x_;
};

// At start the dialog shows the last profile; a click on Connect connects.
TEST_F(WindowSession, ConnectButtonOfTheStartDialogConnects)
{
    if (!have_xdotool())
        GTEST_SKIP() << "xdotool is not installed";
    ScriptedServer server("hello\r\n");
    write_file(config_ / "profiles.ini", "[Other]\nhost=other.invalid\n[Here]\nhost=127.0.0.1\nport=" +
                                             std::to_string(server.port()) + "\n");
    write_file(config_ / "settings.ini", "[app]\nlast_profile=Here\n");
    Brackle brackle(config_);
    Window main, dialog;
    ASSERT_TRUE(main_and_dialog(brackle.pid(), &main, &dialog)) << brackle.log();
    XDisplay::Geometry at = x_.geometry(dialog);
    sleep_ms(300);
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(at.x + 498 + 49) + " " + std::to_string(at.y + 470 + 16) +
                        " click 1"));
    for (int i = 0; i < 400 && !server.connected(); i++)
        sleep_ms(25);
    EXPECT_TRUE(server.connected()) << brackle.log();
    for (int i = 0; i < 400 && x_.wait_for_titled(brackle.pid(), "Connect", 0) != 0; i++)
        sleep_ms(25);
    // The window is named after the server once the connection opens.
    const std::string titled = "Here \xE2\x80\x94 Brackle";
    for (int i = 0; i < 400 && x_.title(main) != titled; i++)
        sleep_ms(25);
    EXPECT_EQ(x_.title(main), titled);
    x_.close(main);
    ASSERT_EQ(brackle.wait_for_exit(20), 0) << brackle.log();
    EXPECT_EQ(settings_of(config_.path()).ini_get("app", "last_profile", ""), "Here");
    EXPECT_EQ(settings_of(config_.path()).ini_get("app", "deffile", ""), config_ / "Here.wdl");
}

// Reconnect whose last profile is no longer saved opens the dialog instead.
TEST_F(WindowSession, ReconnectWithAVanishedProfileOpensTheDialog)
{
    if (!have_xdotool())
        GTEST_SKIP() << "xdotool is not installed";
    write_file(config_ / "settings.ini", "[app]\nlast_profile=Gone\n");
    Brackle brackle(config_);
    Window main, dialog;
    ASSERT_TRUE(main_and_dialog(brackle.pid(), &main, &dialog)) << brackle.log();
    close_and_wait(brackle.pid(), dialog);

    ASSERT_TRUE(keys_to(main, "ctrl+r"));
    dialog = x_.wait_for_titled(brackle.pid(), "Connect", 20);
    EXPECT_NE(dialog, 0u) << brackle.log();
    if (dialog)
        close_and_wait(brackle.pid(), dialog);
    x_.close(main);
    EXPECT_EQ(brackle.wait_for_exit(20), 0) << brackle.log();
}

// ---- two windows on one definitions file ----------------------------------

TEST_F(WindowSession, SecondWindowOnTheSameFileIsReadOnly)
{
    Brackle first(config_, {}, "", BRACKLE_EXE, {}, "first.log");
    Window main, dialog;
    ASSERT_TRUE(main_and_dialog(first.pid(), &main, &dialog)) << first.log();
    close_and_wait(first.pid(), dialog);
    ASSERT_TRUE(path_exists(config_ / "default.wdl"));
    const std::string definitions = read_file(config_ / "default.wdl");
    ASSERT_FALSE(path_exists(config_ / "settings.ini"));

    // A second window pictured: the notice, the refused save, the warning.
    {
        Brackle second(config_, {}, "", BRACKLE_EXE,
                       {{"BRACKLE_SHOT", config_ / "second.png"},
                        {"BRACKLE_SHOT_INPUT", "#alias zz=say hi|#save|@save " + (config_ / "second.txt")},
                        {"BRACKLE_SHOT_DELAY", "0.2"}},
                       "second.log");
        ASSERT_EQ(second.wait_for_exit(30), 0) << second.log();
    }
    std::string view = read_file(config_ / "second.txt");
    EXPECT_TRUE(contains(view, "\"default.wdl\" is open in another Brackle window. This window uses its "
                               "aliases, actions and marks, but won't save changes to it.\n"))
        << view;
    EXPECT_TRUE(contains(view, "#not saved: \"default.wdl\" is open in another window.")) << view;
    Picture picture;
    ASSERT_TRUE(read_png(config_ / "second.png", picture));
    EXPECT_GT(accent_pixels_right_of_status_bar(picture), 20);

    // A third window quits: its settings are written, the definitions are not.
    {
        Brackle third(config_, {}, "", BRACKLE_EXE,
                      {{"BRACKLE_SHOT", config_ / "third.png"},
                       {"BRACKLE_SHOT_INPUT", "#alias zz=say hi|@closewindow"},
                       {"BRACKLE_SHOT_DELAY", "20"}},
                      "third.log");
        ASSERT_EQ(third.wait_for_exit(30), 0) << third.log();
    }
    EXPECT_TRUE(path_exists(config_ / "settings.ini"));
    EXPECT_EQ(read_file(config_ / "default.wdl"), definitions);

    x_.close(main);
    EXPECT_EQ(first.wait_for_exit(20), 0) << first.log();

    // With the first window gone the file is free again.
    ShotRun alone;
    alone.env["BRACKLE_SHOT_DELAY"] = "0.2";
    ASSERT_EQ(alone.run(), 0);
    ASSERT_TRUE(alone.picture(picture));
    EXPECT_EQ(accent_pixels_right_of_status_bar(picture), 0);
}

// ---- New window ------------------------------------------------------------

// The processes running this executable with "--new-window" whose
// configuration folder is `folder`.
std::vector<pid_t> new_windows_using(const std::string &folder)
{
    std::vector<pid_t> found;
    char exe_path[PATH_MAX];
    const char *real = realpath(BRACKLE_EXE, exe_path);
    DIR *proc = opendir("/proc");
    if (!proc || !real)
        return found;
    while (dirent *entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string base = "/proc/" + std::to_string(pid) + "/";
        char target[PATH_MAX];
        ssize_t n = readlink((base + "exe").c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        std::string cmdline = read_file(base + "cmdline");
        std::string environment = read_file(base + "environ");
        if (std::string(target) == real && contains(cmdline, std::string("\0--new-window\0", 14)) &&
            contains(environment, std::string("BRACKLE_CONFIG=") + folder + '\0'))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Kills the windows started with this configuration folder when it goes,
// so a new window never outlives its test, whatever happens in it.
struct NewWindowsEnd {
    std::string folder;
    ~NewWindowsEnd()
    {
        for (pid_t pid : new_windows_using(folder))
            kill(pid, SIGKILL);
    }
};

TEST_F(WindowSession, NewWindowStartsAnotherProcessWithoutScreenshotMode)
{
    write_file(config_ / "settings.ini", "[window]\nx=100\ny=100\n");
    NewWindowsEnd end_at_exit{config_.path()};
    {
        Brackle spawner(config_, {}, "", BRACKLE_EXE,
                        {{"BRACKLE_SHOT", config_ / "spawner.png"},
                         {"BRACKLE_SHOT_INPUT", "@newwindow"},
                         {"BRACKLE_SHOT_DELAY", "0.5"}},
                        "spawner.log");
        ASSERT_EQ(spawner.wait_for_exit(30), 0) << spawner.log();
    }
    std::vector<pid_t> started;
    for (int i = 0; i < 200 && started.empty(); i++) {
        started = new_windows_using(config_.path());
        if (started.empty())
            sleep_ms(50);
    }
    ASSERT_EQ(started.size(), 1u);
    pid_t pid = started[0];
    std::string environment = read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_FALSE(contains(environment, "BRACKLE_SHOT")) << environment;

    // A normal start: its window 40 pixels from the stored place, and the
    // connect dialog (which screenshot mode would not open).
    Window main = x_.wait_for_window(pid, 20);
    Window dialog = x_.wait_for_titled(pid, "Connect", 20);
    EXPECT_NE(main, 0u);
    EXPECT_NE(dialog, 0u);
    if (main) {
        XDisplay::Geometry at = x_.geometry(main);
        EXPECT_EQ(at.x, 140);
        EXPECT_EQ(at.y, 140);
    }
    if (dialog)
        close_and_wait(pid, dialog);
    if (main)
        x_.close(main);
    // It is not this test's child: wait for it to go, or end it.
    bool gone = false;
    for (int i = 0; i < 400 && !gone; i++) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        gone = stat.empty() || (paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z');
        if (!gone)
            sleep_ms(25);
    }
    EXPECT_TRUE(gone);
    // The window that asked still took its picture.
    EXPECT_TRUE(path_exists(config_ / "spawner.png"));
}

// Ctrl+N in a running window starts the other window the same way.
TEST_F(WindowSession, CtrlNStartsANewWindow)
{
    if (!have_xdotool())
        GTEST_SKIP() << "xdotool is not installed";
    NewWindowsEnd end_at_exit{config_.path()};
    Brackle first(config_);
    Window main, dialog;
    ASSERT_TRUE(main_and_dialog(first.pid(), &main, &dialog)) << first.log();
    close_and_wait(first.pid(), dialog);
    ASSERT_TRUE(keys_to(main, "ctrl+n"));
    std::vector<pid_t> started;
    for (int i = 0; i < 400 && started.empty(); i++) {
        started = new_windows_using(config_.path());
        if (started.empty())
            sleep_ms(25);
    }
    ASSERT_EQ(started.size(), 1u) << first.log();
    EXPECT_NE(x_.wait_for_window(started[0], 20), 0u);
    x_.close(main);
    EXPECT_EQ(first.wait_for_exit(20), 0) << first.log();
}

// ---- history -----------------------------------------------------------------

// Lines typed in one session come back with Up in the next; a password
// typed while the server had echo off never reaches the file.
TEST(HistorySession, TypedLinesSurviveARestartButPasswordsDoNot)
{
    const std::string will_echo = "\xFF\xFB\x01", wont_echo = "\xFF\xFC\x01";
    ScriptedServer server("Password: " + will_echo, "secret\n", wont_echo + "\r\nWelcome\r\n");
    ASSERT_GT(server.port(), 0);
    const std::string connect = "#connect main 127.0.0.1 " + std::to_string(server.port());
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "say one|say one|" + connect + "|@sleep|@sleep|secret|@sleep|@sleep|north";
    shot.env["BRACKLE_SHOT_DELAY"] = "0.2";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_TRUE(contains(server.finish(), "secret\n"));
    const std::string typed = "say one\nsay one\n" + connect + "\nnorth\n";
    ASSERT_EQ(read_file(shot / "history.txt"), typed);

    // Lines the next start must get through: a 1 MB line and invalid UTF-8.
    const std::string odd = std::string(1 << 20, 'x') + "\n\xFF\xFE\xC3 odd\r\n\n";
    write_file(shot / "history.txt", odd + typed);
    shot.env["BRACKLE_SHOT_INPUT"] = "@press Up";
    shot.env["BRACKLE_SHOT_DUMP"] = "1";
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_EQ(shot.standard_output(), "[input north|5] [view bottom]\n");
    EXPECT_EQ(read_file(shot / "history.txt"), std::string(1 << 20, 'x') + "\n\xFF\xFE\xC3 odd\n" + typed);
}

// ---- the system's file choosers --------------------------------------------

// The place of the status bar's "Save output" link in a main window of this
// size: the link ends 22 pixels before the encoding name, which ends 14
// before the right edge; the point is inside the link for any usual font.
int save_link_x(int window_w) { return window_w - 14 - 30 - 22 - 30; }

// Whether process `pid` holds a flock on `path`, read from /proc/locks.
// Asking the kernel instead of trying the lock ourselves matters: a test
// that took the lock for a moment could make the program find it taken.
bool holds_flock(pid_t pid, const std::string &path)
{
    struct stat file;
    if (stat(path.c_str(), &file) != 0)
        return false;
    char id[64];
    snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
             (unsigned long long)file.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, device;
        fields >> number >> kind;
        if (kind == "->")  // a waiter: one more field before the kind
            fields >> kind;
        fields >> mode >> access >> owner >> device;
        if (kind == "FLOCK" && owner == std::to_string(pid) && device == id)
            return true;
    }
    return false;
}

class ChooserSession : public WindowSession {
protected:
    // Starts the program connected to a server that shows two lines and a
    // prompt (no connect dialog then), with HOME in the test's folder.
    void SetUp() override
    {
        WindowSession::SetUp();
        if (!have_xdotool())
            GTEST_SKIP() << "xdotool is not installed";
        server_.reset(new ScriptedServer("first line\r\nsecond line\r\nprompt> "));
        brackle_.reset(new Brackle(config_, {"127.0.0.1", std::to_string(server_->port())}, "", BRACKLE_EXE,
                                   {{"HOME", config_.path()}}));
        main_ = x_.wait_for_window(brackle_->pid(), 20);
        ASSERT_NE(main_, 0u) << brackle_->log();
        for (int i = 0; i < 400 && !server_->connected(); i++)
            sleep_ms(25);
        sleep_ms(500);  // the greeting reaches the view
        at_ = x_.geometry(main_);
    }

    void TearDown() override
    {
        if (brackle_ && main_) {
            x_.close(main_);
            EXPECT_EQ(brackle_->wait_for_exit(20), 0) << brackle_->log();
        }
        WindowSession::TearDown();
    }

    bool keys(const std::string &names) { return keys_to(main_, names); }

    // Waits for the chooser with this title, replaces its file name with
    // `path` and confirms.
    bool choose(const std::string &title, const std::string &path, bool open_dialog = false)
    {
        Window chooser = x_.wait_for_titled(brackle_->pid(), title, 20);
        if (!chooser)
            return false;
        bool ok = true;
        // On a loaded machine the chooser may still be filling itself in
        // when the first keys come and lose some: type the name again
        // while it stays open.
        for (int attempt = 0; ok && attempt < 3 && x_.wait_for_titled(brackle_->pid(), title, 0); attempt++) {
            sleep_ms(1000 * (attempt + 1));  // the chooser fills itself in after it shows
            // The save chooser's name field has the focus; the open chooser
            // takes a typed path in its location field (Ctrl+L).
            ok = keys_to(chooser, open_dialog ? "ctrl+l" : "ctrl+a");
            sleep_ms(300);
            ok = ok && xdotool("type --delay 15 '" + path + "'");
            sleep_ms(300);
            ok = ok && xdotool("key Return");
            for (int i = 0; i < 200 && x_.wait_for_titled(brackle_->pid(), title, 0) != 0; i++)
                sleep_ms(25);
        }
        EXPECT_EQ(x_.wait_for_titled(brackle_->pid(), title, 0), 0u) << "the chooser is still open";
        return ok;
    }

    bool wait_for_file(const std::string &path)
    {
        for (int i = 0; i < 400 && !path_exists(path); i++)
            sleep_ms(25);
        sleep_ms(100);
        return path_exists(path);
    }

    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<Brackle> brackle_;
    Window main_ = 0;
    XDisplay::Geometry at_;
};

// Ctrl+Shift+S and the status bar's link both save the whole view, the
// unfinished prompt as its last line.
TEST_F(ChooserSession, SaveOutputFromTheShortcutAndFromTheStatusBar)
{
    ASSERT_TRUE(keys("ctrl+shift+s"));
    ASSERT_TRUE(choose("Save output to file", config_ / "by-key.txt"));
    ASSERT_TRUE(wait_for_file(config_ / "by-key.txt")) << brackle_->log();
    std::string saved = read_file(config_ / "by-key.txt");
    EXPECT_TRUE(contains(saved, "first line\nsecond line\nprompt> \n")) << saved;
    EXPECT_EQ(saved.back(), '\n');

    ASSERT_TRUE(xdotool("mousemove " + std::to_string(at_.x + save_link_x(at_.w)) + " " +
                        std::to_string(at_.y + at_.h - 13) + " click 1"));
    ASSERT_TRUE(choose("Save output to file", config_ / "by-link.txt"));
    ASSERT_TRUE(wait_for_file(config_ / "by-link.txt")) << brackle_->log();
    EXPECT_EQ(read_file(config_ / "by-link.txt"), saved);
}

// Ctrl+O opens another definitions file; the lock moves with it and the
// settings remember it.
TEST_F(ChooserSession, OpenDefinitionsMovesTheLockAndIsRemembered)
{
    write_file(config_ / "other.wdl", "#alias zz=say hi\n");
    ASSERT_TRUE(holds_flock(brackle_->pid(), config_ / ".default.wdl.lock"));
    ASSERT_TRUE(keys("ctrl+o"));
    ASSERT_TRUE(choose("Open a definitions file", config_ / "other.wdl", true));
    // a file put there after the start is not one this Brackle saved: the
    // question comes, and Enter loads its definitions
    Window question = x_.wait_for_titled(brackle_->pid(), "Load definitions", 20);
    ASSERT_NE(question, 0u) << brackle_->log();
    ASSERT_TRUE(keys_to(question, "Return"));
    bool moved = false;
    for (int i = 0; i < 400 && !moved; i++) {
        moved = holds_flock(brackle_->pid(), config_ / ".other.wdl.lock");
        if (!moved)
            sleep_ms(25);
    }
    EXPECT_TRUE(moved) << brackle_->log();
    EXPECT_FALSE(holds_flock(brackle_->pid(), config_ / ".default.wdl.lock"));
    x_.close(main_);
    EXPECT_EQ(brackle_->wait_for_exit(20), 0) << brackle_->log();
    main_ = 0;
    EXPECT_EQ(settings_of(config_.path()).ini_get("app", "deffile", ""), config_ / "other.wdl");
}

}  // namespace
