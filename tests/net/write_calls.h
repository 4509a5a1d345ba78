// The bytes each send(2) call put on one socket (see write_calls.cpp).
#pragma once

#include <string>
#include <vector>

// Starts noting the writes on fd (-1: none), forgetting earlier ones.
void watch_writes(int fd);
// The bytes each write on the watched socket took, in order.
std::vector<std::string> watched_writes();
