// Ending the process from inside the core.
#pragma once

// Closes the logs, saves the definitions when allowed, prints the
// statistics, calls the exit slot and ends the process with status 0.
[[noreturn]] void core_quit(void);
