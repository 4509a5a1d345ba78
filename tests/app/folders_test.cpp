/*
 * Tests for the functions that decide where the program keeps its files: the configuration folder
 * chosen from BRACKLE_CONFIG, XDG_CONFIG_HOME and HOME, the folder creator, the program's own
 * folder, the search for the help file and the defaults folder next to a binary, and the copying
 * of defaults into a configuration folder. The environment cases go through EnvGuard, which puts
 * every variable back when the case ends. The file cases each build a fresh TempFolder, so no case
 * sees another's files.
 */
#include "app/store/folders.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// Sets or unsets environment variables for one test and restores them after.
class EnvGuard {
public:
    // Restores in reverse order so that a name set twice ends with the value it had before the
    // first set. For example, setting HOME to "/a" and then to "/b" saves the original value and
    // then "/a"; walking backwards writes "/a" and then the original.
    ~EnvGuard()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void set(const std::string &name, const char *value)
    {
        // The value from getenv is copied into the optional before setenv or unsetenv runs,
        // because those calls may change the memory getenv pointed to.
        const char *old = std::getenv(name.c_str());
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        // A null value means the variable is absent, which is how the cases below say "unset".
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A null field leaves that variable unset; an empty string sets it to empty, which the cases treat
// differently.
struct ChoiceCase {
    const char *name;
    const char *brackle_config;
    const char *xdg;
    const char *home;
    std::string expected;
};

TEST(ChooseConfigDir, EnvironmentDecides)
{
    // BRACKLE_CONFIG is used as given, even when empty ("", the current folder), and gains a
    // separator only if it lacks one. An empty XDG_CONFIG_HOME counts as unset and falls through
    // to HOME. With none of the three set, the result is "./".
    const std::vector<ChoiceCase> cases = {
        {"brackle config wins", "/tmp/x", "/xdg", "/home/u", "/tmp/x/"},
        {"brackle config with separator", "/tmp/x/", "/xdg", "/home/u", "/tmp/x/"},
        {"empty brackle config is the current folder", "", "/xdg", "/home/u", ""},
        {"xdg config home", nullptr, "/xdg", "/home/u", "/xdg/Brackle/"},
        {"xdg config home with separator", nullptr, "/xdg/", "/home/u", "/xdg/Brackle/"},
        {"empty xdg means unset", nullptr, "", "/home/u", "/home/u/.config/Brackle/"},
        {"home", nullptr, nullptr, "/home/u", "/home/u/.config/Brackle/"},
        {"nothing known", nullptr, nullptr, nullptr, "./"},
    };
    for (const ChoiceCase &c : cases) {
        // A new guard in each pass restores the variables before the next case sets its own.
        EnvGuard env;
        env.set("BRACKLE_CONFIG", c.brackle_config);
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(choose_config_dir(), c.expected) << c.name;
    }
}

TEST(MakeDirs, CreatesEveryParent)
{
    TempFolder dir;
    // Running again on existing folders must not fail, and a path with no trailing slash still has
    // its last part made as a folder.
    make_dirs(dir / "a/b/c/");
    struct stat st;
    ASSERT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    make_dirs(dir / "a/b/c/");  // existing folders are no error
    make_dirs(dir / "a/b/d");   // the last part is a folder too
    ASSERT_EQ(stat((dir / "a/b/d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// config_dir() is decided once per process; every later call returns the
// same folder whatever the environment says by then.
TEST(ConfigDir, DecidedOnceAndCreated)
{
    TempFolder dir;
    std::string first;
    {
        EnvGuard env;
        env.set("BRACKLE_CONFIG", (dir / "nested/conf").c_str());
        first = config_dir();
    }
    struct stat st;
    EXPECT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(first.back(), '/');
    // The guard above has already restored the environment, so this second setting is the only one
    // in force when config_dir is called again.
    EnvGuard env;
    env.set("BRACKLE_CONFIG", (dir / "other").c_str());
    EXPECT_EQ(config_dir(), first);
    // The folder "other" never being created shows that no second choice was made.
    EXPECT_FALSE(path_exists(dir / "other"));
}

TEST(ProgramDir, IsTheTestExecutablesFolder)
{
    std::string folder = program_dir();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // readlink does not add a terminating zero, so one byte is kept free and the zero is written
    // at n.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // rfind with a start of 0 matches only at the front, so this checks that the executable's path
    // begins with folder.
    EXPECT_EQ(std::string(self).rfind(folder, 0), 0u);
}

TEST(FindHelpFile, NextToExecutableWinsOverShare)
{
    TempFolder dir;
    make_dirs(dir / "prefix/bin/");
    make_dirs(dir / "prefix/share/brackle/");
    std::string bin = dir / "prefix/bin/";
    EXPECT_EQ(find_help_file_in(bin), "");

    write_file(dir / "prefix/share/brackle/wendle.help", "help");
    // The path is returned with its "../" as built, not made canonical.
    EXPECT_EQ(find_help_file_in(bin), bin + "../share/brackle/wendle.help");

    write_file(bin + "wendle.help", "help");
    EXPECT_EQ(find_help_file_in(bin), bin + "wendle.help");
}

TEST(FindHelpFile, FolderOfThatNameDoesNotCount)
{
    TempFolder dir;
    make_dirs(dir / "bin/wendle.help/");
    EXPECT_EQ(find_help_file_in(dir / "bin/"), "");
}

TEST(FindDefaultsDir, FirstExistingFolder)
{
    TempFolder dir;
    std::string bin = dir / "prefix/bin/";
    make_dirs(bin);
    EXPECT_EQ(find_defaults_dir_in(bin), "");
    make_dirs(dir / "prefix/share/brackle/defaults/");
    EXPECT_EQ(find_defaults_dir_in(bin), bin + "../share/brackle/defaults/");
    // A regular file named defaults is passed over, and the share folder still wins.
    write_file(bin + "defaults", "not a folder");
    EXPECT_EQ(find_defaults_dir_in(bin), bin + "../share/brackle/defaults/");
    unlink((bin + "defaults").c_str());
    make_dirs(bin + "defaults/");
    EXPECT_EQ(find_defaults_dir_in(bin), bin + "defaults/");
}

TEST(SeedFolder, CopiesOnlyMissingVisibleRegularFiles)
{
    TempFolder dir;
    std::string defaults = dir / "defaults/";
    std::string config = dir / "config/";
    make_dirs(defaults);
    make_dirs(config);
    write_file(defaults + "settings.ini", "[view]\nsize=16\n");
    write_file(defaults + "profiles.ini", "[Mud]\nhost=example.org\n");
    write_file(defaults + ".hidden", "secret");
    make_dirs(defaults + "subfolder/");
    write_file(defaults + "subfolder/inner.txt", "inner");
    // The symlink to a regular file is copied as its target's contents, as checked below.
    ASSERT_EQ(symlink((defaults + "profiles.ini").c_str(), (defaults + "linked.ini").c_str()), 0);
    // This existing profiles.ini must not be overwritten by the default.
    write_file(config + "profiles.ini", "mine");

    seed_folder(defaults, config);

    EXPECT_EQ(read_file(config + "settings.ini"), "[view]\nsize=16\n");
    EXPECT_EQ(read_file(config + "profiles.ini"), "mine");
    EXPECT_EQ(read_file(config + "linked.ini"), "[Mud]\nhost=example.org\n");
    EXPECT_FALSE(path_exists(config + ".hidden"));
    EXPECT_FALSE(path_exists(config + "subfolder"));
    EXPECT_FALSE(path_exists(config + "inner.txt"));

    // A second start copies nothing over what the user changed.
    write_file(config + "settings.ini", "changed");
    seed_folder(defaults, config);
    EXPECT_EQ(read_file(config + "settings.ini"), "changed");
}

TEST(SeedFolder, MissingDefaultsSeedNothing)
{
    TempFolder dir;
    seed_folder(dir / "none/", dir.path());
    // An empty defaults path is handled like a missing one: nothing is copied.
    seed_folder("", dir.path());
    EXPECT_FALSE(path_exists(dir / "settings.ini"));
}

}  // namespace
