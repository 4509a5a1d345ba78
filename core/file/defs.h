// The definitions file: every definition kept as commands of the language,
// one per line, read back by running each line through the dispatcher.
#pragma once
#include <stddef.h>

#include "core/base/dynstr.h"

enum { DEFS_VERSION = 7 };

// Chooses the file: a bare name goes under the base folder unless only the
// current folder has a usable file of that name.
void set_definitions_file(const char *name);
// 1 loaded; 0 no name or the file cannot be opened; -1 an error while
// reading or running it.
int definitions_load(void);
// Runs the text of a definitions file as definitions_load runs the file's
// (always 1: a line that cannot be read is reported and kept).
int definitions_load_text(const char *bytes, size_t size);
// The window's file at start: loaded when Brackle wrote it, else the
// player is asked (or, without a way to ask, it is refused) and it is not
// saved over until loaded. 1 loaded, 0 not (yet), -1 it could not be read.
int definitions_load_at_start(void);
// Saves the open file and switches to `name` (created when missing, with
// the default key bindings): 0 opened or created, -1 failed, 1 the player
// is being asked first (slot 12).
int definitions_open(const char *name);
// The file of the open load question, or null.
const char *definitions_load_question(void);
// Answers the open load question with a CORE_LOAD_* choice (loading the
// very bytes it described); 0 when no question is open.
int definitions_answer_load(int choice);
// Forgets the kept lines of the file loaded last (lines that could not be
// read, which every save writes back).
void definitions_kept_clear(void);
// #load's work: the file a name stands for ("" the current one) is loaded
// as its last word says when that is all, definitions or cancel (the word
// is cut off the name); without one it loads when Brackle wrote it, else
// the player is asked.
void definitions_load_named(char *name);
// True, after one line, while a definitions file is loading: a load or a
// save from inside one is refused.
bool definitions_refused_while_loading(void);
// 1 saved; -1 refused or failed (the old file is left untouched).
int definitions_save(void);
// Deletes every definition of every kind (not the timers or options).
void definitions_reset_all(void);
// The same but for the key bindings, which a test's reset keeps.
void definitions_reset_but_keys(void);
// The whole file as it would be written (tests and the manager use it).
DynStr definitions_text(DynStr out);
