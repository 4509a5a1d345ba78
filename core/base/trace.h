// A test's view of what command text does: set by tests to record every #
// command dispatched and every named variable looked up; null otherwise.
#pragma once

enum TraceEvent { TRACE_COMMAND, TRACE_VARIABLE };

extern void (*trace_hook)(int event, const char *name, int length);
