// Ending the process from inside the core.
#pragma once

// Closes the logs, saves the definitions when allowed, prints the
// statistics and calls the exit slot, which ends the process; without a
// slot the process ends here with status 0. A slot that returns keeps the
// process, and so does this function.
void core_quit(void);
