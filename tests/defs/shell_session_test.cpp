// What the running shell tells the core and shows about its session: the
// keys its menu takes (marked in #bind) and the window title, which names
// the default connection's saved server, else its host.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/window/main_window.h"
#include "app/window/managers.h"
#include "core/core.h"

#include "tests/app/event_pump.h"
#include "tests/app/loopback_server.h"
#include "tests/defs/shell.h"

#include <FL/Fl.H>

#include <string>

namespace {

class ShellSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_shell(); }
};

TEST_F(ShellSessionTest, BindMarksTheBindingsTheMenuTakesTheKeyFrom)
{
    std::string out = apply_commands("#bind edit");
    EXPECT_NE(out.find("#bind C-k ^K=&kill-to-eol\n"
                       "#  (never runs: the menu shortcut Ctrl+K (Connect\xE2\x80\xA6) takes this key first)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("#  (never runs: the menu shortcut Ctrl+F (Find\xE2\x80\xA6) takes this key first)\n"),
              std::string::npos)
        << out;
    // Ctrl+A is no menu key: the binding runs.
    size_t a = out.find("#bind C-a ^A=");
    ASSERT_NE(a, std::string::npos);
    EXPECT_NE(out.compare(out.find('\n', a) + 1, 4, "#  ("), 0) << out;
}

// A server that holds the connection open until the test is over.
OneClientServer::Talk hold_open()
{
    return [](int peer, const std::atomic<bool> &stop) {
        char buffer[256];
        while (!stop) {
            pollfd readable{peer, POLLIN, 0};
            if (poll(&readable, 1, 50) == 1 && recv(peer, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    };
}

TEST_F(ShellSessionTest, TitleFollowsTheDefaultConnection)
{
    OneClientServer saved_server(hold_open()), other_server(hold_open());
    ASSERT_TRUE(saved_server.port() && other_server.port());
    ServerStore kept = app.servers;
    std::string kept_profile = app.last_profile;
    SavedServer saved;
    saved.name = "Home MUD";
    saved.host = "127.0.0.1";
    saved.port = saved_server.port();
    app.servers.servers.push_back(saved);
    app.last_profile = saved.name;

    auto title = [] { return std::string(app.window->label() ? app.window->label() : ""); };
    const std::string dash = " \xE2\x80\x94 Brackle";
    apply_commands("#connect main 127.0.0.1 " + std::to_string(saved_server.port()));
    EXPECT_TRUE(pump_events_until([&] { return title() == "Home MUD" + dash; }, 10.0)) << title();
    apply_commands("#connect other 127.0.0.1 " + std::to_string(other_server.port()));
    EXPECT_TRUE(pump_events_until([&] { return title() == "127.0.0.1" + dash; }, 10.0)) << title();
    apply_commands("#zap other");  // the saved server's connection is the default again
    EXPECT_TRUE(pump_events_until([&] { return title() == "Home MUD" + dash; }, 10.0)) << title();
    apply_commands("#zap main");
    EXPECT_TRUE(pump_events_until([&] { return title() == "Brackle"; }, 10.0)) << title();

    app.servers = kept;
    app.last_profile = kept_profile;
}

}  // namespace
