// The command core for fuzz targets: started once per process in a fresh
// temporary folder (also the working folder), and cleared before every
// input so that an input does the same thing whatever ran before it.
#pragma once
#include <stddef.h>
#include <string>

// Starts the core once; later calls do nothing.
void fuzz_core_start(void);
// Forgets every definition, variable, timer, option, connection and pending
// text, and what the core printed.
void fuzz_core_reset(void);
// Everything the core printed since the last call.
std::string fuzz_core_output(void);
// The process's temporary folder, ending in '/'.
const std::string &fuzz_folder(void);
// Writes bytes to a file in that folder and returns its path.
std::string fuzz_write_file(const char *name, const unsigned char *data, size_t size);
// Runs one command line through the dispatcher inside a sandbox scope.
void fuzz_run(const char *line);
