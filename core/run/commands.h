// The table of # commands and the sorted command list built from it.
#pragma once

typedef void (*CommandHandler)(char *arg);

struct CommandEntry {
    const char *sort_key;  // null: sort by name
    const char *name;      // without the '#'
    const char *help;      // synopsis, TAB, one-line description
    CommandHandler handler;
    CommandEntry *next;
};

extern CommandEntry *command_list;

// Builds the sorted list from the table (once, at start-up).
void commands_init(void);
// Inserts keeping the byte order; refuses a duplicate name. 0 on success.
int add_command(CommandEntry *entry);
// The first entry in list order whose name begins with `word` and has a handler.
CommandEntry *command_lookup(const char *word);
// The entry whose name equals `word`, handler or not.
CommandEntry *command_find_exact(const char *word);
