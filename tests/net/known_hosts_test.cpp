// The known_hosts file: lookups, replacing entries, hand-edited lines and
// failed writes.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/known_hosts.h"
#include "net_test_support.h"

namespace {

// The two fingerprints differ only in their first two characters, so any mix-up between them shows
// in every comparison.
const std::string FP_A =
    "AA:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE";
const std::string FP_B =
    "BB:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE";

class KnownHosts : public ::testing::Test {
protected:
    // The fixture's folder path ends in a separator, so the file name is appended directly; each
    // test gets a fresh empty folder that is removed afterwards.
    std::string file() const { return dir.path() + "known_hosts"; }
    TempDir dir;
};

TEST_F(KnownHosts, MissingFileKnowsNothing) {
    EXPECT_EQ(known_hosts_lookup(dir.path(), "mud.example:4000"), "");
    EXPECT_FALSE(file_exists(file()));
}

// Storing a key that already exists drops its old line and appends a new one, which moves
// a.example after b.example; no temporary file is left behind.
TEST_F(KnownHosts, StoringAKeyAgainLeavesOneLineAtTheEnd) {
    ASSERT_TRUE(known_hosts_store(dir.path(), "a.example:23", FP_A));
    ASSERT_TRUE(known_hosts_store(dir.path(), "b.example:23", FP_B));
    ASSERT_TRUE(known_hosts_store(dir.path(), "a.example:23", FP_B));
    EXPECT_EQ(read_file(file()), "b.example:23 " + FP_B + "\na.example:23 " + FP_B + "\n");
    EXPECT_EQ(known_hosts_lookup(dir.path(), "a.example:23"), FP_B);
    EXPECT_FALSE(file_exists(file() + ".tmp"));
}

// Matching is case-sensitive and covers the whole key, so different case, a shortened port or a
// missing port all find nothing.
TEST_F(KnownHosts, KeysAreExactHostAndPort) {
    ASSERT_TRUE(known_hosts_store(dir.path(), "Mud.example:4000", FP_A));
    ASSERT_TRUE(known_hosts_store(dir.path(), "Mud.example:4001", FP_B));
    struct {
        const char *key;
        std::string fingerprint;
    } cases[] = {
        {"Mud.example:4000", FP_A},
        {"Mud.example:4001", FP_B},
        {"mud.example:4000", ""},
        {"Mud.example:400", ""},
        {"Mud.example", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(known_hosts_lookup(dir.path(), c.key), c.fingerprint) << c.key;
}

// Lookups accept extra spaces, trailing blanks and CRLF endings and skip a line that has no
// fingerprint; a store rewrites only the replaced line, with an LF ending, and keeps every other
// line byte for byte.
TEST_F(KnownHosts, HandEditedLinesAreReadAndKept) {
    write_file(file(), "spaced:1   " + FP_A + "  \r\n" + "lonely:2\n" + "\n" +
                           "crlf:3 " + FP_B + "\r\n");
    EXPECT_EQ(known_hosts_lookup(dir.path(), "spaced:1"), FP_A);
    EXPECT_EQ(known_hosts_lookup(dir.path(), "lonely:2"), "");
    EXPECT_EQ(known_hosts_lookup(dir.path(), "crlf:3"), FP_B);
    ASSERT_TRUE(known_hosts_store(dir.path(), "crlf:3", FP_A));
    EXPECT_EQ(read_file(file()), "spaced:1   " + FP_A + "  \r\n" + "lonely:2\n" + "\n" +
                                     "crlf:3 " + FP_A + "\n");
}

// After the failed store the old contents are still in place and the new key cannot be found.
TEST_F(KnownHosts, FailedWriteLeavesTheOldFile) {
    ASSERT_TRUE(known_hosts_store(dir.path(), "a.example:23", FP_A));
    const std::string before = read_file(file());
    // A folder in the temporary file's place makes the write fail.
    ASSERT_EQ(mkdir((file() + ".tmp").c_str(), 0700), 0);
    EXPECT_FALSE(known_hosts_store(dir.path(), "b.example:23", FP_B));
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(known_hosts_lookup(dir.path(), "b.example:23"), "");
}

// Six threads each store fifteen distinct keys; all 90 must be present afterwards, so no store may
// overwrite another's update.
TEST_F(KnownHosts, ConcurrentStoresLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 15; i++)
                known_hosts_store(dir.path(), "h" + std::to_string(t) + ":" + std::to_string(i),
                                  t % 2 ? FP_A : FP_B);
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 6; t++)
        for (int i = 0; i < 15; i++)
            EXPECT_EQ(known_hosts_lookup(dir.path(),
                                         "h" + std::to_string(t) + ":" + std::to_string(i)),
                      t % 2 ? FP_A : FP_B);
}

// The folder is passed without its trailing slash when storing and with it when looking up, and
// both must name the same file.
TEST_F(KnownHosts, FolderWithoutTrailingSeparatorStillWorks) {
    std::string bare = dir.path().substr(0, dir.path().size() - 1);
    ASSERT_TRUE(known_hosts_store(bare, "a.example:23", FP_A));
    EXPECT_EQ(known_hosts_lookup(dir.path(), "a.example:23"), FP_A);
}

}  // namespace
