/*
 * Keeps the # command entries in one singly linked list ordered by sort key, or by name when there
 * is no key, so a prefix lookup finds the earliest match in that order.
 */
#include "core/lang/command_names.h"

#include <stddef.h>
#include <string.h>

#include "core/screen/output.h"

CommandEntry *command_list;

static const char *key_of(const CommandEntry *e) { return e->sort_key ? e->sort_key : e->name; }

// Every entry is checked for the same name before anything is linked. An entry whose key sorts
// before the head becomes the new head.
int add_command(CommandEntry *entry)
{
    for (CommandEntry *e = command_list; e; e = e->next)
        if (strcmp(e->name, entry->name) == 0) {
            out_printf("#error %s is already defined\n", entry->name);
            return -1;
        }
    const char *key = key_of(entry);
    if (!command_list || strcmp(key, key_of(command_list)) < 0) {
        entry->next = command_list;
        command_list = entry;
        return 0;
    }
    CommandEntry *place = NULL;
    // Walks to the last entry whose key is at or below the new key, so equal keys keep their
    // insertion order.
    for (CommandEntry *e = command_list; e && strcmp(key_of(e), key) <= 0; e = e->next)
        place = e;
    if (!place) {
        out_text("ERROR INSERTING COMMAND\n");
        return -1;
    }
    entry->next = place->next;
    place->next = entry;
    return 0;
}

CommandEntry *command_lookup(const char *word)
{
    size_t n = strlen(word);
    // Entries without a handler are skipped, so a prefix never resolves to one of them.
    for (CommandEntry *e = command_list; e; e = e->next)
        if (e->handler && strncmp(e->name, word, n) == 0)
            return e;
    return NULL;
}

CommandEntry *command_find_exact(const char *word)
{
    for (CommandEntry *e = command_list; e; e = e->next)
        if (strcmp(e->name, word) == 0)
            return e;
    return NULL;
}
