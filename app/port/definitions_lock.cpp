/*
 * Keeps this window's read-only mode in step with the lock on the core's current definitions file.
 * sync_definitions_lock tries the lock once for each new file and, when another window holds it,
 * protects the file in the core and tells the player once. may_save_definitions tries again before
 * each write and leaves read-only mode when the lock is won. Both share app.read_only and
 * app.read_only_path, and they update the status bar only when the mode changes.
 */
#include "app/port/definitions_lock.h"

#include "app/app.h"
#include "app/store/instance_lock.h"
#include "core/core.h"
#include "ui/status_bar.h"

namespace {

// Cuts at the last slash of either kind, so "C:\defs\main.txt" and "/home/defs/main.txt" both give
// "main.txt"; a path without a slash comes back whole.
std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Clears both the window's flags and the core's protected file, so the core may write again.
void leave_read_only()
{
    app.read_only = false;
    app.read_only_path.clear();
    core_set_protected_file(nullptr);
}

}  // namespace

void sync_definitions_lock()
{
    const char *file = core_definitions_file();
    std::string current = file ? file : "";
    // The mode before this call, so the status bar below is touched only on a change.
    bool was = app.read_only;
    if (holds_definitions_lock(current))
        return;
    if (app.read_only && current == app.read_only_path)
        return;  // already told; the lock is not tried again
    // No definitions file leaves nothing to protect.
    if (current.empty()) {
        leave_read_only();  // any lock held stays
    } else if (lock_definitions(current)) {
        leave_read_only();
    } else {
        app.read_only = true;
        app.read_only_path = current;
        core_set_protected_file(current.c_str());
        print_notice("\"" + base_name(current) +
                     "\" is open in another Brackle window. This window uses its aliases, "
                     "actions and marks, but won't save changes to it.");
    }
    if (app.read_only != was && app.status)
        app.status->set_read_only(app.read_only);
}

bool may_save_definitions(const std::string &path)
{
    if (holds_definitions_lock(path))
        return true;
    // Another window still holds the lock: the write is refused and read-only mode stays.
    if (!lock_definitions(path))
        return false;
    // The lock is won here, so the status bar is updated at once rather than at the next round.
    leave_read_only();
    if (app.status)
        app.status->set_read_only(false);
    return true;
}
