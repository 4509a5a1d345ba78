// The table of # commands; the sorted list built from it is in
// core/lang/command_names.h.
#pragma once

#include "core/lang/command_names.h"

// Builds the sorted list from the table (once, at start-up).
void commands_init(void);
