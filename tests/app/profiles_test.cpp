// Saved servers in profiles.ini: what a file of any shape loads as, the
// exact form saving writes, changes that re-read the file first (also from
// two writers at once), and the definitions file and host a server stands for.
#include "app/profiles.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

ServerStore store_in(const TempFolder &folder)
{
    ServerStore store;
    store.path = folder / "profiles.ini";
    return store;
}

TEST(SavedServers, MissingFileIsAnEmptyList)
{
    TempFolder folder;
    ServerStore store = store_in(folder);
    store.servers.push_back(SavedServer());
    servers_load(store);
    EXPECT_TRUE(store.servers.empty());
}

// Broken lines, duplicate sections and unusable numbers load without
// losing the good entries; a port of 99999 is kept as it is (the dialog
// refuses it when it is used).
TEST(SavedServers, UntidyFileLoadsWhatItCan)
{
    TempFolder folder;
    write_file(folder / "profiles.ini",
               "host=before any section\n"
               "[Alpha]\nhost = alpha.example \nport=99999\ntls=1\n"
               "[broken header\nno equals sign here\n"
               "[Beta]\nport=abc\ncharset=Latin-1\ndeffile=beta.wdl\n"
               "[Alpha]\nport=4001\n"
               "\x01\xff garbage \xfe\n");
    ServerStore store = store_in(folder);
    servers_load(store);
    ASSERT_EQ(store.servers.size(), 3u);
    // Keys before the first header belong to the section with the empty name.
    EXPECT_EQ(store.servers[0].name, "");
    EXPECT_EQ(store.servers[0].host, "before any section");
    const SavedServer &alpha = store.servers[1];
    EXPECT_EQ(alpha.name, "Alpha");
    EXPECT_EQ(alpha.host, "alpha.example");
    EXPECT_EQ(alpha.port, 4001);  // the later line of a section given twice wins
    EXPECT_TRUE(alpha.tls);
    EXPECT_EQ(alpha.charset, "UTF-8");
    const SavedServer &beta = store.servers[2];
    EXPECT_EQ(beta.port, 4000);
    EXPECT_FALSE(beta.tls);
    EXPECT_EQ(beta.charset, "Latin-1");
    EXPECT_EQ(beta.deffile, "beta.wdl");

    write_file(folder / "profiles.ini", "[Far]\nport=99999\n");
    servers_load(store);
    ASSERT_EQ(store.servers.size(), 1u);
    EXPECT_EQ(store.servers[0].port, 99999);
}

TEST(SavedServers, SavingWritesKeysInSortedOrder)
{
    TempFolder folder;
    ServerStore store = store_in(folder);
    SavedServer mud;
    mud.name = "My MUD!";
    mud.host = "mud.example.org";
    mud.port = 4243;
    mud.tls = true;
    mud.charset = "Latin-1";
    servers_put(store, mud);
    SavedServer other;
    other.name = "Other";
    other.host = "127.0.0.1";
    other.deffile = "/tmp/other.wdl";
    servers_put(store, other);
    ASSERT_TRUE(servers_save(store));
    EXPECT_EQ(read_file(folder / "profiles.ini"),
              "[My MUD!]\ncharset=Latin-1\ndeffile=\nhost=mud.example.org\nport=4243\ntls=1\n\n"
              "[Other]\ncharset=UTF-8\ndeffile=/tmp/other.wdl\nhost=127.0.0.1\nport=4000\ntls=0\n\n");

    ServerStore again = store_in(folder);
    servers_load(again);
    ASSERT_EQ(again.servers.size(), 2u);
    EXPECT_EQ(again.servers[0].name, "My MUD!");
    EXPECT_TRUE(again.servers[0].tls);
    EXPECT_EQ(again.servers[1].deffile, "/tmp/other.wdl");
}

