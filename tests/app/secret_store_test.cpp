// Passwords of saved servers: in a real Secret Service (gnome-keyring on a
// private session bus, unlocked with a known password in a temporary home)
// and, with no service on the bus, in passwords.ini readable by the user
// alone; never in profiles.ini. The connect dialog says which.
#include "app/window/connect_dialog.h"
#include "app/store/secret_store.h"

#include "app_window.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests of this program never reach the keyring of whoever runs them:
// the session bus is one that does not exist, except in the child runs
// below, which bring their own.
const bool kNoDesktopBus = [] {
    if (!std::getenv("BRACKLE_SECRET_CHILD"))
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brackle-test-bus", 1);
    return true;
}();

std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// This test program again, only the child test, in an environment of its own.
int run_child(const std::string &mode, const TempFolder &home, bool with_keyring)
{
    std::string env = "env HOME=" + quoted(home.path()) + " XDG_DATA_HOME=" + quoted(home / "data") +
                      " XDG_CONFIG_HOME=" + quoted(home / "config") + " XDG_RUNTIME_DIR=" + quoted(home / "run") +
                      " XDG_CACHE_HOME=" + quoted(home / "cache") + " BRACKLE_SECRET_CHILD=" + mode +
                      " BRACKLE_SECRET_FOLDER=" + quoted(home / "brackle/");
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return -1;
    std::string exe = quoted(std::string(buffer, static_cast<size_t>(n)));
    std::string filter = " --gtest_filter=SecretStoreChild.*";
    std::string command;
    if (with_keyring) {
        // the daemon creates and unlocks a login keyring with the known
        // password; it ends with the private bus
        command = env + " dbus-run-session -- sh -c " +
                  quoted("printf known | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                         "exec \"$0\" \"$1\"") +
                  " " + exe + filter;
    } else {
        command = env + " DBUS_SESSION_BUS_ADDRESS=" + quoted("unix:path=" + home / "no-bus") + " " + exe + filter;
    }
    command += " >" + quoted(home / "child.log") + " 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const char *program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(SecretStore, KeptInTheKeyringWhenOneAnswersElseInTheUsersFile)
{
    for (bool keyring : {true, false}) {
        SCOPED_TRACE(keyring ? "keyring" : "file");
        if (keyring && !(have("dbus-run-session") && have("gnome-keyring-daemon"))) {
            ADD_FAILURE() << "dbus-run-session and gnome-keyring-daemon are needed (scripts/deps)";
            continue;
        }
        TempFolder home;
        for (const char *sub : {"data", "config", "run", "cache", "brackle"})
            mkdir((home / sub).c_str(), 0700);
        EXPECT_EQ(run_child(keyring ? "keyring" : "file", home, keyring), 0) << read_file(home / "child.log");
        std::string log = read_file(home / "child.log");
        EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    }
}

// Runs only as the child above.
TEST(SecretStoreChild, SavesLoadsAndForgets)
{
    const char *mode = std::getenv("BRACKLE_SECRET_CHILD");
    if (!mode)
        GTEST_SKIP() << "run by SecretStore.KeptInTheKeyringWhenOneAnswersElseInTheUsersFile";
    std::string folder = std::getenv("BRACKLE_SECRET_FOLDER");
    bool keyring = std::string(mode) == "keyring";
    ASSERT_EQ(secret_place(folder), keyring ? SECRET_PLACE_KEYRING : SECRET_PLACE_FILE);
    std::string file = secret_file_path(folder);
    std::string error;
    ASSERT_TRUE(secret_save(folder, "Caf\xC3\xA9 MUD", "pa ss;w=rd", error)) << error;
    ASSERT_TRUE(secret_save(folder, "Other", "x", error)) << error;
    EXPECT_STREQ(secret_load(folder, "Caf\xC3\xA9 MUD").c_str(), "pa ss;w=rd");
    EXPECT_STREQ(secret_load(folder, "Other").c_str(), "x");
    EXPECT_STREQ(secret_load(folder, "Unknown").c_str(), "");
    if (keyring) {
        EXPECT_EQ(read_file(file).find("pa ss"), std::string::npos);
    } else {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(read_file(file).find("pa ss;w=rd"), std::string::npos);
    }
    // a new password replaces the old one; an empty one forgets it
    ASSERT_TRUE(secret_save(folder, "Other", "y", error)) << error;
    EXPECT_STREQ(secret_load(folder, "Other").c_str(), "y");
    ASSERT_TRUE(secret_save(folder, "Other", "", error)) << error;
    EXPECT_STREQ(secret_load(folder, "Other").c_str(), "");
    EXPECT_STREQ(secret_load(folder, "Caf\xC3\xA9 MUD").c_str(), "pa ss;w=rd");
}

// No keyring on this program's bus: the dialog says where the password
// goes, keeps it there and never in profiles.ini.
TEST(SecretStore, ConnectDialogKeepsTheLoginAndSaysWhereThePasswordIs)
{
    ensure_app_window();
    TempFolder folder;
    ServerStore store;
    store.path = folder / "profiles.ini";
    {
        ConnectDialog dialog(store, folder.path(), "");
        EXPECT_EQ(dialog.password_place(), SECRET_PLACE_FILE);
        EXPECT_STREQ(dialog.password_note(), secret_place_note(SECRET_PLACE_FILE));
        dialog.name_field()->value("Moo");
        dialog.host_field()->value("moo.example");
        dialog.character_field()->value("Bob");
        dialog.password_field()->value("s3cret");
        dialog.login_choice()->value(1);
        dialog.login_line_field()->value("connect me");
        dialog.button(ConnectDialog::SAVE)->do_callback();
        EXPECT_EQ(dialog.message(), "The login line needs {name} or {password} where they go.");
        dialog.login_line_field()->value("connect {name} {password}");
        dialog.button(ConnectDialog::SAVE)->do_callback();
        EXPECT_EQ(dialog.message(), "");
    }
    std::string profiles = read_file(store.path);
    EXPECT_EQ(profiles, "[Moo]\ncharacter=Bob\ncharset=UTF-8\ndeffile=\nhost=moo.example\nlogin=line\n"
                        "loginline=connect {name} {password}\nport=4000\ntls=0\n\n");
    EXPECT_STREQ(secret_load(folder.path(), "Moo").c_str(), "s3cret");
    ConnectDialog again(store, folder.path(), "Moo");
    EXPECT_STREQ(again.character_field()->value(), "Bob");
    EXPECT_STREQ(again.password_field()->value(), "s3cret");
    EXPECT_EQ(again.login_choice()->value(), 1);
    // deleting the server forgets its password
    again.button(ConnectDialog::DELETE)->do_callback();
    EXPECT_STREQ(secret_load(folder.path(), "Moo").c_str(), "");
}

// passwords.ini edited by hand: read the way the settings files are, and
// written back in its plain form with nothing lost.
TEST(SecretStore, PasswordFileEditedByHandIsReadAndKept)
{
    TempFolder folder;
    ASSERT_TRUE(write_file(secret_file_path(folder.path()),
                           "# kept by hand\r\n[Moo]\r\n  password =  pa ss  \r\n\n; note\n[Empty]\nother=1\n"
                           "[Mush]\npassword=first\n[Moo]\npassword=again=2\n[Mush]\ncolour=x\n[Last]\npassword=z"));
    EXPECT_STREQ(secret_load(folder.path(), "Moo").c_str(), "again=2");  // the last one counts
    EXPECT_STREQ(secret_load(folder.path(), "Mush").c_str(), "first");
    EXPECT_STREQ(secret_load(folder.path(), "Last").c_str(), "z");
    EXPECT_STREQ(secret_load(folder.path(), "Empty").c_str(), "");
    EXPECT_STREQ(secret_load(folder.path(), "moo").c_str(), "");
    std::string error;
    ASSERT_TRUE(secret_save(folder.path(), "New", "n\new", error)) << error;
    EXPECT_EQ(read_file(secret_file_path(folder.path())),
              "[Moo]\npassword=again=2\n\n[Mush]\npassword=first\n\n[Last]\npassword=z\n\n[New]\npassword=n ew\n\n");
    ASSERT_TRUE(secret_save(folder.path(), "Moo", "", error)) << error;
    EXPECT_STREQ(secret_load(folder.path(), "Moo").c_str(), "");
    EXPECT_STREQ(secret_load(folder.path(), "Mush").c_str(), "first");
}

}  // namespace
