// The pattern languages of actions, prompts, marks and substitutions: text
// patterns with &n/$n wildcards (matched leftmost, without backtracking),
// regular expressions through PCRE2, and an index
// that picks, per line, the text-pattern actions whose literal text occurs
// in it.
#pragma once

// Each language in its own header; this one gathers them for the kinds.
#include "core/patterns/captured.h"
#include "core/patterns/literal_index.h"
#include "core/patterns/regex.h"
#include "core/patterns/text_pattern.h"
