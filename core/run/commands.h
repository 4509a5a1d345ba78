// The command table's rows as the commands hand them down at start; the
// sorted list built from them is in core/lang/command_names.h.
#pragma once

#include "core/lang/command_names.h"

struct CommandRow {
    const char *name;
    const char *help;
    CommandHandler handler;
};

// Builds the sorted list from the command table (once, at start-up); the
// table lives with the handlers, above, and is handed down from there.
// `entries` holds one list node for each of the `count` rows.
void commands_init(const CommandRow *command_table, CommandEntry *entries, int count);
