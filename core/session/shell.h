// Shell commands (#!) run in the background: the command's standard output
// is read through a pipe that the GUI watches like a connection's socket,
// and copied to the output as it comes, so a slow command never stops the
// event loop.
#pragma once
#include "core/base/dynstr.h"

// Job handles sit above every connection handle (3..255); the GUI watches
// them through the same socket-watch slot and reports readiness through
// core_read_connection.
enum { SHELL_HANDLE_BASE = 1000, SHELL_JOBS_MAX = 16 };

// Starts `script` with /bin/sh -c; the `count` texts are its positional
// parameters $1... Without a socket-watch slot (a core driven without an
// event loop) the output is read to its end at once.
void shell_start(const char *script, const DynStr *texts, int count);
// True for a handle of a running job.
int shell_is_job(int handle);
// Copies what the job's pipe holds to the output; at its end the watch is
// dropped and the job finished.
void shell_read(int handle);
// Collects commands that closed their output but had not yet ended;
// milliseconds until it wants to look again, or -1 when none is left.
int shell_reap(void);
// Number of jobs still reading.
int shell_running(void);
