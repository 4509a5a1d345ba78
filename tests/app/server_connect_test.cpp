// Connecting with a saved server inside this test process: the session's
// encoding and the status bar, the settings, and the server's definitions
// file, against a loopback server.
#include "app/app.h"
#include "app/port/history.h"
#include "app/store/instance_lock.h"
#include "app/store/secret_store.h"
#include "app/window/server_connect.h"
#include "core/kinds/alias.h"
#include "core/core.h"
#include "core/file/defs_trust.h"
#include "ui/status_bar.h"

#include "app_window.h"
#include "core_harness.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

namespace {

class ServerConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app_window();
        CoreHarness::reset();
        saved_folder_ = app.config_folder;
        app.config_folder = folder_.path();
        app.servers.path = folder_ / "profiles.ini";
        app.settings = IniFile();
        app.settings_saved = IniFile();
    }
    void TearDown() override
    {
        CoreHarness::reset();  // closes the connections
        core_open_definitions("");
        unlock_definitions();
        app.config_folder = saved_folder_;
        app.encoding = ENCODING_UTF8;
        app.decoder = Decoder();
        app.last_profile.clear();
        app.settings = IniFile();
        app.settings_saved = IniFile();
        app.status->set_encoding_name("UTF-8");
        CoreHarness::take_output();
    }

    TempFolder folder_;
    std::string saved_folder_;
};

TEST_F(ServerConnectTest, SessionTakesTheServersEncodingAndDefinitions)
{
    struct Case {
        const char *name;
        const char *charset;
        const char *deffile;
        int encoding;
        const char *status;
        std::string definitions;
    };
    const Case cases[] = {
        {"My MUD!", "Latin-1", "", ENCODING_LATIN1, "Latin-1", folder_ / "My_MUD_.wdl"},
        {"Plain", "UTF-8", "sub.wdl", ENCODING_UTF8, "UTF-8", folder_ / "sub.wdl"},
        {"Odd", "latin1", "", ENCODING_LATIN1, "Latin-1", folder_ / "Odd.wdl"},
    };
    for (const Case &c : cases) {
        LoopbackServer server;
        SavedServer saved;
        saved.name = c.name;
        saved.host = "127.0.0.1";
        saved.port = server.port();
        saved.charset = c.charset;
        saved.deffile = c.deffile;
        connect_saved_server(saved);
        EXPECT_TRUE(server.wait_for_client(5000)) << c.name;
        EXPECT_EQ(app.encoding, c.encoding) << c.name;
        EXPECT_EQ(app.decoder.encoding, c.encoding) << c.name;
        EXPECT_EQ(app.status->encoding_name(), c.status) << c.name;
        EXPECT_EQ(app.last_profile, c.name);
        EXPECT_STREQ(core_definitions_file(), c.definitions.c_str());
        EXPECT_TRUE(path_exists(c.definitions)) << c.name;
        EXPECT_EQ(held_definitions_lock(), c.definitions);
        // Written at once, not only at quit.
        IniFile written;
        ASSERT_TRUE(written.ini_read(folder_ / "settings.ini"));
        EXPECT_EQ(written.ini_get("app", "last_profile", ""), c.name);
        EXPECT_EQ(written.ini_get("app", "deffile", ""), c.definitions);
        EXPECT_STREQ(core_default_connection_name(), "main");
    }
}

// A server whose host cannot be a host (profiles.ini edited by hand) is not
// turned into a command.
TEST_F(ServerConnectTest, UnusableHostRunsNothing)
{
    SavedServer saved;
    saved.name = "Evil";
    saved.host = "x;#quit";
    connect_saved_server(saved);
    EXPECT_EQ(CoreHarness::exit_status, -1);
    EXPECT_EQ(core_default_connection_name(), nullptr);
    EXPECT_EQ(app.last_profile, "");
}

