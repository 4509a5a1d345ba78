// The definitions file: every definition kept as commands of the language.
#pragma once

// Sets the definitions-file name (relative names go under the base folder).
void defs_set_file(const char *name);
// Loads the current file; 0 on success, -1 when it cannot be read, -2 when
// it was read with errors.
int defs_load(void);
// Saves to the current file; 0 on success.
int defs_save(void);
