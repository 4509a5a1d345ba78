// Start-up and shutdown of the real brackle executable on the test's own X
// server: settings are read and written back, and the window's close button
// ends the process through the core's #quit with status 0.
#include "app/store/core_dumps.h"
#include "app/store/settings.h"
#include "app/startup.h"

#include "shot_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define None as a macro.
#include "brackle_process.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// ---- the pure start-up rules -----------------------------------------------

TEST(StartupRules, ThemeNames)
{
    EXPECT_EQ(theme_from_setting("black"), 1);
    EXPECT_EQ(theme_from_setting("white"), 2);
    EXPECT_EQ(theme_from_setting("default"), 0);
    EXPECT_EQ(theme_from_setting("Black"), 0);
    EXPECT_EQ(theme_from_setting(""), 0);
    EXPECT_STREQ(theme_setting_name(0), "default");
    EXPECT_STREQ(theme_setting_name(1), "black");
    EXPECT_STREQ(theme_setting_name(2), "white");
}

TEST(StartupRules, ScrollbackClamped)
{
    EXPECT_EQ(clamp_scrollback(50), 1000);
    EXPECT_EQ(clamp_scrollback(1000), 1000);
    EXPECT_EQ(clamp_scrollback(100000), 100000);
    EXPECT_EQ(clamp_scrollback(5000000), 2000000);
    EXPECT_EQ(clamp_scrollback(-7), 1000);
}

TEST(StartupRules, FontAndWindowSizesClamped)
{
    EXPECT_EQ(clamp_font_size(100000), 36);
    EXPECT_EQ(clamp_font_size(36), 36);
    EXPECT_EQ(clamp_font_size(14), 14);
    EXPECT_EQ(clamp_font_size(8), 8);
    EXPECT_EQ(clamp_font_size(0), 8);
    EXPECT_EQ(clamp_font_size(-5), 8);
    struct {
        int w, h, clamped_w, clamped_h;
    } cases[] = {
        {1000, 700, 1000, 700},
        {100000, 100000, WINDOW_MAX_SIDE, WINDOW_MAX_SIDE},
        {10, -4, 480, 320},
        {0, 0, 480, 320},
    };
    for (auto &c : cases) {
        int w = c.w, h = c.h;
        clamp_window_size(w, h);
        EXPECT_EQ(w, c.clamped_w) << c.w;
        EXPECT_EQ(h, c.clamped_h) << c.h;
    }
}

TEST(StartupRules, WindowPositionKeptOnWorkArea)
{
    struct Case {
        int x, y, expected_x, expected_y;
    };
    const WorkArea area{0, 0, 1920, 1040};
    const std::vector<Case> cases = {
        {-3000, 80, 0, 80}, {5000, 80, 1720, 80}, {80, 2000, 80, 920},
        {100, 100, 100, 100}, {80, -50, 80, 0},
    };
    for (const Case &c : cases) {
        int x = c.x, y = c.y;
        clamp_window_position(x, y, area);
        EXPECT_EQ(x, c.expected_x) << c.x << "," << c.y;
        EXPECT_EQ(y, c.expected_y) << c.x << "," << c.y;
    }
    // A second monitor to the right.
    int x = 5000, y = 10;
    clamp_window_position(x, y, WorkArea{1920, 0, 1280, 1024});
    EXPECT_EQ(x, 3000);
    EXPECT_EQ(y, 10);
}

