// The definitions file: every definition kept as commands of the language,
// one per line, read back by running each line through the dispatcher.
#pragma once
#include "core/dynstr.h"

enum { DEFS_VERSION = 7 };

// Chooses the file: a bare name goes under the base folder unless only the
// current folder has a usable file of that name.
void set_definitions_file(const char *name);
// 1 loaded; 0 no name or the file cannot be opened; -1 an error while
// reading or running it.
int definitions_load(void);
// 1 saved; -1 refused or failed (the old file is left untouched).
int definitions_save(void);
// Deletes every definition of every kind (not the timers or options).
void definitions_reset_all(void);
// The whole file as it would be written (tests and the manager use it).
DynStr definitions_text(DynStr out);
// True (after saying so) when a definition command's argument holds a
// line break: the file keeps one definition per line and would split it.
bool definition_breaks_line(const char *command, const char *arg);
