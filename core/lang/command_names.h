// The # commands by name: the sorted list the dispatcher, the definitions
// file and Tab completion look words up in. The list holds only names,
// help lines and handlers; the table it is built from belongs to the
// commands and is handed in at start (commands_init), so the readers of
// the command language below them can tell a command's name without
// reaching up to where the commands live.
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

// Inserts keeping the byte order; refuses a duplicate name. 0 on success.
int add_command(CommandEntry *entry);
// The first entry in list order whose name begins with `word` and has a handler.
CommandEntry *command_lookup(const char *word);
// The entry whose name equals `word`, handler or not.
CommandEntry *command_find_exact(const char *word);
