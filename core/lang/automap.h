// The automap: a ring of the last 999 moves made on the default
// connection, one direction letter each, oldest first. Speedwalks fill it,
// #map shows it, #retrace walks it back and the expression function that
// reads the map reads it here.
#pragma once

enum { MAP_RING = 1000 };

// Keeps a move; when the ring is full the oldest goes.
void map_add(char move);
// Takes the newest move off the ring and returns it; 0 when it is empty.
char map_take_last(void);
// The moves from oldest to newest, one letter each, into out (size bytes,
// always terminated); returns the number of letters.
int map_moves(char *out, int size);
// Forgets every move.
void map_clear(void);
