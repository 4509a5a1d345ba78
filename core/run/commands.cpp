/*
 * Turns each command table row into a list node and hands it to add_command, doing nothing when
 * command_list is already set.
 */
#include "core/run/commands.h"

#include <stddef.h>


void commands_init(const CommandRow *command_table, CommandEntry *entries, int count)
{
    if (command_list)
        return;
    for (int i = 0; i < count; i++) {
        // Each node starts with no sort key and no successor; add_command links it in.
        entries[i].sort_key = NULL;
        entries[i].name = command_table[i].name;
        entries[i].help = command_table[i].help;
        entries[i].handler = command_table[i].handler;
        entries[i].next = NULL;
        add_command(&entries[i]);
    }
}
