// The entry points of the definitions file and the managers' rows: the
// shell's menu and dialogs open a file, answer the load question and list
// definitions through these.
#include "core/core.h"

#include "core/file/defs.h"
#include "core/file/export.h"

int core_open_definitions(const char *name) { return definitions_open(name); }

const char *core_load_question(void) { return definitions_load_question(); }

int core_answer_load(int choice) { return definitions_answer_load(choice); }

void export_definitions(int kind, DefinitionSink sink, void *user) { export_rows(kind, sink, user); }
