// Firing actions and prompt patterns on the lines the receive path reads.
#pragma once

// Runs the first matching record of the list on the line (its command with
// the captures in $0..$9); returns 1 when one matched and ran without error.
int action_search(const char *line, int length, int erase_prompt, int list);
