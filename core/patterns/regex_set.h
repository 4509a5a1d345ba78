// A prefilter over many regular expressions: one pass over a line names
// the expressions that may match it, so that only those are run. It is
// built on Hyperscan where the library was found at build time and the
// processor can run it; elsewhere no set is ever built and callers try
// every expression, as they do for expressions a set could not take.
//
// A set may name an expression that then does not match (expressions the
// library cannot take exactly are entered in its prefilter mode), but it
// never leaves out one that matches.
#pragma once
#include <stddef.h>

#include "core/patterns/regex.h"

struct RegexSet;

// Whether sets can be built here: the library is linked in, the processor
// has what it needs (SSSE3 on x86-64), and regex_set_allow did not say no.
bool regex_set_available(void);
// Switches sets off and on (comparisons of the two paths in tests and
// benchmarks); on by default.
void regex_set_allow(bool allowed);

// Builds a set over the expressions. The id of an expression is its
// position in `expressions`. Null when sets are not available, when no
// expression could be entered, or when the library failed.
RegexSet *regex_set_build(Regex *const *expressions, int count);
void regex_set_free(RegexSet *set);
// The id under which the set filters this very expression (the same
// compiled object, not merely the same text); REGEX_SET_REFUSED when the
// set was built with it but cannot filter it, REGEX_SET_UNKNOWN when it was
// not among the expressions of the build (or there is no set). The caller
// always tries an expression without an id.
enum { REGEX_SET_REFUSED = -1, REGEX_SET_UNKNOWN = -2 };
int regex_set_find(const RegexSet *set, const Regex *re);
// How many expressions the set was built from (its ids are below that).
int regex_set_inputs(const RegexSet *set);
// The ids of the entered expressions that may match the text, each once,
// in no particular order, into `out` (grown as needed; owned by the caller
// and reused). Returns the count, or -1 when the scan failed and every
// expression must be tried.
int regex_set_scan(RegexSet *set, const char *text, int length, int **out, int *capacity);
// How many expressions the set filters, and the bytes its database and
// scratch space take.
int regex_set_count(const RegexSet *set);
size_t regex_set_memory(const RegexSet *set);
