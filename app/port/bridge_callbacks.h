// The table of functions the core calls (its CoreCallbacks slots), each
// slot handed to the part of the port that serves it.
#pragma once

#include "core/core.h"

// The table handed to core_init; slot order is the core's.
const CoreCallbacks &bridge_callbacks();
