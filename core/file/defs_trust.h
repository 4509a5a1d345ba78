// Which definitions files this Brackle wrote itself. A definitions file is
// a script, so one from elsewhere must not run unasked; one Brackle saved
// loads as always. Brackle keeps a keyed digest (HMAC-SHA256) of every file
// it writes, under a random key of this user's; a file whose bytes give a
// digest on that list is one of its own. Nothing in a file can claim this:
// the key never leaves the configuration folder.
//
// With a configuration folder: the key in "definitions.key" (0600), the
// digests in "definitions.sums" (0600, one "<hex digest> <path>" a line,
// the last write of each path). Without one (a core started bare, as the
// tests start it), a key and list held in memory for the process.
#pragma once
#include <stddef.h>

// Whether these are the bytes of a file this Brackle wrote.
bool defs_trust_known(const char *bytes, size_t size);
// Brackle has just written these bytes to `path`.
void defs_trust_record(const char *path, const char *bytes, size_t size);
// At start, before the window's definitions file is read. The first start
// that finds no key in the configuration folder makes one and takes as its
// own what is there already: every "*.wdl" in the folder and
// `start_file`, the file the window opens (which may lie elsewhere). Those
// were written by an earlier Brackle, or placed by the player among
// Brackle's own files.
void defs_trust_start(const char *start_file);