TEST(SavedServers, PutReplacesByNameAndRemoveTakesTheFirst)
{
    ServerStore store;
    SavedServer a;
    a.name = "a";
    a.host = "one";
    servers_put(store, a);
    a.host = "two";
    servers_put(store, a);
    ASSERT_EQ(store.servers.size(), 1u);
    EXPECT_EQ(servers_find(store, "a")->host, "two");
    EXPECT_EQ(servers_find(store, "A"), nullptr);  // names compare byte for byte
    servers_remove(store, "missing");
    EXPECT_EQ(store.servers.size(), 1u);
    servers_remove(store, "a");
    EXPECT_TRUE(store.servers.empty());
}

// A change re-reads the file first, so what another window saved meanwhile
// is kept.
TEST(SavedServers, ChangeKeepsWhatAnotherWindowSaved)
{
    TempFolder folder;
    ServerStore mine = store_in(folder);
    servers_load(mine);
    write_file(folder / "profiles.ini", "[Theirs]\nhost=theirs.example\n");
    SavedServer server;
    server.name = "Mine";
    server.host = "mine.example";
    ASSERT_TRUE(servers_change(mine, [&](ServerStore &s) { servers_put(s, server); }));
    ServerStore check = store_in(folder);
    servers_load(check);
    ASSERT_EQ(check.servers.size(), 2u);
    EXPECT_EQ(check.servers[0].name, "Theirs");
    EXPECT_EQ(check.servers[1].name, "Mine");
    EXPECT_EQ(mine.servers.size(), 2u);
}

// Two writers saving servers at the same moment: every server of both ends
// up in one readable file.
TEST(SavedServers, TwoWritersAtOnceLoseNothing)
{
    TempFolder folder;
    const int per_writer = 40;
    auto writer = [&](const std::string &prefix) {
        ServerStore store = store_in(folder);
        for (int i = 0; i < per_writer; i++) {
            SavedServer server;
            server.name = prefix + std::to_string(i);
            server.host = "host" + std::to_string(i);
            servers_change(store, [&](ServerStore &s) { servers_put(s, server); });
        }
    };
    std::thread first(writer, "first-");
    std::thread second(writer, "second-");
    first.join();
    second.join();
    ServerStore check = store_in(folder);
    servers_load(check);
    EXPECT_EQ(check.servers.size(), 2u * per_writer);
    for (int i = 0; i < per_writer; i++) {
        EXPECT_NE(servers_find(check, "first-" + std::to_string(i)), nullptr) << i;
        EXPECT_NE(servers_find(check, "second-" + std::to_string(i)), nullptr) << i;
    }
    EXPECT_FALSE(path_exists(folder / "profiles.ini.tmp"));
}

TEST(SavedServers, DefinitionsFileOfAServer)
{
    struct Case {
        const char *name;
        const char *deffile;
        const char *expected;
    };
    const Case cases[] = {
        {"My MUD!", "", "/conf/My_MUD_.wdl"},
        {"", "", "/conf/mud.wdl"},
        {"a,b-c.d", "", "/conf/a,b-c.d.wdl"},
        {"caf\xC3\xA9", "", "/conf/caf__.wdl"},
        {"../up", "", "/conf/.._up.wdl"},
        {"x", "mine.wdl", "/conf/mine.wdl"},
        {"x", "sub/mine.wdl", "/conf/sub/mine.wdl"},
        {"x", "/elsewhere/mine.wdl", "/elsewhere/mine.wdl"},
        {"x", "C:\\defs.wdl", "C:\\defs.wdl"},
    };
    for (const Case &c : cases) {
        SavedServer server;
        server.name = c.name;
        server.deffile = c.deffile;
        EXPECT_EQ(server_definitions_path(server, "/conf/"), c.expected) << c.name << " " << c.deffile;
    }
}

TEST(SavedServers, HostTextThatCanBeConnectedTo)
{
    const char *usable[] = {"mud.example.org", "127.0.0.1", "  leading.blanks.org", "::1",
                            "[fe80::1%eth0]", "m\xC3\xBC" "d.example", "under_score-host"};
    const char *refused[] = {"", "   ", "two words", "host;#quit", "host{x}", "tls:host\t",
                             "host$var", "host@x"};
    for (const char *host : usable)
        EXPECT_TRUE(host_text_usable(host)) << host;
    for (const char *host : refused)
        EXPECT_FALSE(host_text_usable(host)) << host;
}

}  // namespace
