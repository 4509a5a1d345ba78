// Gauges: named texts in the status bar (#gauge hp = HP @hp/@maxhp), their
// variables substituted again whenever one of them changes.
#pragma once
#include "core/base/dynstr.h"

// The gauge's text with $name, @name, ${name} and @{name} replaced by the
// variables' values and control bytes shown as blanks; received text in
// the definition is shown as it is. Appends to out.
DynStr gauge_render(DynStr out, const char *text);
// Works every gauge out again and tells the shell (callback slot 11) when
// any text changed. Cheap when nothing did; the entry points call it last.
void gauges_refresh(void);
// Calls fn with each gauge's name and definition text in definition order.
void gauge_walk(void (*fn)(const char *name, const char *text, void *user), void *user);
// Deletes every gauge (a new or reloaded definitions file).
void gauges_clear(void);
// A gauge's name is made of letters, digits and . _ - (at most 64 bytes).
bool gauge_name_valid(const char *name);
int gauge_count(void);
// The definition text of the gauge of that name, or null.
const char *gauge_text(const char *name);
// Defines the gauge, or changes its text; true when it existed.
bool gauge_set(const char *name, const char *text);
// False when there is no gauge of that name.
bool gauge_delete(const char *name);
