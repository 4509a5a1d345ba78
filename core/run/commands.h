// The sorted list of # commands, built from the table handed down at start.
#pragma once

typedef void (*CommandHandler)(char *arg);

struct CommandRow {
    const char *name;
    const char *help;
    CommandHandler handler;
};

struct CommandEntry {
    const char *sort_key;  // null: sort by name
    const char *name;      // without the '#'
    const char *help;      // synopsis, TAB, one-line description
    CommandHandler handler;
    CommandEntry *next;
};

extern CommandEntry *command_list;

// Builds the sorted list from the command table (once, at start-up); the
// table lives with the handlers, above, and is handed down from there.
// `entries` holds one list node for each of the `count` rows.
void commands_init(const CommandRow *command_table, CommandEntry *entries, int count);
// Inserts keeping the byte order; refuses a duplicate name. 0 on success.
int add_command(CommandEntry *entry);
// The first entry in list order whose name begins with `word` and has a handler.
CommandEntry *command_lookup(const char *word);
// The entry whose name equals `word`, handler or not.
CommandEntry *command_find_exact(const char *word);
