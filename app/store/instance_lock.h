// Window instances and the locks on definitions files. Every window is a
// process of its own; each holds an exclusive advisory lock (flock) on a
// hidden ".<name>.lock" file beside the definitions file it uses. A window
// that cannot get the lock uses the definitions read-only: it says so once
// and refuses to save them.
#pragma once

#include <string>

// ".<name>.lock" in the definitions file's folder ("." + path + ".lock" for
// a path without a folder).
std::string lock_file_name(const std::string &definitions_path);

// Locks this file's lock file, giving up any other lock first; false when
// another process holds it or it cannot be created.
bool lock_definitions(const std::string &path);
void unlock_definitions();
// The file the lock is held on, "" when none.
const std::string &held_definitions_lock();
// Whether this process holds the lock of exactly this file.
bool holds_definitions_lock(const std::string &path);

// Starts another window: the running executable again with "--new-window",
// without any BRACKLE_SHOT* variable. False when it could not be started.
bool spawn_new_window();
