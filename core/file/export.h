// The definitions of one kind as the managers' rows.
#pragma once

#include "core/base/callbacks.h"

// Hands each definition of `kind` (DEF_KIND_*) to the sink as its name, the
// command that recreates it and whether it is on; an unknown kind or a
// null sink hands out nothing.
void export_rows(int kind, DefinitionSink sink, void *user);
