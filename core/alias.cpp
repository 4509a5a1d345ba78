/*
 * Gives alias_lookup_body a body that finds no alias for any name.
 */
#include "core/alias.h"

const char *alias_lookup_body(const char *name) { return nullptr; }
