// Marks: text highlighted with attributes wherever it appears.
#pragma once
#include "core/dynstr.h"

// Copies text into out with the SGR sequences of every matching mark
// inserted; returns the new out.
DynStr marks_apply(DynStr out, const char *text);
