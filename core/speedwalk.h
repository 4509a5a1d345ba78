// Speedwalks: a single word such as "3n2e" walked as moves.
#pragma once

// Walks the word when it is a speedwalk (and speedwalking is on); true if so.
bool speedwalk_try(const char *word);