TEST(StartupRules, CommandLineWords)
{
    std::vector<std::string> words = {"brackle", "--new-window", "-x", "host", "4000"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    EXPECT_TRUE(new_window_requested(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(positional_arguments(static_cast<int>(argv.size()), argv.data()),
              (std::vector<std::string>{"host", "4000"}));
    EXPECT_FALSE(new_window_requested(1, argv.data()));
    // The program name itself is never an argument.
    EXPECT_TRUE(positional_arguments(1, argv.data()).empty());
}

// ---- the real executable ---------------------------------------------------

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(x_.get(), nullptr) << "no X display (run under with-xvfb)"; }

    // Starts brackle, waits for its window and for the connect dialog that
    // opens by itself, closes both and returns the exit status.
    int start_and_close(const std::vector<std::string> &args = {}, const std::string &config_folder = "",
                        const std::string &exe = BRACKLE_EXE)
    {
        Brackle brackle(config_, args, config_folder, exe);
        EXPECT_GT(brackle.pid(), 0);
        Window w = x_.wait_for_window(brackle.pid(), 20);
        EXPECT_NE(w, 0u) << brackle.log();
        if (!w)
            return -1;
        title_ = x_.title(w);
        Window dialog = x_.wait_for_titled(brackle.pid(), "Connect", 20);
        EXPECT_NE(dialog, 0u) << brackle.log();
        if (!dialog)
            return -1;
        dialog_ = x_.geometry(dialog);
        // While the dialog is up it is modal: the main window's close button
        // does nothing until it has gone.
        x_.close(dialog);
        for (int i = 0; i < 400 && x_.windows_of(brackle.pid()).size() > 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        x_.close(w);
        int status = brackle.wait_for_exit(20);
        log_ = brackle.log();
        return status;
    }

    IniFile written_settings()
    {
        IniFile ini;
        EXPECT_TRUE(ini.ini_read(config_ / "settings.ini"));
        return ini;
    }

    TempFolder config_;
    XDisplay x_;
    std::string title_;
    std::string log_;
    XDisplay::Geometry dialog_;
};

TEST_F(StartupTest, FirstStartWritesDefaultSettingsAndQuitsWithStatusZero)
{
    ASSERT_EQ(start_and_close(), 0) << log_;
    EXPECT_EQ(title_, "Brackle");
    EXPECT_EQ(dialog_.w, 620);
    EXPECT_EQ(dialog_.h, 516);  // taller than before: the login fields

    std::string text = read_file(config_ / "settings.ini");
    // [view] comes first: applying the theme at start-up creates it.
    EXPECT_EQ(text.rfind("[view]\nfont=\nscrollback=100000\nsize=14\ntheme=default\n\n[window]\nh=700\nw=1000\nx=", 0), 0u)
        << text;
    EXPECT_FALSE(path_exists(config_ / "settings.ini.tmp"));
    // The core created the default definitions file in the configuration folder.
    EXPECT_TRUE(path_exists(config_ / "default.wdl"));
}

TEST_F(StartupTest, StoredSettingsAreCheckedAndWrittenBack)
{
    write_file(config_ / "settings.ini",
               "[window]\nw=800\nh=600\nx=-3000\ny=-500\n"
               "[view]\ntheme=purple\nsize=abc\nscrollback=50\nfont=Mono Sans\n"
               "[app]\nlast_profile=Somewhere\n");
    ASSERT_EQ(start_and_close(), 0) << log_;

    IniFile ini = written_settings();
    EXPECT_EQ(ini.ini_get("view", "theme", ""), "default");
    EXPECT_EQ(ini.ini_get("view", "size", ""), "14");
    EXPECT_EQ(ini.ini_get("view", "scrollback", ""), "1000");
    EXPECT_EQ(ini.ini_get("view", "font", ""), "Mono Sans");
    EXPECT_EQ(ini.ini_get("app", "last_profile", ""), "Somewhere");
    EXPECT_EQ(ini.ini_get("window", "w", ""), "800");
    EXPECT_EQ(ini.ini_get("window", "h", ""), "600");
    // Back on the 1280 x 1024 test screen. (The toolkit also nudges windows
    // so their frame fits, so only the result is checked here; the rule
    // itself is checked above.)
    int x = ini.ini_get_int("window", "x", -1), y = ini.ini_get_int("window", "y", -1);
    EXPECT_TRUE(x >= 0 && x + 800 <= 1280) << x;
    EXPECT_TRUE(y >= 0 && y + 600 <= 1024) << y;
}

TEST_F(StartupTest, NewWindowOpensOffsetFromStoredPosition)
{
    write_file(config_ / "settings.ini", "[window]\nx=100\ny=100\n");
    ASSERT_EQ(start_and_close({"--new-window"}), 0) << log_;
    IniFile ini = written_settings();
    EXPECT_EQ(ini.ini_get("window", "x", ""), "140");
    EXPECT_EQ(ini.ini_get("window", "y", ""), "140");
}

TEST_F(StartupTest, DefinitionsFileFromSettingsIsUsed)
{
    write_file(config_ / "settings.ini", "[app]\ndeffile=" + (config_ / "mine.wdl") + "\n");
    ASSERT_EQ(start_and_close(), 0) << log_;
    EXPECT_TRUE(path_exists(config_ / "mine.wdl"));
    EXPECT_FALSE(path_exists(config_ / "default.wdl"));
}

// Values that used to break a start: an empty definitions file name (nothing
// would ever be saved), a font size no font exists for, an empty x.
TEST_F(StartupTest, EmptyAndOutOfRangeSettingsTakeUsableValues)
{
    write_file(config_ / "settings.ini",
               "[app]\ndeffile=\n[view]\nsize=100000\n[window]\nx=\ny=90\nw=100\nh=200\n");
    ASSERT_EQ(start_and_close(), 0) << log_;
    EXPECT_TRUE(path_exists(config_ / "default.wdl"));
    IniFile ini = written_settings();
    EXPECT_EQ(ini.ini_get("view", "size", ""), "36");
    EXPECT_EQ(ini.ini_get("window", "w", ""), "480");
    EXPECT_EQ(ini.ini_get("window", "h", ""), "320");
    // present but not a number: the stored position (80, 90), not the
    // system's choice
    EXPECT_EQ(ini.ini_get("window", "x", ""), "80");
    EXPECT_EQ(ini.ini_get("window", "y", ""), "90");
}

// The defaults folder beside the executable seeds a new configuration
// folder; files the user already has are kept.
TEST_F(StartupTest, DefaultsBesideTheExecutableSeedTheConfigurationFolder)
{
    std::string bin = config_ / "install/bin/";
    std::string conf = config_ / "home/nested/conf/";
    ASSERT_EQ(std::system(("mkdir -p '" + bin + "defaults/sub' && cp '" BRACKLE_EXE "' '" + bin +
                           "brackle' && mkdir -p '" + conf + "'")
                              .c_str()),
              0);
    write_file(bin + "defaults/settings.ini", "[view]\nsize=20\n[window]\nw=900\n");
    write_file(bin + "defaults/profiles.ini", "[Seeded]\nhost=mud.example\n");
    write_file(bin + "defaults/history.txt", "from the defaults\n");
    write_file(bin + "defaults/.hidden", "x");
    write_file(conf + "history.txt", "mine\n");

    ASSERT_EQ(start_and_close({}, conf, bin + "brackle"), 0) << log_;

    IniFile ini;
    ASSERT_TRUE(ini.ini_read(conf + "settings.ini"));
    EXPECT_EQ(ini.ini_get("view", "size", ""), "20");  // seeded, read and written back
    EXPECT_EQ(ini.ini_get("window", "w", ""), "900");
    EXPECT_EQ(read_file(conf + "profiles.ini"), "[Seeded]\nhost=mud.example\n");
    EXPECT_EQ(read_file(conf + "history.txt").rfind("mine\n", 0), 0u);
    EXPECT_FALSE(path_exists(conf + ".hidden"));
    EXPECT_FALSE(path_exists(conf + "sub"));
}

TEST_F(StartupTest, UnwritableSettingsStillQuitCleanly)
{
    // A folder where the temporary file would go: the write fails, quietly.
    ASSERT_EQ(mkdir((config_ / "settings.ini.tmp").c_str(), 0755), 0);
    ASSERT_EQ(start_and_close(), 0) << log_;
    EXPECT_FALSE(path_exists(config_ / "settings.ini"));
}

// Host and port on the command line connect at once, as "main".
TEST_F(StartupTest, HostAndPortOnCommandLineConnect)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::string port = std::to_string(ntohs(address.sin_port));

    Brackle brackle(config_, {"ignored", "127.0.0.1", port});
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20000), 1) << "no connection came in\n" << brackle.log();
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    Window w = x_.wait_for_window(brackle.pid(), 20);
    ASSERT_NE(w, 0u) << brackle.log();

    // Asking for the window size shows the whole road: the socket is watched,
    // what arrives is read by the core, and its answer is written back with
    // the size the window reported rather than the core's 80 x 24.
    const unsigned char do_naws[] = {255, 253, 31};
    ASSERT_EQ(send(peer, do_naws, sizeof do_naws, 0), 3);
    std::string reply;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (reply.size() < 12 && Clock::now() < deadline) {
        pollfd readable{peer, POLLIN, 0};
        if (poll(&readable, 1, 100) == 1) {
            char buffer[64];
            ssize_t got = recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            reply.append(buffer, got);
        }
    }
    ASSERT_GE(reply.size(), 12u) << brackle.log();
    const unsigned char *r = reinterpret_cast<const unsigned char *>(reply.data());
    EXPECT_EQ(std::vector<int>(r, r + 6), (std::vector<int>{255, 251, 31, 255, 250, 31}));
    int columns = r[6] * 256 + r[7];
    int lines = r[8] * 256 + r[9];
    EXPECT_GT(columns, 80);
    EXPECT_GT(lines, 24);
    EXPECT_EQ(r[10], 255);
    EXPECT_EQ(r[11], 240);

    x_.close(w);
    EXPECT_EQ(brackle.wait_for_exit(20), 0) << brackle.log();
    close(peer);
    close(listener);
}

