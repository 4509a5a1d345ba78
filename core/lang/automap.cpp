#include "core/lang/automap.h"

// head is where the next move goes, tail the oldest; head == tail: empty.
static char ring[MAP_RING];
static int head, tail;

void map_add(char move)
{
    ring[head] = move;
    head = (head + 1) % MAP_RING;
    if (head == tail)
        tail = (tail + 1) % MAP_RING;  // full: the oldest move goes
}

char map_take_last(void)
{
    if (head == tail)
        return 0;
    head = (head + MAP_RING - 1) % MAP_RING;
    return ring[head];
}

void map_clear(void) { head = tail = 0; }

int map_moves(char *out, int size)
{
    int n = 0;
    for (int i = tail; i != head && n < size - 1; i = (i + 1) % MAP_RING)
        out[n++] = ring[i];
    if (size > 0)
        out[n] = 0;
    return n;
}
