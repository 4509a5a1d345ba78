// Aliases: a word that runs a body of commands in its place, with the rest
// of the instruction in $0..$9. Looked up by exact name through a hash
// table; also kept in a list sorted by name (descending) for listings.
#pragma once

struct Alias {
    char *name;
    char *body;
    char *group;  // null: no group
    int enabled;
    Alias *next;       // the sorted list, descending byte order
    Alias *hash_next;  // the name's hash chain, newest first
};

// The sorted list (descending); list_reverse it to walk in ascending order
// and reverse it back.
extern Alias *alias_list;

// The alias with exactly this name, or null.
Alias *alias_find(const char *name);
// The body of the enabled alias with exactly this name, or null.
const char *alias_lookup_body(const char *name);
// A new enabled alias without group; null when memory runs out (reported).
Alias *alias_add(const char *name, const char *body);
void alias_delete(Alias *alias);
// Deletes every alias (#reset alias).
void alias_clear(void);
// Calls fn for every alias in ascending name order.
void alias_walk_ascending(void (*fn)(Alias *alias, void *user), void *user);
// Switches every alias of the group on or off.
void alias_group_enable(const char *group, int enabled);
