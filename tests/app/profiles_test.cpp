// Saved servers in profiles.ini: what a file of any shape loads as, the
// exact form saving writes, changes that re-read the file first (also from
// two writers at once), and the definitions file and host a server stands for.
#include "app/store/profiles.h"
#include "app/store/server_file_name.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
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
        {"caf\xC3\xA9", "", "/conf/caf\xC3\xA9.wdl"},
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

// Names that differ only outside ASCII get files of their own; everything
// that is not a letter or digit (with its marks) becomes one "_".
TEST(SavedServers, FileStemsKeepLettersAndDigitsOfEveryScript)
{
    struct Case {
        const char *name;
        const char *stem;
    };
    const Case cases[] = {
        {"My MUD!", "My_MUD_"},
        {"", "mud"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},                          // é
        {"Caf\xC3\xA8", "Caf\xC3\xA8"},                          // è
        {"Cafe\xCC\x81", "Cafe\xCC\x81"},                        // e + combining acute
        {"Cafe\xCC\x80", "Cafe\xCC\x80"},                        // e + combining grave
        {"\xE9\xBE\x99", "\xE9\xBE\x99"},                        // 龙
        {"\xE8\x99\x8E", "\xE8\x99\x8E"},                        // 虎
        {"\xD0\x9C\xD0\xA3\xD0\x94 2", "\xD0\x9C\xD0\xA3\xD0\x94_2"},  // МУД 2
        {"\xD9\xA3\xD9\xA4", "\xD9\xA3\xD9\xA4"},                // Arabic-Indic digits
        {"\xE0\xA4\x95\xE0\xA4\xBF", "\xE0\xA4\x95\xE0\xA4\xBF"},  // कि: a letter and its vowel sign
        {"a\xE2\x80\x94" "b", "a_b"},                              // em dash: one character, one _
        {"x\xF0\x9F\x98\x80", "x_"},                           // emoji
        {"evil\xE2\x80\xAEtxt", "evil_txt"},                    // right-to-left override
        {"\xCC\x81x", "_x"},                                     // a mark with no letter before it
        {"a\xC2\xA0" "b", "a_b"},                                   // no-break space
        {"bad\xFF\xC3", "bad__"},                                // no UTF-8: one _ a byte
        {"cut\xE2\x82z", "cut__z"},                              // a character cut short
        {"a/b\\c:d", "a_b_c_d"},
        {"a,b-c.d", "a,b-c.d"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(server_file_stem(c.name), c.stem) << c.name;
    EXPECT_NE(server_file_stem("Caf\xC3\xA9"), server_file_stem("Caf\xC3\xA8"));
    EXPECT_NE(server_file_stem("\xE9\xBE\x99"), server_file_stem("\xE8\x99\x8E"));
    EXPECT_EQ(server_file_stem_before("Caf\xC3\xA9"), "Caf__");
    EXPECT_EQ(server_file_stem_before("My MUD!"), "My_MUD_");
}

// A definitions file made under the earlier names is found: each server
// that shared it gets its own copy, and the file itself stays.
TEST(SavedServers, FileOfTheEarlierNameIsCopiedForEachServer)
{
    TempFolder folder;
    std::string shared = folder / "Caf__.wdl";
    write_file(shared, "#alias {hi} {say hello}\n");
    SavedServer acute, grave;
    acute.name = "Caf\xC3\xA9";
    grave.name = "Caf\xC3\xA8";
    std::string acute_file = server_definitions_file(acute, folder.path());
    std::string grave_file = server_definitions_file(grave, folder.path());
    EXPECT_EQ(acute_file, folder / "Caf\xC3\xA9.wdl");
    EXPECT_EQ(grave_file, folder / "Caf\xC3\xA8.wdl");
    EXPECT_EQ(read_file(acute_file), "#alias {hi} {say hello}\n");
    EXPECT_EQ(read_file(grave_file), "#alias {hi} {say hello}\n");
    EXPECT_EQ(read_file(shared), "#alias {hi} {say hello}\n");

    // Once the server's own file exists it is used as it is.
    write_file(acute_file, "#alias {hi} {wave}\n");
    EXPECT_EQ(server_definitions_file(acute, folder.path()), acute_file);
    EXPECT_EQ(read_file(acute_file), "#alias {hi} {wave}\n");

    // An ASCII name never changed; nothing is copied for it.
    SavedServer plain;
    plain.name = "My MUD!";
    write_file(folder / "My_MUD_.wdl", "x\n");
    EXPECT_EQ(server_definitions_file(plain, folder.path()), folder / "My_MUD_.wdl");

    // A server with a file of its own, and one with nothing to find.
    SavedServer own;
    own.name = "Caf\xC3\xAA";
    own.deffile = "own.wdl";
    EXPECT_EQ(server_definitions_file(own, folder.path()), folder / "own.wdl");
    own.deffile = "";
    std::remove(shared.c_str());
    EXPECT_EQ(server_definitions_file(own, folder.path()), folder / "Caf\xC3\xAA.wdl");
    EXPECT_FALSE(path_exists(folder / "Caf\xC3\xAA.wdl"));

    // No temporary copies left behind.
    DIR *listing = opendir(folder.path().c_str());
    ASSERT_NE(listing, nullptr);
    while (dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        EXPECT_TRUE(name == "." || name == ".." || name.size() < 4 || name.compare(name.size() - 4, 4, ".wdl") == 0)
            << name;
    }
    closedir(listing);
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
