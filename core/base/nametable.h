// Shared mechanics of the definition lists: the name hash of the hashed
// kinds (aliases, variables) and in-place list reversal for listing
// descending lists in ascending order.
#pragma once

enum { NAME_BUCKETS = 128 };

// Bucket 0..127 for a name.
int name_hash(const char *name);

// Reverses a singly linked list whose records have a `next` member.
template <typename T>
T *list_reverse(T *list)
{
    T *reversed = nullptr;
    while (list) {
        T *next = list->next;
        list->next = reversed;
        reversed = list;
        list = next;
    }
    return reversed;
}
