// Aliases: a name that expands to a command body.
#pragma once

// The body of the enabled alias with exactly this name, or null.
const char *alias_lookup_body(const char *name);
