/*
 * Keeps aliases in two structures at once: hash chains by name for exact lookup, and one singly
 * linked list in descending byte order for listings. alias_add links a new record into both, and
 * alias_delete unlinks it from both before freeing its name, body and group. alias_walk_ascending
 * reverses the list in place, walks it and reverses it back, so fn should not add or delete
 * aliases while it runs.
 */
#include "core/kinds/alias.h"

#include <stdlib.h>
#include <string.h>

#include "core/kinds/actions.h"
#include "core/screen/message.h"
#include "core/base/dynstr.h"
#include "core/base/nametable.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

Alias *alias_list;
static Alias *buckets[NAME_BUCKETS];

Alias *alias_find(const char *name)
{
    for (Alias *a = buckets[name_hash(name)]; a; a = a->hash_next)
        if (strcmp(a->name, name) == 0)
            return a;
    return NULL;
}

const char *alias_lookup_body(const char *name)
{
    Alias *a = alias_find(name);
    // A disabled alias gives null just as a missing one does.
    return a && a->enabled ? a->body : NULL;
}

Alias *alias_add(const char *name, const char *body)
{
    // All three allocations are tried before any is checked; free(NULL) does nothing, so a partial
    // failure frees exactly what succeeded.
    Alias *a = (Alias *)calloc(1, sizeof *a);
    char *name_copy = text_dup(name);
    char *body_copy = text_dup(body);
    if (!a || !name_copy || !body_copy) {
        free(a);
        free(name_copy);
        free(body_copy);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    a->name = name_copy;
    a->body = body_copy;
    a->enabled = 1;
    int h = name_hash(name);
    a->hash_next = buckets[h];
    buckets[h] = a;
    // descending order: before the first element that is <= the new name
    Alias **link = &alias_list;
    // Equal names stop the walk, so a duplicate goes before the existing one: adding "b" to c,b,a
    // gives c,b(new),b,a.
    while (*link && strcmp((*link)->name, name) > 0)
        link = &(*link)->next;
    a->next = *link;
    *link = a;
    return a;
}

void alias_delete(Alias *alias)
{
    // Chains are searched by pointer, not by name, so deleting one of two same-named aliases
    // removes the right record.
    for (Alias **link = &buckets[name_hash(alias->name)]; *link; link = &(*link)->hash_next)
        if (*link == alias) {
            *link = alias->hash_next;
            break;
        }
    Alias **link = &alias_list;
    while (*link && *link != alias)
        link = &(*link)->next;
    if (*link) {
        *link = alias->next;
    } else {
        core_message("#internal error, selflookup_sortednode(\"%s\") failed!\n", alias->name);
        core_error = ERR_INTERNAL;
    }
    free(alias->name);
    free(alias->body);
    free(alias->group);
    free(alias);
}

void alias_clear(void)
{
    // Each delete removes the current head, so the loop ends when the list and every hash chain
    // are empty.
    while (alias_list)
        alias_delete(alias_list);
}

void alias_walk_ascending(void (*fn)(Alias *alias, void *user), void *user)
{
    alias_list = list_reverse(alias_list);
    for (Alias *a = alias_list; a; a = a->next)
        fn(a, user);
    alias_list = list_reverse(alias_list);
}

void alias_group_enable(const char *group, int enabled)
{
    // Aliases without a group are never switched.
    for (Alias *a = alias_list; a; a = a->next)
        if (a->group && strcmp(a->group, group) == 0)
            a->enabled = enabled;
}
