// What the small commands (core/commands/misc.cpp: #help, #ver, #option,
// #setvar, #history ...) share with the rest of the core: the version, the
// #option lines the definitions file writes too, the #history bound.
#pragma once
#include "core/base/clock.h"
#include "core/base/dynstr.h"

#define CORE_VERSION_TEXT "1.2.23"

// Appends the options as "#option +name -name ..." lines; a new line starts
// once the width (the "#option" prefix plus each name's length + 2) has
// reached `limit`. Every line ends with "\n".
DynStr option_lines(DynStr out, int limit);


// #history nesting depth limit: deeper calls fail with error 22.
enum { HISTORY_MAX_NESTING = 2047 };
