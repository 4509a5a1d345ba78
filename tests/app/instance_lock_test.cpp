// The lock beside each definitions file, held against real other processes
// (util-linux's flock command plays the other window): read-only mode and
// its notice, the status bar's indicator, refused saves, and the lock
// following the core from file to file.
#include "app/app.h"
#include "app/port/definitions_lock.h"
#include "app/store/instance_lock.h"
#include "core/core.h"
#include "core/file/defs_trust.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"

#include "app_window.h"
#include "core_harness.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace {

// Exit status of a command line run through the shell.
int run(const std::string &command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether some process holds the lock file: flock -n fails when one does.
bool locked_elsewhere(const std::string &lock_file)
{
    return run("flock -n '" + lock_file + "' true") != 0;
}

// Another process holding a lock file until it is killed.
class LockHolder {
public:
    explicit LockHolder(const std::string &lock_file)
    {
        std::string program = "flock";
        std::string exclusive = "-xo";  // -o: the lock stays with flock, not its command
        std::string file = lock_file;
        std::string sleep = "sleep";
        std::string seconds = "60";
        char *argv[] = {&program[0], &exclusive[0], &file[0], &sleep[0], &seconds[0], nullptr};
        if (posix_spawnp(&pid_, "flock", nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        // Ready once the lock can no longer be taken.
        for (int i = 0; i < 200 && pid_ > 0 && !locked_elsewhere(lock_file); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~LockHolder() { kill_now(); }
    bool holding() const { return pid_ > 0; }
    // Ends the holder the hard way, as a crash would.
    void kill_now()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class DefinitionsLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app_window();
        CoreHarness::reset();
        unlock_definitions();
        app.read_only = false;
        app.read_only_path.clear();
        core_set_protected_file(nullptr);
        app.status->set_read_only(false);
        app.view->append_output("\n", 1);
        app.view->clear_output();
    }

    void TearDown() override
    {
        core_open_definitions("");  // the core goes back to having no file
        unlock_definitions();
        app.read_only = false;
        app.read_only_path.clear();
        core_set_protected_file(nullptr);
        CoreHarness::take_output();
    }

    std::string open_file(const std::string &name)
    {
        std::string path = folder_ / name;
        core_open_definitions(path.c_str());
        sync_definitions_lock();
        return path;
    }

    std::string shown() const
    {
        const Scrollback &lines = app.view->scrollback();
        return lines.text(0, lines.line_count() + 1);
    }

    TempFolder folder_;
};

TEST(LockFileName, HiddenBesideTheFile)
{
    EXPECT_EQ(lock_file_name("/conf/default.wdl"), "/conf/.default.wdl.lock");
    EXPECT_EQ(lock_file_name("mine.wdl"), ".mine.wdl.lock");
    EXPECT_EQ(lock_file_name("/a b/My_MUD_.wdl"), "/a b/.My_MUD_.wdl.lock");
}

TEST_F(DefinitionsLockTest, FreeFileIsLockedAgainstOtherProcesses)
{
    std::string path = open_file("default.wdl");
    EXPECT_EQ(held_definitions_lock(), path);
    EXPECT_FALSE(app.read_only);
    EXPECT_FALSE(app.status->read_only());
    EXPECT_TRUE(locked_elsewhere(folder_ / ".default.wdl.lock"));
    // The lock file is never written.
    EXPECT_EQ(read_file(folder_ / ".default.wdl.lock"), "");
    unlock_definitions();
    EXPECT_FALSE(locked_elsewhere(folder_ / ".default.wdl.lock"));
    EXPECT_TRUE(path_exists(folder_ / ".default.wdl.lock"));  // released, never deleted
}

TEST_F(DefinitionsLockTest, FileLockedElsewhereIsUsedReadOnly)
{
    std::string first = open_file("first.wdl");
    write_file(folder_ / "shared.wdl", "#alias here={there}\n");
    const std::string before = read_file(folder_ / "shared.wdl");
    // the other window saved it: a file Brackle wrote
    defs_trust_record((folder_ / "shared.wdl").c_str(), before.data(), before.size());
    LockHolder other(folder_ / ".shared.wdl.lock");
    ASSERT_TRUE(other.holding());

    std::string shared = open_file("shared.wdl");
    EXPECT_TRUE(app.read_only);
    EXPECT_EQ(app.read_only_path, shared);
    EXPECT_TRUE(app.status->read_only());
    const std::string notice = "\"shared.wdl\" is open in another Brackle window. This window uses its "
                               "aliases, actions and marks, but won't save changes to it.";
    EXPECT_EQ(count_of(shown(), notice), 1u) << shown();
    // The previous file's lock was given up although the new one failed.
    EXPECT_EQ(held_definitions_lock(), "");
    EXPECT_FALSE(locked_elsewhere(folder_ / ".first.wdl.lock"));

    // The definitions are in use; saving them is refused with the core's notice.
    CoreHarness::take_output();
    core_run_command("#alias more={stuff}");
    core_run_command("#save");
    EXPECT_NE(CoreHarness::take_output().find("#not saved: \"shared.wdl\" is open in another window."),
              std::string::npos);
    EXPECT_EQ(read_file(folder_ / "shared.wdl"), before);
    EXPECT_FALSE(may_save_definitions(shared));

    // Later rounds neither repeat the notice nor take the lock once it is free.
    other.kill_now();
    sync_definitions_lock();
    EXPECT_TRUE(app.read_only);
    EXPECT_EQ(count_of(shown(), notice), 1u);

    // A free file ends read-only mode.
    std::string next = open_file("next.wdl");
    EXPECT_FALSE(app.read_only);
    EXPECT_EQ(app.read_only_path, "");
    EXPECT_FALSE(app.status->read_only());
    EXPECT_EQ(held_definitions_lock(), next);
}

// The core asking to save a file other than the locked one moves the lock
// there when it is free, ending read-only mode.
TEST_F(DefinitionsLockTest, SavingToAnotherFreeFileTakesItsLock)
{
    LockHolder other(folder_ / ".busy.wdl.lock");
    ASSERT_TRUE(other.holding());
    open_file("busy.wdl");
    ASSERT_TRUE(app.read_only);
    std::string elsewhere = folder_ / "elsewhere.wdl";
    EXPECT_TRUE(may_save_definitions(elsewhere));
    EXPECT_FALSE(app.read_only);
    EXPECT_FALSE(app.status->read_only());
    EXPECT_EQ(held_definitions_lock(), elsewhere);
    EXPECT_TRUE(may_save_definitions(elsewhere));
}

// A holder that died leaves its lock file behind; it locks nothing.
TEST_F(DefinitionsLockTest, LockFileOfAKilledProcessLocksNothing)
{
    {
        LockHolder crashed(folder_ / ".default.wdl.lock");
        ASSERT_TRUE(crashed.holding());
        EXPECT_FALSE(lock_definitions(folder_ / "default.wdl"));
        crashed.kill_now();
    }
    EXPECT_TRUE(path_exists(folder_ / ".default.wdl.lock"));
    open_file("default.wdl");
    EXPECT_FALSE(app.read_only);
    EXPECT_EQ(held_definitions_lock(), folder_ / "default.wdl");
}

// Where the lock file cannot be created the window is read-only for the
// file. (/proc takes no new files, even from root.)
TEST_F(DefinitionsLockTest, FolderThatCannotBeWrittenMeansReadOnly)
{
    EXPECT_FALSE(lock_definitions("/proc/brackle-definitions.wdl"));
    core_set_protected_file(nullptr);
    app.read_only = false;
    // The core keeps the name even though the file cannot be read or made.
    core_open_definitions("/proc/brackle-definitions.wdl");
    sync_definitions_lock();
    EXPECT_TRUE(app.read_only);
    EXPECT_TRUE(app.status->read_only());
    EXPECT_NE(shown().find("\"brackle-definitions.wdl\" is open in another Brackle window."),
              std::string::npos);
}

}  // namespace