// A crash of the client leaves no core file, and no other process of the
// user may read its memory: the limits of the running client say so, and
// the process's own view after the same start-up step.
TEST_F(StartupTest, TheClientForbidsCoreDumpsFromItsStart)
{
    Brackle brackle(config_);
    Window w = x_.wait_for_window(brackle.pid(), 20);
    ASSERT_NE(w, 0u) << brackle.log();
    std::string base = "/proc/" + std::to_string(brackle.pid());
    std::string limits = read_file(base + "/limits");
    size_t line = limits.find("Max core file size");
    ASSERT_NE(line, std::string::npos) << limits;
    std::istringstream words(limits.substr(line + 18, limits.find('\n', line) - line - 18));
    std::string soft, hard;
    words >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");  // so that nothing it starts can raise it again
    // /proc of a process that is not dumpable belongs to root; a test run
    // by root cannot tell, the child below can
    struct stat info {};
    if (geteuid() != 0 && stat(base.c_str(), &info) == 0) {
        EXPECT_EQ(info.st_uid, 0u);
    }
    x_.close(w);
    brackle.wait_for_exit(20);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool done = core_dumps_forbid();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        _exit(done && core.rlim_cur == 0 && core.rlim_max == 0 && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// "#quit" typed by the user leaves through the core's exit slot, which saves
// the settings and ends the process with status 0 (the picture of the
// screenshot mode, taken seconds later, never comes).
TEST(ShellEnd, TypedQuitSavesSettingsThroughTheExitSlot)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#quit";
    shot.env["BRACKLE_SHOT_DELAY"] = "20";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_LT(shot.seconds(), 15);
    EXPECT_FALSE(path_exists(shot.picture_path()));
    IniFile ini;
    ASSERT_TRUE(ini.ini_read(shot / "settings.ini"));
    EXPECT_EQ(ini.ini_get("window", "w", ""), "1000");
    EXPECT_EQ(ini.ini_get("view", "size", ""), "14");
    EXPECT_FALSE(path_exists(shot / "settings.ini.tmp"));
}

// A core timer is served by the shell's one re-armed timer while the event
// loop waits: the delayed #quit runs without any further event.
TEST(ShellEnd, CoreTimerFiresFromTheEventLoop)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#in later (400) #quit";
    shot.env["BRACKLE_SHOT_DELAY"] = "20";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_LT(shot.seconds(), 15);
    EXPECT_FALSE(path_exists(shot.picture_path()));
    EXPECT_TRUE(path_exists(shot / "settings.ini"));
}

// "#quit" with an argument is refused and the process carries on.
TEST(ShellEnd, QuitWithAnArgumentKeepsRunning)
{
    ShotRun shot;
    shot.env["BRACKLE_SHOT_INPUT"] = "#quit now|@save " + (shot / "view.txt");
    shot.env["BRACKLE_SHOT_DELAY"] = "0";
    ASSERT_EQ(shot.run(), 0) << shot.standard_error();
    EXPECT_TRUE(path_exists(shot.picture_path()));
    EXPECT_NE(read_file(shot / "view.txt").find("#quit: spurious argument?"), std::string::npos);
}

}  // namespace
