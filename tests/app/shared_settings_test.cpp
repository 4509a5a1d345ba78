// settings.ini shared by two windows: each writes only what it changed, into
// the file as the other left it, so the choices of both survive whichever
// quits last. Each "window" is a settings document and what it last read or
// wrote, as the shell keeps them.
#include "app/store/shared_settings.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

struct Window {
    std::string path;
    IniFile values, saved;

    explicit Window(std::string file) : path(std::move(file))
    {
        values.ini_read(path);
        saved = values;
    }
    bool save() { return settings_write_changes(path, values, saved); }
    std::string get(const char *section, const char *key) const { return values.ini_get(section, key, "?"); }
};

std::string file_value(const std::string &path, const char *section, const char *key)
{
    IniFile ini;
    ini.ini_read(path);
    return ini.ini_get(section, key, "?");
}

const char kStart[] = "[view]\nfont=\nscrollback=100000\nsize=14\ntheme=default\n\n[window]\nh=700\nw=1000\n\n";

TEST(SharedSettings, ChoicesOfTwoWindowsBothSurvive)
{
    TempFolder dir;
    std::string path = dir / "settings.ini";
    write_file(path, kStart);
    Window first(path), second(path);

    first.values.ini_set("view", "font", "DejaVu Sans Mono");
    first.values.ini_set_int("view", "size", 18);
    ASSERT_TRUE(first.save());
    second.values.ini_set_int("view", "scrollback", 500000);
    second.values.ini_set_int("window", "w", 1200);
    ASSERT_TRUE(second.save());
    // The first quits last, changing nothing more: it writes nothing over
    // the second's choices.
    ASSERT_TRUE(first.save());

    EXPECT_EQ(file_value(path, "view", "font"), "DejaVu Sans Mono");
    EXPECT_EQ(file_value(path, "view", "size"), "18");
    EXPECT_EQ(file_value(path, "view", "scrollback"), "500000");
    EXPECT_EQ(file_value(path, "window", "w"), "1200");
    EXPECT_EQ(file_value(path, "window", "h"), "700");
    // Each window keeps using its own values.
    EXPECT_EQ(first.get("view", "scrollback"), "100000");
    EXPECT_EQ(second.get("view", "font"), "");
}

// The later change of a key wins, whichever window makes it; a window that
// sets a key back to what it read still changed nothing.
TEST(SharedSettings, LaterChangeOfOneKeyWins)
{
    TempFolder dir;
    std::string path = dir / "settings.ini";
    write_file(path, kStart);
    Window first(path), second(path);

    first.values.ini_set_int("view", "size", 16);
    ASSERT_TRUE(first.save());
    second.values.ini_set_int("view", "size", 20);
    ASSERT_TRUE(second.save());
    EXPECT_EQ(file_value(path, "view", "size"), "20");
    ASSERT_TRUE(first.save());  // 16 was written already: not a change now
    EXPECT_EQ(file_value(path, "view", "size"), "20");
    first.values.ini_set_int("view", "size", 12);
    ASSERT_TRUE(first.save());
    EXPECT_EQ(file_value(path, "view", "size"), "12");

    second.values.ini_set_int("view", "scrollback", 2000);
    second.values.ini_set_int("view", "scrollback", 100000);
    ASSERT_TRUE(second.save());
    EXPECT_EQ(file_value(path, "view", "size"), "12");
}

// With no file yet, everything the window holds is new, in its own section
// order; keys and sections only another window knows are kept as they are.
TEST(SharedSettings, NewFileAndKeysOfOthers)
{
    TempFolder dir;
    std::string path = dir / "settings.ini";
    Window first(path);
    first.values.ini_set("view", "theme", "default");
    first.values.ini_set_int("window", "w", 1000);
    ASSERT_TRUE(first.save());
    EXPECT_EQ(read_file(path), "[view]\ntheme=default\n\n[window]\nw=1000\n\n");

    write_file(path, "[app]\nlast_profile=Theirs\n[view]\ntheme=black\nextra=1\n");
    first.values.ini_set_int("window", "h", 600);
    ASSERT_TRUE(first.save());
    EXPECT_EQ(read_file(path), "[app]\nlast_profile=Theirs\n\n[view]\nextra=1\ntheme=black\n\n[window]\nh=600\n\n");
    EXPECT_FALSE(path_exists(path + ".tmp"));
}

// A write that fails leaves the file as it was, and the change is still
// pending: the next save tries it again.
TEST(SharedSettings, FailedWriteIsTriedAgain)
{
    TempFolder dir;
    std::string path = dir / "settings.ini";
    write_file(path, kStart);
    Window first(path);
    first.values.ini_set_int("view", "size", 22);
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    EXPECT_FALSE(first.save());
    EXPECT_EQ(read_file(path), kStart);
    ASSERT_EQ(rmdir((path + ".tmp").c_str()), 0);
    EXPECT_TRUE(first.save());
    EXPECT_EQ(file_value(path, "view", "size"), "22");
}

// The file is changed under the lock another window holds while it
// changes the file: a save waits for it.
TEST(SharedSettings, SaveWaitsForAnotherWindowsChange)
{
    TempFolder dir;
    std::string path = dir / "settings.ini";
    write_file(path, kStart);
    int held = open((dir / ".settings.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    Window first(path);
    first.values.ini_set_int("view", "size", 24);
    std::atomic<bool> saved{false};
    std::thread saver([&] {
        first.save();
        saved = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(saved);
    // What the other window writes meanwhile is what the save re-reads.
    write_file(path, std::string(kStart) + "[app]\nlast_profile=Other\n");
    close(held);
    saver.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(file_value(path, "view", "size"), "24");
    EXPECT_EQ(file_value(path, "app", "last_profile"), "Other");
}

// Two windows saving over and over at the same moment lose nothing.
TEST(SharedSettings, TwoWritersAtOnceLoseNothing)
{
    TempFolder dir;
    std::string path = dir / "settings.ini";
    write_file(path, kStart);
    auto writer = [&](const std::string &key) {
        Window window(path);
        for (int i = 1; i <= 40; i++) {
            window.values.ini_set_int("test", key, i);
            window.save();
        }
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(file_value(path, "test", "a"), "40");
    EXPECT_EQ(file_value(path, "test", "b"), "40");
    EXPECT_EQ(file_value(path, "view", "size"), "14");
}

}  // namespace
