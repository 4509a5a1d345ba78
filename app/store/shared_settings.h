// settings.ini is shared by every window of the program. A window writes
// only the keys it changed, into the file as it is at that moment (re-read
// under a short lock, as profiles.ini is changed): a font chosen in one
// window and a scrollback size chosen in another both survive, whichever
// window quits last.
#pragma once

#include "app/store/settings.h"

#include <string>

// Writes to `path` every key whose value in `values` differs from (or is
// missing in) `saved`, which holds what this window read from the file or
// last wrote to it; the file's other keys stay as they are. `saved` then
// holds the written values too. True when the file was written or nothing
// had changed; false when it could not be replaced (it is then unchanged).
bool settings_write_changes(const std::string &path, const IniFile &values, IniFile &saved);
