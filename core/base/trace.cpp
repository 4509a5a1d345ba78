/*
 * Holds the trace hook, null until a test sets it.
 */
#include "core/base/trace.h"

void (*trace_hook)(int event, const char *name, int length);
