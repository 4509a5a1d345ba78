/*
 * Collects the keys whose values differ from what this window last read or wrote. It then re-reads
 * the file under FileChangeLock, applies just those keys and writes it back. saved is updated only
 * after a successful write, so keys that failed to write count as changed on the next call.
 */
#include "app/store/shared_settings.h"

#include "app/store/file_change_lock.h"

#include <utility>
#include <vector>

bool settings_write_changes(const std::string &path, const IniFile &values, IniFile &saved)
{
    struct Change {
        std::string section, key, value;
    };
    std::vector<Change> changes;
    for (const std::string &section : values.section_order())
        for (const auto &entry : values.section_keys(section))
            if (!saved.has_key(section, entry.first) || saved.ini_get(section, entry.first, "") != entry.second)
                changes.push_back({section, entry.first, entry.second});
    if (changes.empty())
        return true;

    FileChangeLock lock(path);
    IniFile file;
    file.ini_read(path);  // a missing file: only this window's keys
    for (const Change &change : changes)
        file.ini_set(change.section, change.key, change.value);
    if (!file.ini_write(path))
        return false;
    for (const Change &change : changes)
        saved.ini_set(change.section, change.key, change.value);
    return true;
}
