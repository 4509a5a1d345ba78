// The shell's side of the definitions managers: the windows it keeps by
// kind, the export that lists a kind's definitions in UTF-8, the apply
// that runs a manager's commands through the core and hands back what the
// core printed, and the save that tells whether the file was written.
#pragma once

#include "ui/manager.h"

#include <string>
#include <vector>

// The definitions of a kind as rows, converted to UTF-8.
std::vector<DefRow> export_rows(int kind);

// Runs commands (UTF-8) through the core; answers its printed output
// without terminal control. Refuses while the core waits for a key.
std::string apply_commands(const std::string &commands);

// Saves the definitions file: "" when saved, else the core's reason (its
// first message). Refuses while the core waits for a key.
std::string save_definitions();

// ESC "[" and everything up to a final byte in 0x40..0x7E, ESC with the
// byte after it, and every CR dropped.
std::string strip_terminal_control(const std::string &text);

// After a theme change: every manager window is rebuilt in the new
// colours, and those that were shown are shown again.
void rebuild_managers();

// Lists of the shown managers made again, after the player typed a line.
void refresh_shown_managers();

// After a round of the core: actions, timers and the server's data change
// definitions and variables too, so a moment later the shown managers
// look whether their lists are still right (once however many rounds
// came meanwhile, and not at all while none is shown).
void watch_shown_managers();

// The manager of a kind when it exists, else null.
Manager *manager_of(int kind);
