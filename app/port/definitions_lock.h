// The window's side of the definitions lock (app/store/instance_lock.h):
// read-only mode follows the core's definitions file, and the core asks
// before it writes one.
#pragma once

#include <string>

// Makes the lock follow the core's current definitions file, entering or
// leaving read-only mode. First step of every round of core work.
void sync_definitions_lock();

// The core's question before it writes a definitions file.
bool may_save_definitions(const std::string &path);
