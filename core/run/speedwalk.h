// Speedwalks and the automap. A speedwalk is a word such as "3n2e" that
// stands for a sequence of moves; every move on the default connection is
// kept in the automap, a ring of the last 999 moves that #map shows and
// #retrace walks back.
#pragma once

#include "core/lang/automap.h"

// The most moves one speedwalk may make: what the map holds, so that every
// walk can be retraced. A larger count is a typo (or a word an alias built),
// refused with a message before any move is sent.
enum { SPEEDWALK_MAX = MAP_RING - 1 };

// Walks `word` when it is a speedwalk and returns non-zero; 0 leaves it to
// be sent as ordinary text. With record_only the moves only go into the map.
int map_walk(const char *word, int silent, int record_only);
// Removes the last n moves (0: all); with `walk` also sends their opposites.
void map_back(int n, int walk);
