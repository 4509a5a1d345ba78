// Against a real telnet server: Debian's inetutils telnetd, started on an
// accepted loopback socket as inetd would, runs a small login script that
// reports what the negotiation told it.
#include <filesystem>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "core/core.h"
#include "core/screen/output.h"
#include "core_harness.h"

namespace {

const char telnetd_path[] = "/usr/sbin/telnetd";

std::string seen;

bool saw(const char *text)
{
    seen += CoreHarness::take_output();
    return seen.find(text) != std::string::npos;
}

struct Telnetd : ::testing::Test {
    int listener = -1;
    int port = 0;
    pid_t server = -1;
    std::thread acceptor;
    std::string script;

    void SetUp() override
    {
        if (access(telnetd_path, X_OK) != 0)
            GTEST_SKIP() << "inetutils-telnetd is not installed";
        if (geteuid() != 0)
            GTEST_SKIP() << "telnetd needs root to open its terminal";
        char dir[] = "/tmp/brackle-telnetd-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        script = std::string(dir) + "/login.sh";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "echo \"TERM=$TERM\"\n"
                                 // telnetd starts the login program before it
                                 // has read the window size the client sent
                                 // with its other answers, so wait for it.
                                 "i=0\n"
                                 "while [ \"$(stty size)\" = \"0 0\" ] && [ $i -lt 100 ]; do\n"
                                 "  sleep 0.1; i=$((i+1))\n"
                                 "done\n"
                                 "echo \"SIZE=$(stty size)\"\n"
                                 "read line\n"
                                 "echo \"got:$line\"\n"
                                 "echo \"NOW=$(stty size)\"\n"
                                 // telnetd may close the socket as soon as the
                                 // script ends, before it forwards the last line.
                                 "sleep 2\n";
        chmod(script.c_str(), 0755);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, (sockaddr *)&addr, sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof addr;
        getsockname(listener, (sockaddr *)&addr, &len);
        port = ntohs(addr.sin_port);
        acceptor = std::thread([this] {
            int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            pid_t child = fork();
            if (child == 0) {
                dup2(client, 0);
                dup2(client, 1);
                dup2(client, 2);
                execl(telnetd_path, "telnetd", "-h", "-E", script.c_str(), (char *)nullptr);
                _exit(127);
            }
            server = child;
            close(client);
        });
        CoreHarness::reset();
        seen.clear();
    }

    void TearDown() override
    {
        if (listener < 0)
            return;
        shutdown(listener, SHUT_RDWR);
        close(listener);
        if (acceptor.joinable())
            acceptor.join();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        core_set_screen_size(80, 24);
        CoreHarness::reset();
        std::error_code ignored;
        std::filesystem::remove_all(script.substr(0, script.rfind('/')), ignored);
    }
};

TEST_F(Telnetd, NegotiationReachesTheServersTerminal)
{
    core_set_screen_size(100, 30);
    char line[64];
    snprintf(line, sizeof line, "#connect main 127.0.0.1 %d", port);
    core_run_command(line);
    ASSERT_TRUE(pump_until([] { return saw("SIZE="); }, 10000)) << seen;
    EXPECT_NE(seen.find("TERM=xterm-256color"), std::string::npos) << seen;
    EXPECT_NE(seen.find("SIZE=30 100"), std::string::npos) << seen;
    core_enter_line("hello there");
    EXPECT_TRUE(pump_until([] { return saw("got:hello there"); }, 10000)) << seen;
}

// The server asked for the size (DO NAWS): a later change reaches its
// terminal without any option, before the line typed after it.
TEST_F(Telnetd, SizeChangeReachesTheServersTerminal)
{
    char line[64];
    snprintf(line, sizeof line, "#connect main 127.0.0.1 %d", port);
    core_run_command(line);
    ASSERT_TRUE(pump_until([] { return saw("SIZE="); }, 10000)) << seen;
    EXPECT_NE(seen.find("SIZE=24 80"), std::string::npos) << seen;
    core_set_screen_size(120, 40);
    core_set_screen_size(132, 50);
    pump_for(400);
    core_enter_line("resized");
    EXPECT_TRUE(pump_until([] { return saw("NOW="); }, 10000)) << seen;
    EXPECT_NE(seen.find("NOW=50 132"), std::string::npos) << seen;
}

}  // namespace