// Two servers whose names differ only outside ASCII shared one file under
// the earlier names: each now opens (and locks) a file of its own, made
// from the shared one, so their definitions are all still there.
TEST_F(ServerConnectTest, ServersSharingAnEarlierFileGetOneEach)
{
    write_file(folder_ / "Caf__.wdl", "#alias zz=say hi\n");
    // an earlier Brackle wrote it (the first start adopts such files)
    const std::string earlier = read_file(folder_ / "Caf__.wdl");
    defs_trust_record((folder_ / "Caf__.wdl").c_str(), earlier.data(), earlier.size());
    for (const char *name : {"Caf\xC3\xA9", "Caf\xC3\xA8"}) {
        LoopbackServer server;
        SavedServer saved;
        saved.name = name;
        saved.host = "127.0.0.1";
        saved.port = server.port();
        connect_saved_server(saved);
        EXPECT_TRUE(server.wait_for_client(5000)) << name;
        std::string expected = folder_ / (std::string(name) + ".wdl");
        EXPECT_STREQ(core_definitions_file(), expected.c_str());
        EXPECT_EQ(held_definitions_lock(), expected);
        EXPECT_NE(alias_find("zz"), nullptr) << name;
    }
    EXPECT_TRUE(path_exists(folder_ / "Caf__.wdl"));
}

// A server that takes the login on one line (as MUSH and MOO servers do):
// it is sent once the server has greeted, and the password (quoted, with a
// blank in it) shows nowhere: not on the screen, not in a capture or movie.
TEST_F(ServerConnectTest, LoginOnOneLineIsSentOnceAndItsPasswordNeverKept)
{
    LoopbackServer server;
    SavedServer saved;
    saved.name = "Moo";
    saved.host = "127.0.0.1";
    saved.port = server.port();
    saved.character = "Bob";
    saved.login = "line";
    saved.login_line = "connect {name} \"{password}\"";
    std::string error;
    ASSERT_TRUE(secret_save(app.config_folder, "Moo", "s3;c{r}et pw", error)) << error;
    std::string capture = folder_ / "capture.log", movie = folder_ / "movie.log";
    core_run_command(("#capture " + capture).c_str());
    core_run_command(("#movie " + movie).c_str());
    connect_saved_server(saved);
    ASSERT_TRUE(server.wait_for_client(5000));
    // not before the server has said something
    pump_for(200);
    EXPECT_EQ(server.received(), "");
    server.send("Welcome to the MOO.\r\n");
    static LoopbackServer *mud;
    mud = &server;
    ASSERT_TRUE(pump_until([] { return mud->received().find('\n') != std::string::npos; }, 5000));
    pump_for(100);
    EXPECT_EQ(server.received(), "connect Bob \"s3;c{r}et pw\"\n");
    std::string shown = CoreHarness::take_output();
    EXPECT_NE(shown.find("connect Bob \"********\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3;c"), std::string::npos) << shown;
    core_run_command("#capture");
    core_run_command("#movie");
    EXPECT_EQ(read_file(capture), "Welcome to the MOO.\nconnect Bob \"********\"\n");
    std::string movie_text = read_file(movie);
    EXPECT_NE(movie_text.find("line connect Bob \"********\"\n"), std::string::npos) << movie_text;
    EXPECT_EQ(movie_text.find("s3;c"), std::string::npos) << movie_text;
    // typed by hand: the history file keeps it masked
    append_history("connect Bob \"s3;c{r}et pw\"");
    append_history("look");
    EXPECT_EQ(read_file(folder_ / "history.txt"), "connect Bob \"********\"\nlook\n");

    // another server without a login: nothing is sent, nothing masked
    LoopbackServer plain;
    saved.name = "Plain";
    saved.port = plain.port();
    saved.login = "none";
    connect_saved_server(saved);
    ASSERT_TRUE(plain.wait_for_client(5000));
    pump_for(200);
    EXPECT_EQ(plain.received(), "");
    EXPECT_STREQ(core_masked_line("connect Bob x"), "connect Bob x");
}

}  // namespace
