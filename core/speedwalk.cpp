/*
 * Answers false for every word, so no word is ever walked as moves.
 */
#include "core/speedwalk.h"

bool speedwalk_try(const char *word) { return false; }
